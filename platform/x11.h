// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few X11 round trips the platform files share, over XCB.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace platform::x11 {

using Clock = std::chrono::steady_clock;

// A reply of XCB's, freed with free() as XCB asks.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The program's own X connection, Qt's; null when the program does not run on X11.
xcb_connection_t* qtConnection();

// Waits for the reply to request `sequence` until the deadline; a null reply when it came too
// late, was an error, or the connection broke. Events that arrive meanwhile stay queued. Only for a
// connection of our own: on Qt's, Qt's reader thread would take the reply past the wait.
template <typename T>
Reply<T> awaitReply(xcb_connection_t* connection, unsigned int sequence, Clock::time_point deadline);

// The atom of this name, interned; XCB_ATOM_NONE when the server did not answer by the deadline.
// Without a deadline it waits as long as the server takes, which is safe on Qt's connection.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name,
                      Clock::time_point deadline = Clock::time_point::max());

} // namespace platform::x11
