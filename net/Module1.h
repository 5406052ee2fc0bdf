// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network routines of the program: one ICMP echo with its reply record, the texts of the
// echo status codes, the socket library session and the two host lookups.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "net/message_box.h"
#include "platform/echo_codes.h"

namespace Module1 {

inline constexpr std::int32_t NoReplyRtt = 300001; // preset of RoundTripTime: "no time measured"
inline constexpr int DataAreaLength = 250;
inline constexpr int ReplyBufferSize = 278; // 28-byte head + DataArea
inline constexpr std::uint32_t EchoTimeoutMs = 3000;

// In-program form of the reply record; a fresh record is all zero.
struct EchoReply {
    std::uint32_t Address = 0; // network byte order
    std::int32_t Status = 0;
    std::int32_t RoundTripTime = 0; // ms
    std::uint16_t DataSize = 0;
    std::uint16_t Reserved = 0;
    std::uint32_t Data = 0;
    std::uint8_t Ttl = 0;
    std::uint8_t Tos = 0;
    std::uint8_t Flags = 0;
    std::uint8_t OptionsSize = 0;
    std::uint32_t OptionsData = 0;
    QString DataArea = QString(DataAreaLength, QChar(0)); // exactly 250 characters
};

using Family = platform::AddressFamily;

// What one echo found, as the program goes on with it.
struct EchoResult {
    // As PingHost returns it: -1 when host is no address to send to, 11050 without an echo handle,
    // otherwise the IP status of the echo.
    std::int32_t status = 0;
    bool echoReply = false; // our echo came back with its payload
    // From the send to the echo reply or to the error report; nothing when neither came.
    std::optional<std::int64_t> roundTripMicros;
    std::optional<std::uint8_t> ttl; // the TTL or hop limit of the answer, where it is known
    QString responder;               // the address that answered or reported; empty when none did
    // Of the echo handle the call opened; nothing when it opened none (no address, no handle).
    std::optional<Family> family;
    bool notPermitted = false; // no echo handle, for want of the right to ping
};

// Sends one echo with data as payload to host (an address text, IPv4 or IPv6) and waits at most
// 3000 ms; the rules of PingHost below.
EchoResult Echo(const QString& host, const QString& data);

// The same echo for a thread whose event loop must not wait in it (the window's, where no thread of
// the probes' own can be had): sends at once and returns; done gets Echo's result from that thread's
// event loop, once the answer is in or the 3000 ms are up, and never from within this call. An echo
// still awaited when the application object goes is dropped, done untold. Only on a thread with an
// event loop, where the application object lives.
void EchoFromEventLoop(const QString& host, const QString& data, std::function<void(const EchoResult&)> done);

// Sends one echo with data as payload to host (an address text, IPv4 or IPv6) and waits at most
// 3000 ms. -1, with nothing sent: host is not an address, or an IPv6 address that names no host to
// send to as typed (::, a link-local or multicast address without its zone); 11050: no echo handle;
// otherwise the Status of the reply record. ::ffff:a.b.c.d goes as a.b.c.d. An IPv6 echo leaves
// Address as it was. The record is filled from Echo's result: Status always; with an answer Address
// (IPv4) and RoundTripTime in ms; with an echo reply DataSize, Data, Ttl and the data area.
std::int32_t PingHost(const QString& host, const QString& data, EchoReply& reply);

// "<code>   [ <text> ]"
QString StatusText(std::int32_t code);

bool SocketsStartup();
void SocketsCleanup(net::MessageBoxes& boxes);

// Dotted IPv4 text of the first address of name; for a name without one, or one whose IPv4
// address this machine has no route to, its first IPv6 address in compressed form; empty when it
// is not found within the lookup bound (net/name_lookup.h).
QString ResolveName(const QString& name);
// Official name of the host at address (IPv4, or IPv6 as net::ParseIpv6Literal reads it), or
// empty when none is found within the lookup bound.
QString ResolveAddress(const QString& address);

// The program is ending: lookups and echoes in progress end at once, later ones return at once
// without sending anything.
void AbandonWaits();

} // namespace Module1
