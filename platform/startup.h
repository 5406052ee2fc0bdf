// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the process needs to be sure of before Qt starts: the standard descriptors, and which
// display server it can reach.

namespace platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. Otherwise the next file
// the program opens takes that number (open(2): the lowest free one), and whatever is written to
// standard error lands in it: with 2 closed, in the stream to the X server. It runs once already
// before the program's static objects are made, wherever this file is linked in.
void openClosedStandardDescriptors();

enum class DisplayServer { None, X11, Wayland };

// Whether an X server answers at `display` (DISPLAY when null or empty).
bool x11Answers(const char* display = nullptr);
// Whether a Wayland compositor listens at WAYLAND_DISPLAY (wayland-0 by default, in
// XDG_RUNTIME_DIR), where the Wayland client library would look (wl_display_connect(3)).
bool waylandListens();

// The display server to run on when the user has chosen none: X11 wherever an X server answers
// at DISPLAY (XWayland too), else the Wayland compositor at WAYLAND_DISPLAY (wayland-0 by default,
// in XDG_RUNTIME_DIR) when one listens there; None without either.
DisplayServer reachableDisplayServer();

} // namespace platform
