#pragma once
// The two forms of the reply record: EchoReply in the program, and the 278-byte buffer the echo
// call reads and fills, whose layout platform/echo_reply_record.h owns.
#include <array>
#include <cstdint>

#include "net/Module1.h"

namespace net {

using ReplyBuffer = std::array<std::uint8_t, Module1::ReplyBufferSize>;

// The data area goes through the locale's encoding at a fixed width of 250 bytes.
ReplyBuffer writeReplyBuffer(const Module1::EchoReply& reply);
// Every field is taken from the buffer; the data area stays exactly 250 characters.
void readReplyBuffer(const ReplyBuffer& buffer, Module1::EchoReply& reply);

} // namespace net
