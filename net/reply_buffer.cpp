/*
 * Moves an echo reply between the program's record and the byte buffer by way of a platform head
 * structure. Both directions run through pairFields, so one list decides which members correspond,
 * and the data area is converted apart from it as fixed-width text.
 */
#include "net/reply_buffer.h"

#include <algorithm>
#include <type_traits>

#include "net/locale_text.h"
#include "platform/echo_reply_record.h"

namespace net {

static_assert(platform::echo_reply_layout::HeadSize + std::size_t{Module1::DataAreaLength} ==
              std::size_t{Module1::ReplyBufferSize});

namespace {

// Each field of the program's record beside its place in the record's head, in one list for both
// directions; copy(from, to) moves one field across.
template <typename Reply, typename Head, typename Copy> void pairFields(Reply& reply, Head& head, Copy copy) {
    // The record's member always comes first, so the writing callback takes (from, to) and the
    // reading one (to, from). A field left out here is carried in neither direction.
    copy(reply.Address, head.address);
    copy(reply.Status, head.status);
    copy(reply.RoundTripTime, head.roundTripTime);
    copy(reply.DataSize, head.dataSize);
    copy(reply.Reserved, head.reserved);
    copy(reply.Data, head.data);
    copy(reply.Ttl, head.ttl);
    copy(reply.Tos, head.tos);
    copy(reply.Flags, head.flags);
    copy(reply.OptionsSize, head.optionsSize);
    copy(reply.OptionsData, head.optionsData);
}

} // namespace

ReplyBuffer writeReplyBuffer(const Module1::EchoReply& reply) {
    ReplyBuffer buffer{};
    platform::EchoReplyHead head;
    pairFields(reply, head,
               [](const auto& from, auto& to) { to = static_cast<std::remove_cvref_t<decltype(to)>>(from); });
    platform::writeReplyHead(buffer, head);
    const QByteArray dataArea = toLocaleFixedWidth(reply.DataArea, Module1::DataAreaLength);
    // The copy runs for the source's 250 bytes and does not check the room at the destination.
    std::ranges::copy(dataArea, platform::replyData(std::span<std::uint8_t>(buffer)).begin());
    return buffer;
}

void readReplyBuffer(const ReplyBuffer& buffer, Module1::EchoReply& reply) {
    const platform::EchoReplyHead head = platform::readReplyHead(buffer);
    pairFields(reply, head,
               [](auto& to, const auto& from) { to = static_cast<std::remove_cvref_t<decltype(to)>>(from); });
    const auto data = platform::replyData(std::span<const std::uint8_t>(buffer));
    // Padding is kept: "abc" comes back as three letters and 247 NUL characters.
    reply.DataArea = fromLocaleFixedWidth(
        QByteArrayView(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())),
        Module1::DataAreaLength);
}

} // namespace net
