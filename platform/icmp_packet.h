// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ICMP and ICMPv6 echo packets as bytes: the Internet checksum, the echo request we send, and what a
// received datagram or error-queue entry means for that request. Nothing here touches a socket, so all
// of it can be tested from tables and fuzzed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime> // linux/errqueue.h uses timespec without including it
#include <linux/errqueue.h>
#include <optional>
#include <span>
#include <vector>

#include "platform/echo_codes.h"

namespace platform::icmp {

inline constexpr std::uint8_t TypeEchoReply = 0;
inline constexpr std::uint8_t TypeDestUnreachable = 3;
inline constexpr std::uint8_t TypeSourceQuench = 4;
inline constexpr std::uint8_t TypeRedirect = 5;
inline constexpr std::uint8_t TypeEchoRequest = 8;
inline constexpr std::uint8_t TypeTimeExceeded = 11;
inline constexpr std::uint8_t TypeParameterProblem = 12;

inline constexpr std::uint8_t Type6DestUnreachable = 1;
inline constexpr std::uint8_t Type6PacketTooBig = 2;
inline constexpr std::uint8_t Type6TimeExceeded = 3;
inline constexpr std::uint8_t Type6ParameterProblem = 4;
inline constexpr std::uint8_t Type6FirstInformational = 128; // below it, every type is an error
inline constexpr std::uint8_t Type6EchoRequest = 128;
inline constexpr std::uint8_t Type6EchoReply = 129;

inline constexpr std::size_t IcmpHeaderSize = 8; // the same for ICMPv6
inline constexpr std::size_t MinIpHeaderSize = 20;
inline constexpr std::size_t Ipv6HeaderSize = 40;
inline constexpr std::uint8_t ProtocolIcmp = 1;
inline constexpr std::uint8_t NextHeaderIcmpv6 = 58;
inline constexpr std::uint8_t NextHeaderHopByHop = 0;
inline constexpr std::uint8_t NextHeaderRouting = 43;
inline constexpr std::uint8_t NextHeaderFragment = 44;
inline constexpr std::uint8_t NextHeaderAuthentication = 51;
inline constexpr std::uint8_t NextHeaderDestinationOptions = 60;

using Family = platform::AddressFamily;

using Ipv6Address = std::array<std::uint8_t, 16>; // as in in6_addr::s6_addr

// Folded one's-complement sum of big-endian 16-bit words, complemented (RFC 1071 section 1). An odd
// last byte is the high byte of a final word. Over a packet that carries a correct checksum the result is 0.
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// Type 8, code 0, checksum filled in, identifier and sequence written big-endian, then the payload
// (RFC 792, Echo or Echo Reply Message).
std::vector<std::uint8_t> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload);

// Type 128, code 0, identifier and sequence big-endian, then the payload (RFC 4443 section 4.1). The
// checksum stays 0: it covers a pseudo-header with our source address (section 2.3), which only the
// kernel knows, and both kinds of ICMPv6 socket fill it in on the way out (RFC 3542 section 3.1).
std::vector<std::uint8_t> buildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                            std::span<const std::uint8_t> payload);

// What one call sent, to tell its answers from everything else the socket delivers. Address is the
// family's form of an address: std::uint32_t in network byte order (as in_addr::s_addr), or
// Ipv6Address.
template <typename Address> struct RequestKey {
    Address destination{};
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    bool checkIdentifier = true; // false while the ping socket's identifier is not known yet
    bool anySource = false;      // a group or anycast destination: whoever answers, answers for it
    std::span<const std::uint8_t> payload;
};
using EchoRequestKey = RequestKey<std::uint32_t>;
using Echo6RequestKey = RequestKey<Ipv6Address>;

enum class OutcomeKind {
    Stray,     // not an answer to our request: keep waiting
    EchoReply, // our echo came back
    IcmpError, // a host or router reported our request as undeliverable
};

// Whether an echo to this IPv6 address may be answered from another address: a multicast group
// (ff00::/8, RFC 4291 section 2.7), a subnet-router anycast address (a zero interface identifier,
// section 2.6.1, whose identifiers are 64 bits for every prefix but 000, section 2.5.1) or a reserved
// subnet anycast address (RFC 2526 section 2). A host answers an echo to either from an address of
// its own (RFC 4443 section 4.2).
bool anyHostMayAnswer(const Ipv6Address& destination);

struct EchoOutcome {
    OutcomeKind kind = OutcomeKind::Stray;
    std::uint32_t status = 0;              // IP status code; 0 for an echo reply
    std::uint32_t source = 0;              // who answered or reported, network byte order; 0 for IPv6
    std::optional<std::uint8_t> ttl;       // from the IP header; a ping socket gets it from a control message
    std::span<const std::uint8_t> payload; // the echoed payload, inside the parsed buffer
};

// The IP status code for an ICMP or ICMPv6 error of this type and code; nullopt for anything that is no
// error report about our request (echo messages, redirects, unknown ICMP types). An ICMPv6 error of a
// type the table does not know is GeneralFailure.
std::optional<std::uint32_t> statusForIcmpError(Family family, std::uint8_t type, std::uint8_t code);

// The same mapping for an entry of a ping socket's error queue; nullopt unless the kernel reported an
// ICMP (SO_EE_ORIGIN_ICMP) or ICMPv6 (SO_EE_ORIGIN_ICMP6) message that the table knows.
std::optional<std::uint32_t> statusForQueuedError(const sock_extended_err& error);

// A datagram from a raw ICMP socket: it starts with the IP header.
EchoOutcome parseRawDatagram(std::span<const std::uint8_t> datagram, const EchoRequestKey& request);

// A datagram from a ping socket: it starts at the ICMP header, the kernel has checked the checksum and
// only hands over echo replies (icmp_rcv and ping_rcv, net/ipv4/); source is the sender from recvmsg,
// network byte order.
EchoOutcome parsePingDatagram(std::span<const std::uint8_t> icmp, std::uint32_t source,
                              const EchoRequestKey& request);

// An entry of a ping socket's error queue, in either family: originalIcmp is the data recvmsg returned
// (the start of the request the error is about), originalDestination its destination (msg_name),
// offender the IPv4 sender of the report (SO_EE_OFFENDER, network byte order; 0 for IPv6, whose
// sender has no room in the reply record). Only an entry of the request's own family is an answer.
template <typename Address>
EchoOutcome parseQueuedError(const sock_extended_err& error, std::span<const std::uint8_t> originalIcmp,
                             const Address& originalDestination, std::uint32_t offender,
                             const RequestKey<Address>& request);

// A datagram from a raw ICMPv6 socket or an ICMPv6 ping socket: either starts at the ICMPv6 header
// (RFC 3542 section 3), and the kernel has checked the checksum of both (icmpv6_rcv, net/ipv6/icmp.c). source
// is the sender from recvmsg. A ping socket only hands over echo replies; a raw one also the error reports,
// which quote the IPv6 header of our request.
EchoOutcome parseRaw6Datagram(std::span<const std::uint8_t> icmp, const Ipv6Address& source,
                              const Echo6RequestKey& request);
EchoOutcome parsePing6Datagram(std::span<const std::uint8_t> icmp, const Ipv6Address& source,
                               const Echo6RequestKey& request);

// Round-trip time in whole milliseconds. realtimeNs is the kernel's receive timestamp minus the
// wall-clock send time, when there was a timestamp; monotonicNs the monotonic time since the send.
// The wall clock can step while we wait, so its difference is only believed when it is not negative and
// not longer than the monotonic time plus a small slack.
std::uint32_t roundTripMs(std::optional<std::int64_t> realtimeNs, std::int64_t monotonicNs);
// The same time in nanoseconds.
std::int64_t roundTripNs(std::optional<std::int64_t> realtimeNs, std::int64_t monotonicNs);

} // namespace platform::icmp
