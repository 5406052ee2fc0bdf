// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/icmp_packet.h"

#include "platform/echo_codes.h"

#include <algorithm>
#include <cstring>

namespace platform::icmp {

namespace {

std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Addresses stay in network byte order throughout, as the socket calls hand them over.
std::uint32_t readAddress(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data() + offset, sizeof address);
    return address;
}

struct IpHeaderView {
    std::size_t headerLength = 0;
    std::uint8_t ttl = 0;
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
};

// Checks version and ihl against the bytes we really have; total length is not consulted here
// because an embedded header describes a datagram of which only the start came back.
std::optional<IpHeaderView> readIpHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < MinIpHeaderSize)
        return std::nullopt;
    if ((bytes[0] >> 4) != 4)
        return std::nullopt;
    const std::size_t headerLength = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (headerLength < MinIpHeaderSize || headerLength > bytes.size())
        return std::nullopt;
    return IpHeaderView{headerLength, bytes[8], bytes[9], readAddress(bytes, 12), readAddress(bytes, 16)};
}

// The first eight bytes of a request as it left us (or as an error report quotes it).
template <typename Address>
bool isOurRequest(std::span<const std::uint8_t> icmp, std::uint8_t requestType,
                  const RequestKey<Address>& request) {
    if (icmp.size() < IcmpHeaderSize || icmp[0] != requestType || icmp[1] != 0)
        return false;
    if (request.checkIdentifier && readBigEndian16(icmp, 4) != request.identifier)
        return false;
    return readBigEndian16(icmp, 6) == request.sequence;
}

// The reply's type is checked by the caller; source is compared with the destination there too.
template <typename Address>
EchoOutcome matchEchoFields(std::span<const std::uint8_t> icmp, bool fromDestination,
                            const RequestKey<Address>& request) {
    if (icmp[1] != 0 || !(fromDestination || request.anySource))
        return {};
    if (request.checkIdentifier && readBigEndian16(icmp, 4) != request.identifier)
        return {};
    if (readBigEndian16(icmp, 6) != request.sequence)
        return {};
    const auto payload = icmp.subspan(IcmpHeaderSize);
    if (!std::ranges::equal(payload, request.payload))
        return {};
    EchoOutcome outcome;
    outcome.kind = OutcomeKind::EchoReply;
    outcome.status = ip_status::Success;
    outcome.payload = payload;
    return outcome;
}

EchoOutcome matchEchoReply(std::span<const std::uint8_t> icmp, std::uint32_t source,
                           const EchoRequestKey& request) {
    EchoOutcome outcome = matchEchoFields(icmp, source == request.destination, request);
    if (outcome.kind == OutcomeKind::EchoReply)
        outcome.source = source;
    return outcome;
}

EchoOutcome errorOutcome(std::uint32_t status, std::uint32_t source) {
    EchoOutcome outcome;
    outcome.kind = OutcomeKind::IcmpError;
    outcome.status = status;
    outcome.source = source;
    return outcome;
}

struct IcmpErrorRow {
    Family family;
    std::uint8_t type;
    std::uint8_t firstCode;
    std::uint8_t lastCode;
    std::uint32_t status;
};

// Every ICMP and ICMPv6 error we know, and the status it becomes: the types and codes of RFC 792, RFC
// 1122 section 3.2.2.1 and RFC 1812 section 5.2.7.1 for ICMP, RFC 4443 sections 3.1 to 3.4 for ICMPv6. The
// first row that matches wins, so a type's last row, over all codes, takes the codes the rows above it left,
// newer ones included. Types without a row (echo and other informational messages, redirects) are no report
// about our request: a redirect only tells a router to use another gateway, and the echo itself still goes
// on.
// clang-format off
constexpr IcmpErrorRow IcmpErrorTable[] = {
    {Family::Ipv4, TypeDestUnreachable, 0, 0,    ip_status::DestNetUnreachable},  // net unreachable
    {Family::Ipv4, TypeDestUnreachable, 2, 2,    ip_status::DestProtUnreachable},
    {Family::Ipv4, TypeDestUnreachable, 3, 3,    ip_status::DestPortUnreachable},
    {Family::Ipv4, TypeDestUnreachable, 4, 4,    ip_status::PacketTooBig},        // fragmentation needed
    {Family::Ipv4, TypeDestUnreachable, 5, 5,    ip_status::BadRoute},            // source route failed
    {Family::Ipv4, TypeDestUnreachable, 6, 6,    ip_status::DestNetUnreachable},  // net unknown
    {Family::Ipv4, TypeDestUnreachable, 9, 9,    ip_status::DestNetUnreachable},  // net administratively prohibited
    {Family::Ipv4, TypeDestUnreachable, 11, 11,  ip_status::DestNetUnreachable},  // net unreachable for the service type
    // Host codes 1, 7, 8, 10, 12 to 15 and newer ones: the host could not be reached, which is what the
    // user needs to know.
    {Family::Ipv4, TypeDestUnreachable, 0, 255,  ip_status::DestHostUnreachable},
    {Family::Ipv4, TypeTimeExceeded, 1, 1,       ip_status::TtlExpiredReassem},   // the only reassembly report
    {Family::Ipv4, TypeTimeExceeded, 0, 255,     ip_status::TtlExpiredTransit},
    {Family::Ipv4, TypeParameterProblem, 0, 255, ip_status::ParamProblem},
    {Family::Ipv4, TypeSourceQuench, 0, 255,     ip_status::SourceQuench},

    {Family::Ipv6, Type6DestUnreachable, 0, 0,   ip_status::DestNetUnreachable},  // no route to destination
    {Family::Ipv6, Type6DestUnreachable, 4, 4,   ip_status::DestPortUnreachable},
    {Family::Ipv6, Type6DestUnreachable, 6, 6,   ip_status::DestNetUnreachable},  // reject route to destination
    // Administratively prohibited (1), beyond the scope of the source address (2), address unreachable
    // (3), source address failed policy (5) and newer codes: as the host codes of IPv4.
    {Family::Ipv6, Type6DestUnreachable, 0, 255, ip_status::DestHostUnreachable},
    {Family::Ipv6, Type6PacketTooBig, 0, 255,    ip_status::PacketTooBig},
    {Family::Ipv6, Type6TimeExceeded, 1, 1,      ip_status::TtlExpiredReassem},   // fragment reassembly time exceeded
    {Family::Ipv6, Type6TimeExceeded, 0, 255,    ip_status::TtlExpiredTransit},   // hop limit exceeded in transit
    {Family::Ipv6, Type6ParameterProblem, 0, 255, ip_status::ParamProblem},
};
// clang-format on

Ipv6Address readIpv6Address(std::span<const std::uint8_t> bytes, std::size_t offset) {
    Ipv6Address address{};
    std::memcpy(address.data(), bytes.data() + offset, address.size());
    return address;
}

// The ICMPv6 message inside a quoted IPv6 datagram, behind its extension headers, as the kernel finds
// it for a ping socket (ipv6_skip_exthdr, net/ipv6/exthdrs_core.c); nothing when there is none, or
// when the headers run past the quote. Lengths as in RFC 8200 sections 4.3 to 4.6 and, for the
// authentication header, RFC 4302 section 2.2. A fragment other than the first holds no ICMPv6 header.
std::optional<std::span<const std::uint8_t>> quotedUpperLayer(std::span<const std::uint8_t> datagram) {
    std::uint8_t next = datagram[6];
    std::size_t offset = Ipv6HeaderSize;
    for (;;) {
        if (next == NextHeaderIcmpv6)
            return datagram.subspan(offset);
        if (offset + 8 > datagram.size())
            return std::nullopt;
        std::size_t length = 0;
        switch (next) {
        case NextHeaderHopByHop:
        case NextHeaderRouting:
        case NextHeaderDestinationOptions:
            length = (std::size_t{datagram[offset + 1]} + 1) * 8;
            break;
        case NextHeaderFragment:
            if ((readBigEndian16(datagram, offset + 2) & 0xFFF8) != 0)
                return std::nullopt;
            length = 8;
            break;
        case NextHeaderAuthentication:
            length = (std::size_t{datagram[offset + 1]} + 2) * 4;
            break;
        default: // an encrypted payload, no next header, another protocol
            return std::nullopt;
        }
        next = datagram[offset];
        offset += length;
        if (offset > datagram.size())
            return std::nullopt;
    }
}

// An echo request's type, identifier and sequence (big-endian) and payload; the checksum is left 0.
std::vector<std::uint8_t> echoRequestWithoutChecksum(std::uint8_t type, std::uint16_t identifier,
                                                     std::uint16_t sequence,
                                                     std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet(IcmpHeaderSize + payload.size());
    packet[0] = type;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::ranges::copy(payload, packet.begin() + IcmpHeaderSize);
    return packet;
}

} // namespace

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i]) << 8 | bytes[i + 1];
    if (i < bytes.size()) {
        // The byte is unsigned: widening it must never spread its top bit into the high half.
        sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    }
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::uint8_t> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet =
        echoRequestWithoutChecksum(TypeEchoRequest, identifier, sequence, payload);
    const std::uint16_t checksum = internetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

std::optional<std::uint32_t> statusForIcmpError(Family family, std::uint8_t type, std::uint8_t code) {
    for (const IcmpErrorRow& row : IcmpErrorTable)
        if (row.family == family && row.type == type && code >= row.firstCode && code <= row.lastCode)
            return row.status;
    // ICMPv6 numbers its errors 0 to 127 (RFC 4443 section 2.1), and an error of a type unknown here
    // must still reach whoever sent the datagram it is about (section 2.4 (b)).
    if (family == Family::Ipv6 && type < Type6FirstInformational)
        return ip_status::GeneralFailure;
    return std::nullopt;
}

std::optional<std::uint32_t> statusForQueuedError(const sock_extended_err& error) {
    switch (error.ee_origin) {
    case SO_EE_ORIGIN_ICMP:
        return statusForIcmpError(Family::Ipv4, error.ee_type, error.ee_code);
    case SO_EE_ORIGIN_ICMP6:
        return statusForIcmpError(Family::Ipv6, error.ee_type, error.ee_code);
    default:
        // Errors the kernel found itself (SO_EE_ORIGIN_LOCAL) fail the send, or are no ICMP report.
        return std::nullopt;
    }
}

EchoOutcome parseRawDatagram(std::span<const std::uint8_t> datagram, const EchoRequestKey& request) {
    const auto ip = readIpHeader(datagram);
    if (!ip || ip->protocol != ProtocolIcmp)
        return {};
    const std::size_t totalLength = readBigEndian16(datagram, 2);
    if (totalLength < ip->headerLength + IcmpHeaderSize || totalLength > datagram.size())
        return {};
    const auto icmp = datagram.subspan(ip->headerLength, totalLength - ip->headerLength);
    if (internetChecksum(icmp) != 0)
        return {};

    const std::uint8_t type = icmp[0];
    if (type == TypeEchoRequest) {
        // A raw socket also sees the requests, our own included when they loop back (man 7 raw).
        return {};
    }
    if (type == TypeEchoReply) {
        EchoOutcome outcome = matchEchoReply(icmp, ip->source, request);
        if (outcome.kind == OutcomeKind::EchoReply)
            outcome.ttl = ip->ttl;
        return outcome;
    }

    const auto status = statusForIcmpError(Family::Ipv4, type, icmp[1]);
    if (!status)
        return {};
    // The report quotes the IP header of the datagram it is about and at least its first eight bytes
    // (RFC 792, "Internet Header + 64 bits of Original Data Datagram"; RFC 1812 section 4.3.2.3 allows more).
    const auto quoted = icmp.subspan(IcmpHeaderSize);
    const auto original = readIpHeader(quoted);
    if (!original || original->protocol != ProtocolIcmp || original->destination != request.destination)
        return {};
    if (!isOurRequest(quoted.subspan(original->headerLength), TypeEchoRequest, request))
        return {};
    return errorOutcome(*status, ip->source);
}

EchoOutcome parsePingDatagram(std::span<const std::uint8_t> icmp, std::uint32_t source,
                              const EchoRequestKey& request) {
    if (icmp.size() < IcmpHeaderSize || icmp[0] != TypeEchoReply)
        return {};
    return matchEchoReply(icmp, source, request);
}

// What tells the two families' error-queue entries and requests apart.
template <typename Address> struct QueuedErrorFamily;
template <> struct QueuedErrorFamily<std::uint32_t> {
    static constexpr std::uint8_t origin = SO_EE_ORIGIN_ICMP;
    static constexpr std::uint8_t requestType = TypeEchoRequest;
};
template <> struct QueuedErrorFamily<Ipv6Address> {
    static constexpr std::uint8_t origin = SO_EE_ORIGIN_ICMP6;
    static constexpr std::uint8_t requestType = Type6EchoRequest;
};

template <typename Address>
EchoOutcome parseQueuedError(const sock_extended_err& error, std::span<const std::uint8_t> originalIcmp,
                             const Address& originalDestination, std::uint32_t offender,
                             const RequestKey<Address>& request) {
    using Family = QueuedErrorFamily<Address>;
    if (error.ee_origin != Family::origin)
        return {};
    const auto status = statusForQueuedError(error);
    if (!status || originalDestination != request.destination ||
        !isOurRequest(originalIcmp, Family::requestType, request))
        return {};
    return errorOutcome(*status, offender);
}

template EchoOutcome parseQueuedError(const sock_extended_err&, std::span<const std::uint8_t>,
                                      const std::uint32_t&, std::uint32_t, const EchoRequestKey&);
template EchoOutcome parseQueuedError(const sock_extended_err&, std::span<const std::uint8_t>,
                                      const Ipv6Address&, std::uint32_t, const Echo6RequestKey&);

bool anyHostMayAnswer(const Ipv6Address& destination) {
    if (destination[0] == 0xFF)
        return true;
    const auto interfaceId = std::span(destination).subspan(8);
    const bool subnetRouter = (destination[0] & 0xE0) != 0 &&
                              std::ranges::all_of(interfaceId, [](std::uint8_t b) { return b == 0; });
    // fdff:ffff:ffff:ff80 to fdff:ffff:ffff:ffff: the universal/local bit clear, anycast ids 0 to 127.
    constexpr std::uint8_t reservedPrefix[7] = {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const bool reserved = (destination[0] & 0xE0) != 0 &&
                          std::ranges::equal(interfaceId.first(7), reservedPrefix) && interfaceId[7] >= 0x80;
    return subnetRouter || reserved;
}

std::vector<std::uint8_t> buildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                            std::span<const std::uint8_t> payload) {
    return echoRequestWithoutChecksum(Type6EchoRequest, identifier, sequence, payload);
}

EchoOutcome parsePing6Datagram(std::span<const std::uint8_t> icmp, const Ipv6Address& source,
                               const Echo6RequestKey& request) {
    if (icmp.size() < IcmpHeaderSize || icmp[0] != Type6EchoReply)
        return {};
    return matchEchoFields(icmp, source == request.destination, request);
}

EchoOutcome parseRaw6Datagram(std::span<const std::uint8_t> icmp, const Ipv6Address& source,
                              const Echo6RequestKey& request) {
    if (icmp.size() < IcmpHeaderSize)
        return {};
    const std::uint8_t type = icmp[0];
    if (type == Type6EchoReply)
        return matchEchoFields(icmp, source == request.destination, request);
    const auto status = statusForIcmpError(Family::Ipv6, type, icmp[1]);
    if (!status) {
        // Our own looped-back requests, neighbour discovery and the rest.
        return {};
    }
    // The report quotes as much of our datagram as fits (RFC 4443 section 2.4 (c)): its IPv6 header,
    // any extension headers a router on the way put in, then our request.
    const auto quoted = icmp.subspan(IcmpHeaderSize);
    if (quoted.size() < Ipv6HeaderSize || (quoted[0] >> 4) != 6 ||
        readIpv6Address(quoted, 24) != request.destination)
        return {};
    const auto upperLayer = quotedUpperLayer(quoted);
    if (!upperLayer || !isOurRequest(*upperLayer, Type6EchoRequest, request))
        return {};
    return errorOutcome(*status, 0);
}

std::int64_t roundTripNs(std::optional<std::int64_t> realtimeNs, std::int64_t monotonicNs) {
    constexpr std::int64_t slackNs = 2'000'000;
    monotonicNs = std::max<std::int64_t>(monotonicNs, 0);
    std::int64_t elapsedNs = monotonicNs;
    if (realtimeNs && *realtimeNs >= 0 && *realtimeNs <= monotonicNs + slackNs)
        elapsedNs = *realtimeNs;
    return elapsedNs;
}

std::uint32_t roundTripMs(std::optional<std::int64_t> realtimeNs, std::int64_t monotonicNs) {
    return static_cast<std::uint32_t>(roundTripNs(realtimeNs, monotonicNs) / 1'000'000);
}

} // namespace platform::icmp
