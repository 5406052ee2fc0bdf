// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything of one echo that depends on the address family, chosen once when the handle is opened,
// as iputils ping does with ping4_func_set and ping6_func_set: which socket to open and how to set it
// up, the request to build, and how to read what the socket delivers.
#include <cstdint>
#include <ctime> // linux/errqueue.h uses timespec without including it
#include <linux/errqueue.h>
#include <span>
#include <sys/socket.h>
#include <vector>

#include "platform/echo_codes.h"
#include "platform/icmp_packet.h"

namespace platform::echo {

// What one call sent and where, to tell its answers from everything else the socket delivers; the
// family's functions read the destination in their own form.
struct SentEcho {
    sockaddr_storage destination{};
    std::uint16_t identifier = 0;
    bool checkIdentifier = true; // false while the ping socket's identifier is not known yet
    std::uint16_t sequence = 0;
    std::span<const std::uint8_t> payload;
};

struct EchoFamily {
    int domain;   // AF_INET or AF_INET6
    int protocol; // IPPROTO_ICMP or IPPROTO_ICMPV6
    // Socket options for error reports and the TTL, then a bind to the any address; false when the
    // bind failed and the kernel picks the identifier on the first send.
    bool (*setUpPingSocket)(int fd);
    void (*setUpRawSocket)(int fd);
    std::vector<std::uint8_t> (*buildRequest)(std::uint16_t identifier, std::uint16_t sequence,
                                              std::span<const std::uint8_t> payload);
    // A datagram from the receive queue; source is its sender (msg_name).
    icmp::EchoOutcome (*parseDatagram)(IcmpSocketKind kind, std::span<const std::uint8_t> bytes,
                                       const sockaddr_storage& source, const SentEcho& sent);
    // An entry of the error queue: original is the start of the request it is about, originalDestination
    // that request's destination (msg_name), offender the sender of the report (SO_EE_OFFENDER).
    icmp::EchoOutcome (*parseQueuedError)(const sock_extended_err& error,
                                          std::span<const std::uint8_t> original,
                                          const sockaddr_storage& originalDestination,
                                          const sockaddr_storage& offender, const SentEcho& sent);
    // Whether the reply record's Address has room for an address of this family.
    bool recordsSender;
    // Whether EPERM from a raw socket's send means a request that an output filter dropped or
    // rejected, to be waited for as if it had left. An IPv6 ping socket never reports such a drop
    // (icmpv6_push_pending_frames discards what ip6_push_pending_frames returns, net/ipv6/icmp.c) and
    // so reads a reject's ICMPv6 report, or times out; a raw one must read the same. An IPv4 ping
    // socket reports the drop as a raw one does (ip_push_pending_frames), so there it fails the send.
    bool rawSendDropWaits;
    AddressFamily id;
};

extern const EchoFamily Ipv4;
extern const EchoFamily Ipv6;

} // namespace platform::echo
