// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace platform {
// Inverts the attention highlight of the top-level window with this native handle once.
// On X11 it toggles _NET_WM_STATE_DEMANDS_ATTENTION through the window manager; elsewhere it
// asks the toolkit for an alert. The result says whether a request was made.
bool FlashWindow(std::uintptr_t nativeWindow, bool invert);
} // namespace platform
