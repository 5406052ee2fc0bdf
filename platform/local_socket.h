// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unix-domain stream sockets to the session's own services (the session bus, the Wayland
// compositor), each step bounded by a deadline, since a service that is stopped still accepts.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

using SteadyClock = std::chrono::steady_clock;

// A connected, non-blocking socket to `path`, or to the abstract name `path` (without its leading
// NUL) when abstract; an empty one when nothing listens there or the listener takes no more.
UniqueFd connectLocalSocket(const std::string& path, bool abstract);

// Writes all of `bytes` by the deadline; false when that failed.
bool sendAll(int fd, std::string_view bytes, SteadyClock::time_point deadline);

// Reads until `complete` says the bytes so far are enough, the peer closes, or the deadline
// passes; what was read. A peer that sends more than `limit` bytes ends the read there.
std::string receiveUntil(int fd, const std::function<bool(const std::string&)>& complete, std::size_t limit,
                         SteadyClock::time_point deadline);

} // namespace platform
