// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hop_round.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime> // linux/errqueue.h uses timespec without including it
#include <linux/errqueue.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/echo_family.h"
#include "platform/echo_socket.h"
#include "platform/icmp_packet.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Carried by echoes and datagrams alike. Answers are matched by sequence number or port, not by
// these bytes.
constexpr std::array<std::uint8_t, 4> Payload{'E', 'c', 'h', 'o'};

// Reads two bytes without a bounds check, so callers compare the length first. Bytes 0x12 0x34
// give 0x1234.
std::uint16_t readBe16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The ICMP types and codes a round reads, in each family's numbers.
struct ReportCodes {
    std::uint8_t timeExceeded;
    std::uint8_t echoReply;
    std::uint8_t destUnreachable;
    std::uint8_t portUnreachable; // the code of a "destination unreachable"
};
constexpr ReportCodes Ipv4Codes{icmp::TypeTimeExceeded, icmp::TypeEchoReply, icmp::TypeDestUnreachable, 3};
constexpr ReportCodes Ipv6Codes{icmp::Type6TimeExceeded, icmp::Type6EchoReply, icmp::Type6DestUnreachable, 4};

// Turns a type and code into a report; a type outside the three gives nothing, and callers drop
// the message. The code only matters for "destination unreachable", where it tells the host's
// closed port from a refusal on the way.
std::optional<HopReport> reportOf(bool ipv6, std::uint8_t type, std::uint8_t code) {
    const ReportCodes& codes = ipv6 ? Ipv6Codes : Ipv4Codes;
    if (type == codes.timeExceeded)
        return HopReport::TimeExceeded;
    if (type == codes.echoReply)
        return HopReport::EchoReply;
    if (type == codes.destUnreachable)
        return code == codes.portUnreachable ? HopReport::PortUnreachable : HopReport::Unreachable;
    return std::nullopt;
}

// Gives an empty string for any family but the two IP ones, which is what a zeroed offender yields
// when the kernel named no reporter. The text carries no interface, even for a link-local address.
std::string textOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        return {};
    return ::inet_ntop(address.ss_family, bytes, text, sizeof text) ? std::string(text) : std::string();
}

// Accepts numeric addresses only: a host name, or an IPv6 address with a %interface suffix, gives
// nothing.
std::optional<sockaddr_storage> addressOf(const std::string& text, int scope) {
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        // A link-local address is only meaningful on one interface, so it needs the scope to be
        // sendable; other addresses keep scope 0.
        if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr))
            v6.sin6_scope_id = static_cast<std::uint32_t>(scope);
        return address;
    }
    return std::nullopt;
}

void setPort(sockaddr_storage& address, std::uint16_t port) {
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
}

std::uint16_t portOf(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

socklen_t lengthOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The option belongs to the socket, not to one datagram, so it has to be set before each send or
// the probe leaves with the previous TTL.
void setTtl(int fd, bool ipv6, int ttl) {
    if (ipv6)
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    else
        (void)::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
}

struct Sent {
    // 0 marks the echo to the gateway, which is no step of the path.
    int ttl = 0;
    bool udp = false;
    Clock::time_point at;
    bool answered = false;
};

// One recvmsg's bytes, sender and error record.
struct Received {
    std::size_t length = 0;
    // The sender for ordinary data. On the error queue it is the address the failed probe was sent
    // to, port included, which readUdp relies on.
    sockaddr_storage name{};
    std::optional<sock_extended_err> error;
    sockaddr_storage offender{};
};

// Never blocks. When nothing is returned, errno still holds recvmsg's reason, and readIcmp decides
// by it whether to read on. A datagram longer than the buffer is cut, and length counts only the
// bytes stored.
std::optional<Received> receive(int fd, std::span<std::uint8_t> buffer, int flags) {
    alignas(cmsghdr) std::array<std::uint8_t, 512> control{};
    Received got;
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &got.name;
    message.msg_namelen = sizeof got.name;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t length = ::recvmsg(fd, &message, flags | MSG_DONTWAIT);
    if (length < 0)
        return std::nullopt;
    got.length = static_cast<std::size_t>(length);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        // The size of the payload alone. An IPv4 error has a 16-byte record and a 16-byte
        // sockaddr_in, so size is 32 and 16 bytes go to the offender; the minimum below keeps a
        // longer payload from overrunning it.
        const std::size_t size = c->cmsg_len - CMSG_LEN(0);
        if (((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
             (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
            size >= sizeof(sock_extended_err)) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            got.error = error;
            // The reporter's address follows the record (man 7 ip, SO_EE_OFFENDER).
            std::memcpy(&got.offender, CMSG_DATA(c) + sizeof error,
                        std::min(size - sizeof error, sizeof got.offender));
        }
    }
    return got;
}

// One round, good for a single run(). The loop there sends one TTL at a time and polls both
// sockets; the readers match each answer to its probe and pass it to note(), which moves limit_,
// highestAnswered_ and grownTo_. Those three decide how far run() goes on sending. Everything
// happens on the calling thread, so only the stop flag is shared.
class Round {
public:
    // Both are kept by reference, so they must outlive the round; stop may be null.
    Round(const HopRoundRequest& request, const std::atomic<bool>* stop) : request_(request), stop_(stop) {}

    HopRoundResult run();

private:
    bool openSockets();
    void sendTtl(int ttl);
    void sendEcho(int ttl, const sockaddr_storage& to);
    void readIcmp();
    void readUdp();
    void note(std::map<int, Sent>::iterator probe, HopReport report, const std::string& from);
    bool finished(Clock::time_point now) const;

    const HopRoundRequest& request_;
    const std::atomic<bool>* stop_;
    HopRoundResult result_;
    bool ipv6_ = false;
    sockaddr_storage target_{};
    std::string targetText_;
    IcmpHandle icmpHandle_ = INVALID_HANDLE_VALUE;
    // Keeps the descriptor open for as long as the round uses it, even if the handle has left the
    // table.
    std::shared_ptr<echo::EchoSocket> icmp_;
    UniqueFd udp_;
    std::map<int, Sent> echoes_;    // by sequence number
    std::map<int, Sent> datagrams_; // by port
    int limit_ = MaxHops;           // no TTL above it is sent: the host or a refusing router answered there
    int highestAnswered_ = 0;       // the highest TTL that brought an answer
    int grownTo_ = 0;               // past maxHops: a router answered at the last TTL the request allowed
    // Shared by both readers and overwritten by every receive(), so an answer must be parsed
    // before the next read.
    std::array<std::uint8_t, 2048> buffer_{};
};

bool Round::openSockets() {
    const auto& family = ipv6_ ? echo::Ipv6 : echo::Ipv4;
    const auto opening = echo::openEchoSocket(family);
    icmpHandle_ = opening.handle;
    if (icmpHandle_ == INVALID_HANDLE_VALUE) {
        result_.echoDenied = opening.notPermitted;
        return false;
    }
    icmp_ = echo::findSocket(icmpHandle_);
    if (!icmp_)
        return false;
    // The echo socket is required, this one is not: without it the round goes on with echoes
    // alone.
    udp_ = UniqueFd(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp_) {
        // Without this option the kernel would report an ICMP error as a bare errno; with it the
        // error is queued together with the probe's destination and the reporter's address.
        const int on = 1;
        if (ipv6_)
            (void)::setsockopt(udp_.get(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        else
            (void)::setsockopt(udp_.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    return true;
}

void Round::sendEcho(int ttl, const sockaddr_storage& to) {
    const auto& family = ipv6_ ? echo::Ipv6 : echo::Ipv4;
    const std::uint16_t sequence = echo::nextSequence();
    // An identifier not known yet goes out as 0 here; on a ping socket the kernel puts its own in
    // its place.
    const auto packet = family.buildRequest(icmp_->identifier.value_or(0), sequence, Payload);
    // The gateway's echo is recorded as TTL 0 but needs a real one to travel, so it gets 64.
    setTtl(icmp_->fd.get(), ipv6_, ttl == 0 ? 64 : ttl);
    // A probe that could not be sent is not entered in the map, so finished() does not wait for
    // it. Only a refusal for lack of permission is reported to the caller.
    if (::sendto(icmp_->fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 lengthOf(to)) < 0) {
        if (errno == EPERM || errno == EACCES)
            result_.sendRefused = true;
        return;
    }
    // A ping socket whose bind failed has its identifier only now (see echo_socket.cpp).
    if (!icmp_->identifier && icmp_->kind == IcmpSocketKind::Ping)
        icmp_->identifier = echo::boundIdentifier(icmp_->fd.get());
    // Entered after the send, yet no reply can be missed: the same thread reads the answers later.
    echoes_[sequence] = Sent{ttl, false, Clock::now(), false};
    ++result_.echoesSent;
    ++result_.sentAtTtl[static_cast<std::size_t>(ttl)];
}

void Round::sendTtl(int ttl) {
    result_.highestTtl = ttl;
    // Past the path the request expected, the host may be anywhere: it gets the echo again.
    if (ttl <= request_.echoHops || ttl > request_.maxHops)
        sendEcho(ttl, target_);
    if (!udp_)
        return;
    sockaddr_storage to = target_;
    // Each TTL has a port of its own, TTL 1 the first and TTL 5 the first plus 4, so the port
    // quoted in an error identifies the probe.
    const auto port = static_cast<std::uint16_t>(FirstUdpPort + ttl - 1);
    setPort(to, port);
    setTtl(udp_.get(), ipv6_, ttl);
    if (::sendto(udp_.get(), Payload.data(), Payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 lengthOf(to)) < 0) {
        if (errno == EPERM || errno == EACCES)
            result_.sendRefused = true;
        return;
    }
    datagrams_[port] = Sent{ttl, true, Clock::now(), false};
    ++result_.datagramsSent;
    ++result_.sentAtTtl[static_cast<std::size_t>(ttl)];
}

void Round::note(std::map<int, Sent>::iterator probe, HopReport report, const std::string& from) {
    // The first answer counts; a duplicate, or a second report about the same probe, changes
    // nothing.
    if (probe->second.answered)
        return;
    probe->second.answered = true;
    // Measured when the answer is read, so it includes any time the answer waited in the queue.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - probe->second.at).count();
    result_.answers.push_back(HopAnswer{probe->second.ttl, probe->second.udp, report, from, micros});
    const int ttl = probe->second.ttl;
    // The gateway's answer is recorded but must not touch the limits: its TTL of 0 would pull
    // limit_ down to 0 and end the sending at once.
    if (ttl == 0)
        return;
    highestAnswered_ = std::max(highestAnswered_, ttl);
    // A router where the host was expected: the path is longer than the request thought, and goes on.
    if (report == HopReport::TimeExceeded && ttl >= request_.maxHops)
        grownTo_ = std::max(grownTo_, ttl + 1);
    // Past the host, or past a router that says it cannot go on, every probe would only end there too.
    if (report != HopReport::TimeExceeded && ttl < limit_)
        limit_ = ttl;
}

void Round::readIcmp() {
    const int fd = icmp_->fd.get();
    if (icmp_->kind == IcmpSocketKind::Ping) {
        // Errors queue up with the start of our request and the reporter (ping_err, net/ipv4/ping.c).
        while (const auto got = receive(fd, buffer_, MSG_ERRQUEUE)) {
            if (!got->error || got->length < icmp::IcmpHeaderSize)
                continue;
            const auto& error = *got->error;
            // Errors raised by the local stack share this queue, but no router or host on the path
            // sent them.
            if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6)
                continue;
            const auto report = reportOf(ipv6_, error.ee_type, error.ee_code);
            // The sequence number is in bytes 6 and 7 of the echo header. An unknown one belongs
            // to no probe of this round and is dropped.
            const auto probe = echoes_.find(readBe16(buffer_, 6));
            if (report && probe != echoes_.end())
                note(probe, *report, textOf(got->offender));
        }
    }
    for (;;) {
        const auto got = receive(fd, buffer_, 0);
        if (!got) {
            // A pending socket error is handed out once by recvmsg; the queue behind it goes on.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH ||
                errno == EPROTO || errno == EACCES || errno == EPERM || errno == EMSGSIZE)
                continue;
            return;
        }
        const std::span<const std::uint8_t> bytes(buffer_.data(), got->length);
        if (icmp_->kind == IcmpSocketKind::Ping) {
            // A ping socket hands over only the echo replies to its own identifier.
            if (bytes.size() < icmp::IcmpHeaderSize)
                continue;
            const auto probe = echoes_.find(readBe16(bytes, 6));
            if (probe != echoes_.end())
                note(probe, HopReport::EchoReply, textOf(got->name));
        } else if (const auto parsed = parseRawHopDatagram(ipv6_, bytes, icmp_->identifier.value_or(0))) {
            // A raw socket also receives ICMP meant for other programs, which the parser has
            // filtered by identifier. The sender of the packet is itself the reporter here, so the
            // name is used and not an offender.
            const auto probe = echoes_.find(parsed->sequence);
            if (probe != echoes_.end())
                note(probe, parsed->report, textOf(got->name));
        }
    }
}

void Round::readUdp() {
    while (const auto got = receive(udp_.get(), buffer_, MSG_ERRQUEUE)) {
        if (!got->error)
            continue;
        const auto& error = *got->error;
        if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6)
            continue;
        const auto report = reportOf(ipv6_, error.ee_type, error.ee_code);
        // The name is the probe's original destination, so its port leads back to the TTL it was
        // sent with.
        const auto probe = datagrams_.find(portOf(got->name));
        if (report && *report != HopReport::EchoReply && probe != datagrams_.end())
            note(probe, *report, textOf(got->offender));
    }
}

bool Round::finished(Clock::time_point now) const {
    const auto wait = std::chrono::milliseconds(request_.probeWaitMs);
    for (const auto* probes : {&echoes_, &datagrams_})
        for (const auto& [key, sent] : *probes)
            if (!sent.answered && sent.ttl <= limit_ && now - sent.at < wait)
                return false;
    return true;
}

HopRoundResult Round::run() {
    // One slot per TTL, with slot 0 for the gateway, so a TTL is its own index. Sized before the
    // early returns, so a failed round also hands back the full table.
    result_.sentAtTtl.assign(MaxHops + 1, 0);
    const auto target = addressOf(request_.address, request_.targetInterface);
    if (!target)
        return result_;
    target_ = *target;
    ipv6_ = target_.ss_family == AF_INET6;
    targetText_ = textOf(target_);
    if (!openSockets())
        return result_;

    const auto start = Clock::now();
    // The whole round's deadline: a request for 50 ms is raised to 100, and one above RoundBoundMs
    // is cut to it.
    const auto bound = start + std::chrono::milliseconds(std::clamp(request_.boundMs, 100, RoundBoundMs));
    if (!request_.gateway.empty())
        if (const auto gateway = addressOf(request_.gateway, request_.gatewayInterface);
            gateway && gateway->ss_family == target_.ss_family)
            sendEcho(0, *gateway);
    const auto maxHops = [&] {
        // Computed anew on each pass because grownTo_ moves: a request for 8 with grownTo_ 9 gives
        // 9. The outer cap keeps the TTL inside sentAtTtl.
        return std::min(std::max(std::clamp(request_.maxHops, 1, MaxHops), grownTo_), MaxHops);
    };
    int nextTtl = 1;
    auto nextSend = start;
    for (;;) {
        if (stop_ && stop_->load(std::memory_order_relaxed))
            break;
        auto now = Clock::now();
        const auto mayGoOn = [&] {
            // Sending pauses MaxSilentHops past the last TTL that answered, and a later answer
            // moves that point on. Before any answer it counts from 0.
            return nextTtl <= std::min({maxHops(), limit_, highestAnswered_ + MaxSilentHops});
        };
        if (mayGoOn() && now >= nextSend && now < bound) {
            sendTtl(nextTtl++);
            // Counted from this send and not from the planned time, so a delayed pass is not
            // followed by a burst of probes.
            nextSend = now + std::chrono::milliseconds(request_.paceMs);
        }
        // A late answer may still let the round go on, until every probe is answered or given up.
        const bool sending = mayGoOn();
        now = Clock::now();
        if ((!sending && finished(now)) || now >= bound)
            break;
        auto wake = sending ? std::min(nextSend, bound) : bound;
        wake = std::min(wake, now + std::chrono::milliseconds(20)); // to look at stop and the waits
        // Rounded up, because a remaining 0.4 ms cut to 0 would make the loop spin until the time
        // came. Held at 0 or more, because a send time already past would give a negative timeout,
        // with which poll waits indefinitely.
        const int waitMs = static_cast<int>(
            std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count(), 0));
        // poll skips a negative descriptor, which covers a round without the UDP socket. Queued
        // errors show up as POLLERR, reported without being asked for, hence the tests of any
        // revents below.
        pollfd polls[2] = {{icmp_->fd.get(), POLLIN, 0}, {udp_ ? udp_.get() : -1, POLLIN, 0}};
        const int ready = ::poll(polls, 2, waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            if (polls[0].revents)
                readIcmp();
            if (polls[1].revents)
                readUdp();
        }
    }
    (void)echo::closeEchoSocket(icmpHandle_);
    // A stopped or timed-out round returns the answers gathered so far.
    return result_;
}

} // namespace

std::optional<RawHopReport> parseRawHopDatagram(bool ipv6, std::span<const std::uint8_t> bytes,
                                                std::uint16_t identifier) {
    std::size_t icmpAt = 0;
    if (!ipv6) {
        if (bytes.size() < icmp::MinIpHeaderSize || (bytes[0] >> 4) != 4)
            return std::nullopt;
        // An IPv4 raw socket delivers the IP header too, an IPv6 one starts at the ICMP header.
        // The low four bits count 4-byte words: 0x45 gives 20 bytes, 0x46 with options gives 24.
        icmpAt = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    }
    if (bytes.size() < icmpAt + icmp::IcmpHeaderSize)
        return std::nullopt;
    const std::uint8_t type = bytes[icmpAt];
    const auto report = reportOf(ipv6, type, bytes[icmpAt + 1]);
    if (!report)
        return std::nullopt;
    if (*report == HopReport::EchoReply) {
        // Another program's ping gets its reply here as well; only the identifier tells it from
        // ours.
        if (readBe16(bytes, icmpAt + 4) != identifier)
            return std::nullopt;
        return RawHopReport{*report, readBe16(bytes, icmpAt + 6)};
    }
    // An error quotes our request: its IP header, then at least the first 8 bytes of our echo.
    const std::size_t quoteAt = icmpAt + icmp::IcmpHeaderSize;
    std::size_t echoAt = 0;
    if (ipv6) {
        // Byte 6 is the quoted header's next-header field; a quote with an extension header in
        // front of the ICMPv6 part is dropped.
        if (bytes.size() < quoteAt + icmp::Ipv6HeaderSize || bytes[quoteAt + 6] != icmp::NextHeaderIcmpv6)
            return std::nullopt;
        echoAt = quoteAt + icmp::Ipv6HeaderSize;
    } else {
        // Byte 9 is the quoted protocol. Errors about the round's own UDP datagrams are turned
        // away here, as they are read from the UDP socket's error queue.
        if (bytes.size() < quoteAt + icmp::MinIpHeaderSize || (bytes[quoteAt] >> 4) != 4 ||
            bytes[quoteAt + 9] != icmp::ProtocolIcmp)
            return std::nullopt;
        echoAt = quoteAt + static_cast<std::size_t>(bytes[quoteAt] & 0x0F) * 4;
    }
    // Without IP options the quote starts at 28 and our echo at 48, so an IPv4 error needs 56
    // bytes.
    if (bytes.size() < echoAt + icmp::IcmpHeaderSize)
        return std::nullopt;
    const std::uint8_t requestType = ipv6 ? icmp::Type6EchoRequest : icmp::TypeEchoRequest;
    if (bytes[echoAt] != requestType || readBe16(bytes, echoAt + 4) != identifier)
        return std::nullopt;
    return RawHopReport{*report, readBe16(bytes, echoAt + 6)};
}

// Blocks the caller until the round ends. Setting stop from another thread ends it at the next
// pass of the loop, whose waits last about 20 ms at most.
HopRoundResult RunHopRound(const HopRoundRequest& request, const std::atomic<bool>* stop) {
    Round round(request, stop);
    return round.run();
}

} // namespace platform
