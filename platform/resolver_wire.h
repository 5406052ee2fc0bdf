// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program and its resolver helper (tarvok-resolver) say to each other over the socket
// between them. Every message is a frame: one tag byte, two bytes of length (network order), then
// that many bytes. The program sends a request and reads frames until that request's end frame. It
// may send the next request before then, when it has no more use for the answers still to come:
// the helper then ends the earlier request at once with its end frame, sends none of its answers
// after it, and takes the new one. Shared by both sides and needing nothing but the C library, since
// the helper links nothing else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>

namespace platform::resolver_wire {

// Requests.
inline constexpr std::uint8_t LookUpName = 'N';    // the name's bytes, as the C library takes them
inline constexpr std::uint8_t LookUpAddress = 'A'; // 4 bytes (IPv4) or 16 (IPv6), network order

// Answers to a name, one frame each, in whichever order they are found; empty when that family has
// no address.
inline constexpr std::uint8_t FirstIpv4 = '4'; // 4 bytes: the first address in the order of the
                                               // hosts file and the name server's answer
inline constexpr std::uint8_t FirstIpv6 = '6'; // 16 bytes: the first in RFC 6724 order
// The answer to an address: the official name's bytes, empty when it has none.
inline constexpr std::uint8_t OfficialName = 'n';
// Every answer to the request has been sent. One byte: how many lookups of earlier requests the
// helper still waits in, since the C library cannot give them up (255 for 255 or more).
inline constexpr std::uint8_t End = '.';

inline constexpr std::size_t HeaderSize = 3;
inline constexpr std::size_t MaxPayload = 0xFFFF;
inline constexpr std::size_t MaxFrame = HeaderSize + MaxPayload;

// Writes the frame into `frame` (room for MaxFrame bytes), its payload cut to MaxPayload bytes;
// the frame's length.
inline std::size_t writeFrame(std::uint8_t* frame, std::uint8_t tag, const void* payload,
                              std::size_t length) {
    if (length > MaxPayload)
        length = MaxPayload;
    frame[0] = tag;
    frame[1] = static_cast<std::uint8_t>(length >> 8);
    frame[2] = static_cast<std::uint8_t>(length & 0xFF);
    if (length > 0)
        std::memcpy(frame + HeaderSize, payload, length);
    return HeaderSize + length;
}

inline std::size_t payloadLength(const std::uint8_t* header) {
    return (static_cast<std::size_t>(header[1]) << 8) | header[2];
}

// One answer frame as the program takes it. A frame that no well-behaved helper sends (an unknown
// tag, an address of the wrong size) decodes to nothing, and the helper counts as broken. The
// unspecified IPv6 address :: is no address of a host: an answer with it reads as no IPv6 address.
// (0.0.0.0 stays: Linux sends to it as to this machine, and so does ping.)
struct Answer {
    enum class Kind { Ipv4, Ipv6, Name, End };
    Kind kind = Kind::End;
    std::optional<in_addr> ipv4;  // Kind::Ipv4
    std::optional<in6_addr> ipv6; // Kind::Ipv6
    std::string name;             // Kind::Name: empty when the address has none
    unsigned stillWaiting = 0;    // Kind::End: the helper's lookups of earlier requests still running
};

// An address frame's payload into address: left empty for an empty payload (that family has no
// address); false for a payload of any other size than the address's.
template <typename Address>
inline bool readAddress(std::span<const std::uint8_t> payload, std::optional<Address>& address) {
    if (payload.empty())
        return true;
    if (payload.size() != sizeof(Address))
        return false;
    Address read{};
    std::memcpy(&read, payload.data(), sizeof read);
    address = read;
    return true;
}

inline std::optional<Answer> decode(std::uint8_t tag, std::span<const std::uint8_t> payload) {
    Answer answer;
    switch (tag) {
    case FirstIpv4:
        answer.kind = Answer::Kind::Ipv4;
        if (!readAddress(payload, answer.ipv4))
            return std::nullopt;
        return answer;
    case FirstIpv6:
        answer.kind = Answer::Kind::Ipv6;
        if (!readAddress(payload, answer.ipv6))
            return std::nullopt;
        if (answer.ipv6 && IN6_IS_ADDR_UNSPECIFIED(&*answer.ipv6))
            answer.ipv6.reset();
        return answer;
    case OfficialName:
        answer.kind = Answer::Kind::Name;
        answer.name.assign(payload.begin(), payload.end());
        return answer;
    case End:
        if (payload.size() > 1)
            return std::nullopt;
        answer.kind = Answer::Kind::End;
        answer.stillWaiting = payload.empty() ? 0 : payload[0];
        return answer;
    default:
        return std::nullopt;
    }
}

} // namespace platform::resolver_wire
