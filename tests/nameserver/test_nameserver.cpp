// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_nameserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_nameserver {
namespace {

// A server closing the connections it took leaves the port with connections in TIME_WAIT; the next
// server must be able to listen there at once.
int boundSocket(int type, const char* address) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    if (inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ((type & SOCK_STREAM) != 0 && listen(fd, 64) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The largest datagram a query over loopback may come in.
constexpr std::size_t MaxQuery = 1500;

} // namespace

SilentNameServer::SilentNameServer(const char* address)
    : address_(address), udp_(boundSocket(SOCK_DGRAM, address)),
      // Non-blocking, so that counting the connections waiting in its backlog never waits.
      tcp_(boundSocket(SOCK_STREAM | SOCK_NONBLOCK, address)), ok_(udp_ >= 0 && tcp_ >= 0) {}

SilentNameServer::~SilentNameServer() {
    for (const int fd : {udp_, tcp_})
        if (fd >= 0)
            close(fd);
}

int SilentNameServer::queriesReceived() const {
    int count = 0;
    char datagram[MaxQuery];
    while (recv(udp_, datagram, sizeof datagram, MSG_DONTWAIT) >= 0)
        ++count;
    for (int connection; (connection = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        close(connection);
        ++count;
    }
    return count;
}

TruncatingNameServer::TruncatingNameServer(const char* address)
    : address_(address), udp_(boundSocket(SOCK_DGRAM, address)), tcp_(boundSocket(SOCK_STREAM, address)) {
    ok_ = udp_ >= 0 && tcp_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0;
    if (ok_)
        serving_ = std::thread([this] { serve(); });
}

TruncatingNameServer::~TruncatingNameServer() {
    if (serving_.joinable()) {
        const char one = 1;
        [[maybe_unused]] const ssize_t ignored = write(stop_[1], &one, 1);
        serving_.join();
    }
    for (const int fd : held_)
        close(fd);
    for (const int fd : {udp_, tcp_, stop_[0], stop_[1]})
        if (fd >= 0)
            close(fd);
}

void TruncatingNameServer::serve() {
    for (;;) {
        std::vector<pollfd> polls = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (const int fd : held_)
            polls.push_back({fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR)
            return;
        if (polls[2].revents != 0)
            return;
        if (polls[0].revents & POLLIN)
            answerTruncated();
        if (polls[1].revents & POLLIN) {
            const int connection = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection >= 0) {
                held_.push_back(connection);
                ++stalled_;
                ++open_;
            }
        }
        // Queries over TCP are read and never answered; a connection is closed only once its client
        // has given up on it, so that it counts against the client alone.
        for (std::size_t i = 3; i < polls.size(); ++i) {
            if (polls[i].revents == 0)
                continue;
            char discard[512];
            if (read(polls[i].fd, discard, sizeof discard) > 0)
                continue;
            close(polls[i].fd);
            held_.erase(std::find(held_.begin(), held_.end(), polls[i].fd));
            --open_;
        }
    }
}

// The query turned into its own truncated answer: response, recursion available (the resolver skips
// a server without it), no error, the question kept, no records in any section.
void TruncatingNameServer::answerTruncated() {
    std::uint8_t message[MaxQuery];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length =
        recvfrom(udp_, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 12)
        return;
    constexpr std::uint8_t Response = 0x80, Truncated = 0x02, Authoritative = 0x04, RecursionAvailable = 0x80;
    message[2] = static_cast<std::uint8_t>((message[2] | Response | Truncated) & ~Authoritative);
    message[3] = RecursionAvailable;         // RCODE 0
    std::fill(message + 6, message + 12, 0); // answer, authority and additional counts
    // Only the question stays: the query's own additional section (EDNS) goes with its count.
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(length) && message[end] != 0)
        end += 1u + message[end];
    end += 1 + 4; // the root label, QTYPE and QCLASS
    if (end > static_cast<std::size_t>(length))
        return;
    sendto(udp_, message, end, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    ++truncated_;
}

} // namespace test_nameserver
