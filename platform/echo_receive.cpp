// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/echo_receive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <span>

namespace platform::echo {
namespace {

// What one recvmsg brought besides the bytes.
struct ControlData {
    std::optional<std::int64_t> kernelRealtimeNs;
    std::optional<std::uint8_t> ttl; // the hop limit for IPv6
    std::optional<sock_extended_err> error;
    sockaddr_storage offender{}; // the sender of the report the error record is about
};

ControlData readControl(msghdr& message) {
    ControlData data;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        const std::size_t length = c->cmsg_len - CMSG_LEN(0);
        const bool isInt = length >= sizeof(int);
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && length >= sizeof(timespec)) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            data.kernelRealtimeNs = static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
        } else if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && isInt) ||
                   (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && isInt)) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            data.ttl = static_cast<std::uint8_t>(ttl);
        } else if (((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
                   length >= sizeof(sock_extended_err)) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            data.error = error;
            // The offender's address follows the error record in the same control message (man 7 ip,
            // SO_EE_OFFENDER).
            const std::size_t offenderLength =
                std::min(length - sizeof(sock_extended_err), sizeof data.offender);
            std::memcpy(&data.offender, CMSG_DATA(c) + sizeof(sock_extended_err), offenderLength);
        }
    }
    return data;
}

std::optional<sockaddr_storage> namedAddress(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        return std::nullopt;
    return address;
}

} // namespace

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void discardPendingErrors(EchoSocket& socket) {
    if (socket.kind == IcmpSocketKind::Ping) {
        std::array<std::uint8_t, 576> data{};
        alignas(cmsghdr) std::array<std::uint8_t, 512> control{};
        for (;;) {
            iovec io{data.data(), data.size()};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            if (::recvmsg(socket.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0 && errno != EINTR)
                break;
        }
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    (void)::getsockopt(socket.fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length);
}

EchoWait::EchoWait(EchoSocket& socket, const SentEcho& sent) : socket_(socket), sent_(sent), buffer_(65536) {}

WaitEnd EchoWait::until(std::int64_t deadlineNs) {
    const int fd = socket_.fd.get();
    while (!answer_) {
        const std::int64_t remainingNs = std::max<std::int64_t>(deadlineNs - clockNs(CLOCK_MONOTONIC), 0);
        const timespec remaining{static_cast<time_t>(remainingNs / 1'000'000'000),
                                 static_cast<long>(remainingNs % 1'000'000'000)};
        // A negative descriptor is skipped by ppoll (man 2 poll): without the eventfd only later calls see
        // an abandon.
        pollfd polls[2] = {{fd, POLLIN, 0}, {abandonWakeFd(), POLLIN, 0}};
        const int ready = ::ppoll(polls, 2, &remaining, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return WaitEnd::Failed;
        }
        if (polls[1].revents != 0 || abandoned())
            return WaitEnd::Failed;
        if (ready > 0) {
            const pollfd& poll = polls[0];
            if (poll.revents & POLLNVAL)
                return WaitEnd::Failed;
            takeWhatCame((poll.revents & POLLERR) != 0);
        }
        if (!answer_ && clockNs(CLOCK_MONOTONIC) >= deadlineNs)
            return WaitEnd::TimedOut;
    }
    return WaitEnd::Answered;
}

std::optional<WaitEnd> EchoWait::readWhatCame() {
    if (abandoned())
        return WaitEnd::Failed;
    if (!answer_)
        takeWhatCame(true);
    if (answer_)
        return WaitEnd::Answered;
    return std::nullopt;
}

void EchoWait::takeWhatCame(bool errorRaised) {
    // A ping socket reports ICMP errors through its error queue, and keeps POLLERR raised until
    // the queue is empty (datagram_poll, net/core/datagram.c), so it is drained on every wake.
    if (socket_.kind == IcmpSocketKind::Ping) {
        answer_ = drainErrorQueue();
    } else if (errorRaised) {
        // A raw socket's pending error would be handed out instead of the data behind it; reading it
        // clears it, and reading none changes nothing.
        int pending = 0;
        socklen_t length = sizeof pending;
        (void)::getsockopt(socket_.fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length);
    }
    if (!answer_)
        answer_ = readDatagrams();
}

// Takes everything the error queue holds; an entry about our request is the answer.
std::optional<Answer> EchoWait::drainErrorQueue() {
    std::optional<Answer> answer;
    for (;;) {
        sockaddr_storage original{};
        msghdr& message = prepare(&original);
        const ssize_t length = ::recvmsg(socket_.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return answer;
        }
        const ControlData control = readControl(message);
        if (answer || !control.error)
            continue;
        const auto bytes = std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length));
        const icmp::EchoOutcome outcome =
            socket_.family.parseQueuedError(*control.error, bytes, original, control.offender, sent_);
        if (outcome.kind != icmp::OutcomeKind::Stray)
            answer = Answer{outcome, control.kernelRealtimeNs, namedAddress(control.offender)};
    }
}

// Reads the receive queue until it is empty or our answer is found; strays are dropped.
std::optional<Answer> EchoWait::readDatagrams() {
    for (;;) {
        sockaddr_storage source{};
        msghdr& message = prepare(&source);
        const ssize_t length = ::recvmsg(socket_.fd.get(), &message, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN ends the round; so does a pending socket error handed out instead of data
            // (sock_error in __skb_try_recv_datagram, net/core/datagram.c), which the error queue has
            // already explained.
            return std::nullopt;
        }
        const ControlData control = readControl(message);
        const auto bytes = std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length));
        icmp::EchoOutcome outcome = socket_.family.parseDatagram(socket_.kind, bytes, source, sent_);
        if (outcome.kind == icmp::OutcomeKind::Stray)
            continue;
        if (!outcome.ttl)
            outcome.ttl = control.ttl;
        // The payload span points into our buffer, which stays put until the next read.
        return Answer{outcome, control.kernelRealtimeNs, namedAddress(source)};
    }
}

msghdr& EchoWait::prepare(sockaddr_storage* name) {
    io_ = iovec{buffer_.data(), buffer_.size()};
    message_ = msghdr{};
    message_.msg_name = name;
    message_.msg_namelen = sizeof *name;
    message_.msg_iov = &io_;
    message_.msg_iovlen = 1;
    message_.msg_control = control_.data();
    message_.msg_controllen = control_.size();
    return message_;
}

} // namespace platform::echo
