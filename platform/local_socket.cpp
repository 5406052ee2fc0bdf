// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/local_socket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

namespace {

// Waits for one of the events until the deadline, working out the time left on each round, so that
// interruptions by signals don't lengthen the wait.
bool awaitReady(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        // Rounded up: with 0.4 ms left poll gets 1 and not 0, which would make it return at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0)
            return false;
        pollfd descriptor{fd, events, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(left));
        // Also true for an error or hang-up, which poll reports unasked; the caller's send or recv
        // then finds out which.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

UniqueFd connectLocalSocket(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0; // an abstract name starts with a NUL (unix(7))
    // Leaves room for a path's closing NUL. The struct is zeroed, so that byte and an abstract
    // name's leading one are already there.
    if (path.empty() || path.size() + offset >= sizeof address.sun_path)
        return UniqueFd();
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // Each counted byte belongs to an abstract name, so no closing NUL is added for it. With
    // sun_path at offset 2, the path "/a" gives 2 + 2 + 1 = 5 and the abstract name "a" gives 2 +
    // 1 + 1 = 4.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return UniqueFd();
    // A listener whose backlog is full refuses a non-blocking connect with EAGAIN (unix(7)): it
    // counts as not answering, as does any other failure.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return fd;
}

bool sendAll(int fd, std::string_view bytes, SteadyClock::time_point deadline) {
    while (!bytes.empty()) {
        if (!awaitReady(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that could end
        // the process. A partial write is normal; the rest goes out in the next round.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string receiveUntil(int fd, const std::function<bool(const std::string&)>& complete, std::size_t limit,
                         SteadyClock::time_point deadline) {
    std::string received;
    char buffer[512];
    // complete is first called with an empty string. The limit is checked between reads, so the
    // result can pass it by up to 511 bytes.
    while (!complete(received) && received.size() < limit) {
        if (!awaitReady(fd, POLLIN, deadline))
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Peer closed, error and deadline all end the same way, with the bytes so far; the caller
        // judges whether they are enough.
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

} // namespace platform
