// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The helper's end of the socket to the program (resolver_wire.h): a request read whole, a frame
// written whole. C library only, as the helper links nothing else; the tests' stand-in for the
// helper speaks through it too.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <vector>

#include "platform/resolver_wire.h"

namespace platform::resolver_wire {

// Exactly length bytes from fd; false when the socket closes or fails first.
inline bool readAll(int fd, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = read(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One frame from fd: its tag and its payload; false when the socket closes or fails first.
inline bool readFrame(int fd, std::uint8_t& tag, std::vector<std::uint8_t>& payload) {
    std::uint8_t header[HeaderSize];
    if (!readAll(fd, header, sizeof header))
        return false;
    tag = header[0];
    payload.resize(payloadLength(header));
    return readAll(fd, payload.data(), payload.size());
}

// All of data to fd. Once the program has gone nobody is left to answer, and the process ends.
inline void writeAllOrEnd(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0);
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// One frame to fd in a single write of the whole, its payload cut to MaxPayload bytes. The frame is
// built in one buffer of the process: callers on several threads take turns.
inline void sendFrame(int fd, std::uint8_t tag, const void* payload, std::size_t length) {
    static std::uint8_t frame[MaxFrame];
    writeAllOrEnd(fd, frame, writeFrame(frame, tag, payload, length));
}

} // namespace platform::resolver_wire
