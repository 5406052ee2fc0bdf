#include "net/reply_buffer.h"

#include <algorithm>

#include "net/locale_text.h"
#include "platform/echo_reply_record.h"

namespace net {

static_assert(platform::echo_reply_layout::HeadSize + std::size_t{Module1::DataAreaLength} ==
              std::size_t{Module1::ReplyBufferSize});

ReplyBuffer writeReplyBuffer(const Module1::EchoReply& reply) {
    ReplyBuffer buffer{};
    platform::EchoReplyHead head;
    head.address = reply.Address;
    head.status = static_cast<std::uint32_t>(reply.Status);
    head.roundTripTime = static_cast<std::uint32_t>(reply.RoundTripTime);
    head.dataSize = reply.DataSize;
    head.reserved = reply.Reserved;
    head.data = reply.Data;
    head.ttl = reply.Ttl;
    head.tos = reply.Tos;
    head.flags = reply.Flags;
    head.optionsSize = reply.OptionsSize;
    head.optionsData = reply.OptionsData;
    platform::writeReplyHead(buffer, head);
    const QByteArray dataArea = toLocaleFixedWidth(reply.DataArea, Module1::DataAreaLength);
    std::ranges::copy(dataArea, platform::replyData(std::span<std::uint8_t>(buffer)).begin());
    return buffer;
}

void readReplyBuffer(const ReplyBuffer& buffer, Module1::EchoReply& reply) {
    const platform::EchoReplyHead head = platform::readReplyHead(buffer);
    reply.Address = head.address;
    reply.Status = static_cast<std::int32_t>(head.status);
    reply.RoundTripTime = static_cast<std::int32_t>(head.roundTripTime);
    reply.DataSize = head.dataSize;
    reply.Reserved = head.reserved;
    reply.Data = head.data;
    reply.Ttl = head.ttl;
    reply.Tos = head.tos;
    reply.Flags = head.flags;
    reply.OptionsSize = head.optionsSize;
    reply.OptionsData = head.optionsData;
    const auto data = platform::replyData(std::span<const std::uint8_t>(buffer));
    reply.DataArea = fromLocaleFixedWidth(
        QByteArrayView(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())),
        Module1::DataAreaLength);
}

} // namespace net
