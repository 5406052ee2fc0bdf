// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reply record the echo calls fill: a 28-byte head (the 32-bit ICMP_ECHO_REPLY with its option
// block) and the reply data behind it. Numbers are little-endian whatever the host's order; the
// address keeps its four bytes in network order. Only this file knows where a field sits: the echo
// calls and the program's own form of the record both read and write it through here.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

namespace echo_reply_layout {
inline constexpr std::size_t Address = 0;       // u32, network byte order
inline constexpr std::size_t Status = 4;        // u32, IP status code
inline constexpr std::size_t RoundTripTime = 8; // u32, ms
inline constexpr std::size_t DataSize = 12;     // u16
inline constexpr std::size_t Reserved = 14;     // u16
inline constexpr std::size_t Data = 16;         // u32, offset of the reply data (a 32-bit pointer there)
inline constexpr std::size_t OptionsTtl = 20;
inline constexpr std::size_t OptionsTos = 21;
inline constexpr std::size_t OptionsFlags = 22;
inline constexpr std::size_t OptionsSize = 23;
inline constexpr std::size_t OptionsData = 24; // u32
inline constexpr std::size_t HeadSize = 28;    // the reply data follows the head
} // namespace echo_reply_layout

struct EchoReplyHead {
    std::uint32_t address = 0;       // network byte order
    std::uint32_t status = 0;        // IP status code
    std::uint32_t roundTripTime = 0; // ms
    std::uint16_t dataSize = 0;
    std::uint16_t reserved = 0;
    std::uint32_t data = 0; // offset of the reply data from the record's start
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::uint8_t flags = 0;
    std::uint8_t optionsSize = 0;
    std::uint32_t optionsData = 0;
};

// Both need a record of at least HeadSize bytes.
EchoReplyHead readReplyHead(std::span<const std::uint8_t> record);
void writeReplyHead(std::span<std::uint8_t> record, const EchoReplyHead& head);

// Writes Status alone, and only when the record is long enough to hold it: the echo calls refuse a
// record too small for its head that way.
void writeReplyStatus(std::span<std::uint8_t> record, std::uint32_t status);

// The bytes behind the head; empty for a record no longer than its head.
std::span<std::uint8_t> replyData(std::span<std::uint8_t> record);
std::span<const std::uint8_t> replyData(std::span<const std::uint8_t> record);

} // namespace platform
