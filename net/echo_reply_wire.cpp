/*
 * Turns an echo reply into a fixed-size byte buffer and back. The numeric fields go through put
 * and get, which lay each value down lowest byte first at its layout offset, and the data area
 * follows the head as text in the locale's encoding. Writing and reading mirror each other, so a
 * field's offset and width must agree in both.
 */
#include "net/echo_reply_wire.h"

#include <algorithm>

#include "net/locale_text.h"
#include "platform/icmp_echo.h"

namespace net {
namespace {

namespace layout = platform::echo_reply_layout;
// Head and data area fill the buffer exactly (28 + 250 = 278), so the copy to HeadSize ends at the
// buffer's end.
static_assert(layout::HeadSize + std::size_t{Module1::DataAreaLength} ==
              std::size_t{Module1::ReplyBufferSize});

// The width written is that of the argument's type, at most four bytes: a 16-bit 0x1234 is stored
// as 0x34, 0x12 on any host.
template <typename T> void put(ReplyBuffer& buffer, std::size_t offset, T value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        buffer[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// T cannot be deduced here, so the caller names it, with the width put used for that field.
template <typename T> T get(const ReplyBuffer& buffer, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<std::uint32_t>(buffer[offset + i]) << (8 * i);
    return static_cast<T>(bits);
}

} // namespace

ReplyBuffer writeReplyBuffer(const Module1::EchoReply& reply) {
    ReplyBuffer buffer{};
    put(buffer, layout::Address, reply.Address);
    put(buffer, layout::Status, reply.Status);
    put(buffer, layout::RoundTripTime, reply.RoundTripTime);
    put(buffer, layout::DataSize, reply.DataSize);
    put(buffer, layout::Reserved, reply.Reserved);
    put(buffer, layout::Data, reply.Data);
    put(buffer, layout::OptionsTtl, reply.Ttl);
    put(buffer, layout::OptionsTos, reply.Tos);
    put(buffer, layout::OptionsFlags, reply.Flags);
    put(buffer, layout::OptionsSize, reply.OptionsSize);
    put(buffer, layout::OptionsData, reply.OptionsData);
    // The result has exactly DataAreaLength bytes, whatever the text's length. In UTF-8, 250
    // two-byte characters make 500 bytes, of which the first 125 characters stay.
    const QByteArray dataArea = toLocaleFixedWidth(reply.DataArea, Module1::DataAreaLength);
    std::copy(dataArea.begin(), dataArea.end(), buffer.begin() + layout::HeadSize);
    return buffer;
}

void readReplyBuffer(const ReplyBuffer& buffer, Module1::EchoReply& reply) {
    reply.Address = get<std::uint32_t>(buffer, layout::Address);
    reply.Status = get<std::int32_t>(buffer, layout::Status);
    reply.RoundTripTime = get<std::int32_t>(buffer, layout::RoundTripTime);
    reply.DataSize = get<std::uint16_t>(buffer, layout::DataSize);
    reply.Reserved = get<std::uint16_t>(buffer, layout::Reserved);
    reply.Data = get<std::uint32_t>(buffer, layout::Data);
    reply.Ttl = get<std::uint8_t>(buffer, layout::OptionsTtl);
    reply.Tos = get<std::uint8_t>(buffer, layout::OptionsTos);
    reply.Flags = get<std::uint8_t>(buffer, layout::OptionsFlags);
    reply.OptionsSize = get<std::uint8_t>(buffer, layout::OptionsSize);
    reply.OptionsData = get<std::uint32_t>(buffer, layout::OptionsData);
    const auto* dataArea = reinterpret_cast<const char*>(buffer.data() + layout::HeadSize);
    reply.DataArea =
        fromLocaleFixedWidth(QByteArrayView(dataArea, Module1::DataAreaLength), Module1::DataAreaLength);
}

} // namespace net
