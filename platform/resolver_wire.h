#pragma once
// What the program and its resolver helper (tarvok-resolver) say to each other over the socket
// between them. Every message is a frame: one tag byte, two bytes of length (network order), then
// that many bytes. The program sends one request and reads frames until the end frame; only then
// may it send the next request. Shared by both sides and needing nothing but the C library, since the
// helper links nothing else.
#include <cstddef>
#include <cstdint>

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
// Every answer to the request has been sent; the helper waits for the next one.
inline constexpr std::uint8_t End = '.';

inline constexpr std::size_t HeaderSize = 3;
inline constexpr std::size_t MaxPayload = 0xFFFF;

inline void writeHeader(std::uint8_t* header, std::uint8_t tag, std::size_t length) {
    header[0] = tag;
    header[1] = static_cast<std::uint8_t>(length >> 8);
    header[2] = static_cast<std::uint8_t>(length & 0xFF);
}

inline std::size_t payloadLength(const std::uint8_t* header) {
    return (static_cast<std::size_t>(header[1]) << 8) | header[2];
}

} // namespace platform::resolver_wire
