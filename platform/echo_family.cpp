// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/echo_family.h"

#include <cstring>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>

namespace platform::echo {
namespace {

void setIntOption(int fd, int level, int name, int value) {
    // A refused option costs detail (error reports, TTL), never the echo itself.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

std::uint32_t ipv4Address(const sockaddr_storage& address) {
    return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr : 0;
}

icmp::Ipv6Address ipv6Address(const sockaddr_storage& address) {
    icmp::Ipv6Address bytes{};
    if (address.ss_family == AF_INET6)
        std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr,
                    bytes.size());
    return bytes;
}

// The address an IPv4 reply comes from. Linux sends a datagram for 0.0.0.0 to this machine, from and
// to 127.0.0.1 on a socket bound to no address (ip_route_output_key_hash_rcu), as ping has it.
std::uint32_t replySource4(const SentEcho& sent) {
    const std::uint32_t destination = ipv4Address(sent.destination);
    return destination == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : destination;
}

template <typename Address>
icmp::RequestKey<Address> keyOf(const SentEcho& sent, const Address& destination) {
    icmp::RequestKey<Address> key;
    key.destination = destination;
    key.identifier = sent.identifier;
    key.checkIdentifier = sent.checkIdentifier;
    key.sequence = sent.sequence;
    key.payload = sent.payload;
    return key;
}

bool setUpPing4(int fd) {
    // Without IP_RECVERR an unconnected ping socket swallows ICMP errors; with it they queue up for us
    // (man 7 ip, IP_RECVERR; ping_err in net/ipv4/ping.c). IP_RECVTTL brings the TTL as a control message.
    setIntOption(fd, IPPROTO_IP, IP_RECVERR, 1);
    setIntOption(fd, IPPROTO_IP, IP_RECVTTL, 1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

void setUpRaw4(int fd) {
    // A raw socket gets every ICMP message of the host; let the kernel keep back the ones that can never
    // be an answer (man 7 icmp, ICMP_FILTER: a set bit filters that type out).
    icmp_filter filter{};
    filter.data =
        ~((1U << icmp::TypeEchoReply) | (1U << icmp::TypeDestUnreachable) | (1U << icmp::TypeSourceQuench) |
          (1U << icmp::TypeTimeExceeded) | (1U << icmp::TypeParameterProblem));
    (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

icmp::EchoOutcome parseDatagram4(IcmpSocketKind kind, std::span<const std::uint8_t> bytes,
                                 const sockaddr_storage& source, const SentEcho& sent) {
    const auto key = keyOf(sent, replySource4(sent));
    return kind == IcmpSocketKind::Ping ? icmp::parsePingDatagram(bytes, ipv4Address(source), key)
                                        : icmp::parseRawDatagram(bytes, key);
}

icmp::EchoOutcome parseQueuedError4(const sock_extended_err& error, std::span<const std::uint8_t> original,
                                    const sockaddr_storage& originalDestination,
                                    const sockaddr_storage& offender, const SentEcho& sent) {
    return icmp::parseQueuedError(error, original, ipv4Address(originalDestination), ipv4Address(offender),
                                  keyOf(sent, replySource4(sent)));
}

bool setUpPing6(int fd) {
    // Without IPV6_RECVERR an unconnected ping socket swallows ICMPv6 errors; with it they queue up
    // (man 7 ipv6, IPV6_RECVERR). The hop limit comes as a control message (RFC 3542 section 6.3).
    setIntOption(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
    setIntOption(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

void setUpRaw6(int fd) {
    // A raw ICMPv6 socket hands over no IPv6 header (RFC 3542 section 3); the hop limit comes as a control
    // message (section 6.3).
    setIntOption(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
    // As for IPv4, let only what can answer us through (ICMP6_FILTER, RFC 3542 section 3.2): echo replies
    // and the errors, which are all the types below 128, those unknown here included (RFC 4443
    // sections 2.1 and 2.4 (b)).
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(icmp::Type6EchoReply, &filter);
    for (int type = 0; type < icmp::Type6FirstInformational; ++type)
        ICMP6_FILTER_SETPASS(type, &filter);
    (void)::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
}

icmp::Echo6RequestKey key6Of(const SentEcho& sent) {
    auto key = keyOf(sent, ipv6Address(sent.destination));
    key.anySource = icmp::anyHostMayAnswer(key.destination);
    return key;
}

icmp::EchoOutcome parseDatagram6(IcmpSocketKind kind, std::span<const std::uint8_t> bytes,
                                 const sockaddr_storage& source, const SentEcho& sent) {
    const auto key = key6Of(sent);
    return kind == IcmpSocketKind::Ping ? icmp::parsePing6Datagram(bytes, ipv6Address(source), key)
                                        : icmp::parseRaw6Datagram(bytes, ipv6Address(source), key);
}

icmp::EchoOutcome parseQueuedError6(const sock_extended_err& error, std::span<const std::uint8_t> original,
                                    const sockaddr_storage& originalDestination, const sockaddr_storage&,
                                    const SentEcho& sent) {
    // The offender of an ICMPv6 report has no place in the record.
    return icmp::parseQueuedError(error, original, ipv6Address(originalDestination), 0, key6Of(sent));
}

} // namespace

// The two families side by side, one row each, in the order of EchoFamily's fields.
// clang-format off
const EchoFamily Ipv4{AF_INET,  IPPROTO_ICMP,   setUpPing4, setUpRaw4, icmp::buildEchoRequest,  parseDatagram4, parseQueuedError4, true,  false, AddressFamily::Ipv4};
const EchoFamily Ipv6{AF_INET6, IPPROTO_ICMPV6, setUpPing6, setUpRaw6, icmp::buildEcho6Request, parseDatagram6, parseQueuedError6, false, true,  AddressFamily::Ipv6};
// clang-format on

} // namespace platform::echo
