#include "platform/icmp_packet.h"

#include "platform/icmp_echo.h"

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
    if (bytes.size() < MinIpHeaderSize) {
        return std::nullopt;
    }
    if ((bytes[0] >> 4) != 4) {
        return std::nullopt;
    }
    const std::size_t headerLength = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (headerLength < MinIpHeaderSize || headerLength > bytes.size()) {
        return std::nullopt;
    }
    return IpHeaderView{headerLength, bytes[8], bytes[9], readAddress(bytes, 12), readAddress(bytes, 16)};
}

// The first eight bytes of a request as it left us (or as an error report quotes it).
bool isOurRequest(std::span<const std::uint8_t> icmp, const EchoRequestKey& request) {
    if (icmp.size() < IcmpHeaderSize || icmp[0] != TypeEchoRequest || icmp[1] != 0) {
        return false;
    }
    if (request.checkIdentifier && readBigEndian16(icmp, 4) != request.identifier) {
        return false;
    }
    return readBigEndian16(icmp, 6) == request.sequence;
}

EchoOutcome matchEchoReply(std::span<const std::uint8_t> icmp, std::uint32_t source,
                           const EchoRequestKey& request) {
    if (icmp[1] != 0 || source != request.destination) {
        return {};
    }
    if (request.checkIdentifier && readBigEndian16(icmp, 4) != request.identifier) {
        return {};
    }
    if (readBigEndian16(icmp, 6) != request.sequence) {
        return {};
    }
    const auto payload = icmp.subspan(IcmpHeaderSize);
    if (!std::ranges::equal(payload, request.payload)) {
        return {};
    }
    EchoOutcome outcome;
    outcome.kind = OutcomeKind::EchoReply;
    outcome.status = ip_status::Success;
    outcome.source = source;
    outcome.payload = payload;
    return outcome;
}

} // namespace

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i]) << 8 | bytes[i + 1];
    }
    if (i < bytes.size()) {
        // The byte is unsigned: widening it must never spread its top bit into the high half.
        sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::uint8_t> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet(IcmpHeaderSize + payload.size());
    packet[0] = TypeEchoRequest;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::ranges::copy(payload, packet.begin() + IcmpHeaderSize);
    const std::uint16_t checksum = internetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

std::optional<std::uint32_t> statusForIcmpError(std::uint8_t type, std::uint8_t code) {
    switch (type) {
    case TypeDestUnreachable:
        switch (code) {
        case 0:  // net unreachable
        case 6:  // net unknown
        case 9:  // net administratively prohibited
        case 11: // net unreachable for the type of service
            return ip_status::DestNetUnreachable;
        case 2:
            return ip_status::DestProtUnreachable;
        case 3:
            return ip_status::DestPortUnreachable;
        case 4:
            return ip_status::PacketTooBig;
        case 5:
            return ip_status::BadRoute;
        default:
            // Host codes 1, 7, 8, 10, 12 to 15, and codes newer than this table: the host could not be
            // reached, which is what the user needs to know.
            return ip_status::DestHostUnreachable;
        }
    case TypeTimeExceeded:
        // Code 1 is the only reassembly report; anything else died on the way.
        return code == 1 ? ip_status::TtlExpiredReassem : ip_status::TtlExpiredTransit;
    case TypeParameterProblem:
        return ip_status::ParamProblem;
    case TypeSourceQuench:
        return ip_status::SourceQuench;
    default:
        // Redirects only tell a router to use another gateway; the echo itself still goes on.
        return std::nullopt;
    }
}

std::optional<std::uint32_t> statusForQueuedError(const sock_extended_err& error) {
    if (error.ee_origin != SO_EE_ORIGIN_ICMP) {
        return std::nullopt;
    }
    return statusForIcmpError(error.ee_type, error.ee_code);
}

EchoOutcome parseRawDatagram(std::span<const std::uint8_t> datagram, const EchoRequestKey& request) {
    const auto ip = readIpHeader(datagram);
    if (!ip || ip->protocol != ProtocolIcmp) {
        return {};
    }
    const std::size_t totalLength = readBigEndian16(datagram, 2);
    if (totalLength < ip->headerLength + IcmpHeaderSize || totalLength > datagram.size()) {
        return {};
    }
    const auto icmp = datagram.subspan(ip->headerLength, totalLength - ip->headerLength);
    if (internetChecksum(icmp) != 0) {
        return {};
    }

    const std::uint8_t type = icmp[0];
    if (type == TypeEchoRequest) {
        // A raw socket also sees the requests, our own included when they loop back.
        return {};
    }
    if (type == TypeEchoReply) {
        EchoOutcome outcome = matchEchoReply(icmp, ip->source, request);
        if (outcome.kind == OutcomeKind::EchoReply) {
            outcome.ttl = ip->ttl;
        }
        return outcome;
    }

    const auto status = statusForIcmpError(type, icmp[1]);
    if (!status) {
        return {};
    }
    // The report quotes the IP header of the datagram it is about and at least its first eight bytes.
    const auto quoted = icmp.subspan(IcmpHeaderSize);
    const auto original = readIpHeader(quoted);
    if (!original || original->protocol != ProtocolIcmp || original->destination != request.destination) {
        return {};
    }
    if (!isOurRequest(quoted.subspan(original->headerLength), request)) {
        return {};
    }
    EchoOutcome outcome;
    outcome.kind = OutcomeKind::IcmpError;
    outcome.status = *status;
    outcome.source = ip->source;
    return outcome;
}

EchoOutcome parsePingDatagram(std::span<const std::uint8_t> icmp, std::uint32_t source,
                              const EchoRequestKey& request) {
    if (icmp.size() < IcmpHeaderSize || icmp[0] != TypeEchoReply) {
        return {};
    }
    return matchEchoReply(icmp, source, request);
}

EchoOutcome parseQueuedError(const sock_extended_err& error, std::span<const std::uint8_t> originalIcmp,
                             std::uint32_t originalDestination, std::uint32_t offender,
                             const EchoRequestKey& request) {
    const auto status = statusForQueuedError(error);
    if (!status || originalDestination != request.destination || !isOurRequest(originalIcmp, request)) {
        return {};
    }
    EchoOutcome outcome;
    outcome.kind = OutcomeKind::IcmpError;
    outcome.status = *status;
    outcome.source = offender;
    return outcome;
}

std::uint32_t roundTripMs(std::optional<std::int64_t> realtimeNs, std::int64_t monotonicNs) {
    constexpr std::int64_t slackNs = 2'000'000;
    monotonicNs = std::max<std::int64_t>(monotonicNs, 0);
    std::int64_t elapsedNs = monotonicNs;
    if (realtimeNs && *realtimeNs >= 0 && *realtimeNs <= monotonicNs + slackNs) {
        elapsedNs = *realtimeNs;
    }
    return static_cast<std::uint32_t>(elapsedNs / 1'000'000);
}

} // namespace platform::icmp
