// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/echo_reply_record.h"

#include <cstring>

namespace platform {
namespace {

namespace layout = echo_reply_layout;

// Works byte by byte, so neither the host's order nor the offset's alignment matters: 0x0120 at
// offset 12 becomes 0x20 in byte 12 and 0x01 in byte 13. The value passes through 32 bits, so T
// may be at most four bytes wide. The offset is not checked here; the caller must supply a record
// long enough.
template <typename T> void putLittleEndian(std::span<std::uint8_t> record, std::size_t offset, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        record[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The reverse of putLittleEndian, with the same limits. Each byte is widened to unsigned 32 bits
// before the shift, so a high byte of 0x80 or more cannot run into a sign bit.
template <typename T> T getLittleEndian(std::span<const std::uint8_t> record, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<std::uint32_t>(record[offset + i]) << (8 * i);
    return static_cast<T>(bits);
}

} // namespace

EchoReplyHead readReplyHead(std::span<const std::uint8_t> record) {
    EchoReplyHead head;
    // The address is in network byte order already, so its bytes are taken as they are.
    std::memcpy(&head.address, record.data() + layout::Address, sizeof head.address);
    head.status = getLittleEndian<std::uint32_t>(record, layout::Status);
    head.roundTripTime = getLittleEndian<std::uint32_t>(record, layout::RoundTripTime);
    head.dataSize = getLittleEndian<std::uint16_t>(record, layout::DataSize);
    head.reserved = getLittleEndian<std::uint16_t>(record, layout::Reserved);
    head.data = getLittleEndian<std::uint32_t>(record, layout::Data);
    head.ttl = record[layout::OptionsTtl];
    head.tos = record[layout::OptionsTos];
    head.flags = record[layout::OptionsFlags];
    head.optionsSize = record[layout::OptionsSize];
    head.optionsData = getLittleEndian<std::uint32_t>(record, layout::OptionsData);
    return head;
}

void writeReplyHead(std::span<std::uint8_t> record, const EchoReplyHead& head) {
    // Copied as it lies in memory, like the read in readReplyHead; putLittleEndian would swap the
    // network-order bytes on a big-endian host.
    std::memcpy(record.data() + layout::Address, &head.address, sizeof head.address);
    putLittleEndian(record, layout::Status, head.status);
    putLittleEndian(record, layout::RoundTripTime, head.roundTripTime);
    putLittleEndian(record, layout::DataSize, head.dataSize);
    putLittleEndian(record, layout::Reserved, head.reserved);
    putLittleEndian(record, layout::Data, head.data);
    record[layout::OptionsTtl] = head.ttl;
    record[layout::OptionsTos] = head.tos;
    record[layout::OptionsFlags] = head.flags;
    record[layout::OptionsSize] = head.optionsSize;
    putLittleEndian(record, layout::OptionsData, head.optionsData);
}

void writeReplyStatus(std::span<std::uint8_t> record, std::uint32_t status) {
    // Status ends at byte 8, so a record of 7 bytes or fewer is left untouched, without any notice
    // to the caller.
    if (record.size() >= layout::Status + sizeof status)
        putLittleEndian(record, layout::Status, status);
}

// The span aliases the record and runs to its end, whatever the head's dataSize says: a 40-byte
// record gives 12 bytes.
std::span<std::uint8_t> replyData(std::span<std::uint8_t> record) {
    return record.size() > layout::HeadSize ? record.subspan(layout::HeadSize) : std::span<std::uint8_t>();
}

std::span<const std::uint8_t> replyData(std::span<const std::uint8_t> record) {
    return record.size() > layout::HeadSize ? record.subspan(layout::HeadSize)
                                            : std::span<const std::uint8_t>();
}

} // namespace platform
