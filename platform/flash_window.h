// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <cstdint>

namespace platform {
// Inverts the attention highlight of the top-level window with this native handle once.
// On X11 it toggles _NET_WM_STATE_DEMANDS_ATTENTION through the window manager; elsewhere it
// asks the toolkit for an alert. The result says whether a request was made.
bool FlashWindow(std::uintptr_t nativeWindow, bool invert);

// How long a window manager may go on acting on a window's attention after it last changed.
// Openbox flashes a window that demands attention on a 600 ms timer of its frame; attention raised
// again within a tick of coming down starts a second timer, which is not cancelled when the window
// goes, and whose next tick then crashes the window manager. Each such timer ends at its first
// tick that finds the attention down.
inline constexpr std::chrono::milliseconds FlashSettleTime{1000};

// Readies a window that may have flashed for going away (closed, hidden, the program ending): if
// its attention changed at our request less than FlashSettleTime ago, lowers it and keeps the
// window, blocking the caller, for FlashSettleTime more. Returns at once otherwise.
void SettleFlashing(std::uintptr_t nativeWindow);
} // namespace platform
