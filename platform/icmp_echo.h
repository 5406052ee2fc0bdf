#pragma once
// Stand-ins for the ICMP echo calls the program was written against, over Linux ICMP sockets.
// The handle opens a ping socket (SOCK_DGRAM, IPPROTO_ICMP or IPPROTO_ICMPV6) when the kernel allows it
// for this process, and a raw socket otherwise; IcmpSendEcho or Icmp6SendEcho then sends one echo
// request and blocks until the matching answer or the timeout.
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <optional>

#include "platform/echo_reply_record.h"

namespace platform {

using IcmpHandle = std::intptr_t;
inline constexpr IcmpHandle INVALID_HANDLE_VALUE = -1;

// IP status codes written into the record's Status.
namespace ip_status {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t BufTooSmall = 11001;
inline constexpr std::uint32_t DestNetUnreachable = 11002;
inline constexpr std::uint32_t DestHostUnreachable = 11003;
inline constexpr std::uint32_t DestProtUnreachable = 11004;
inline constexpr std::uint32_t DestPortUnreachable = 11005;
inline constexpr std::uint32_t BadOption = 11007;
inline constexpr std::uint32_t PacketTooBig = 11009;
inline constexpr std::uint32_t ReqTimedOut = 11010;
inline constexpr std::uint32_t BadReq = 11011;
inline constexpr std::uint32_t BadRoute = 11012;
inline constexpr std::uint32_t TtlExpiredTransit = 11013;
inline constexpr std::uint32_t TtlExpiredReassem = 11014;
inline constexpr std::uint32_t ParamProblem = 11015;
inline constexpr std::uint32_t SourceQuench = 11016;
inline constexpr std::uint32_t GeneralFailure = 11050;
} // namespace ip_status

// Opens an echo handle; INVALID_HANDLE_VALUE when neither a ping socket nor a raw socket may be opened.
IcmpHandle IcmpCreateFile();

// Sends one echo request with requestData as payload and no IP options to destination (IPv4, network
// byte order) and waits at most timeoutMs. Writes the outcome into replyBuffer: Status always,
// RoundTripTime only with a measured time, the echoed payload behind the head only for an echo reply.
// requestOptions must be null (no IP options): we send none, so any options given are refused with
// BadOption before anything is sent. A reply buffer too small for the head and the payload gets
// BufTooSmall when it holds a Status at all; null requestData with a non-zero size gets BadReq, and a
// handle that is not open GeneralFailure.
// An ICMP error about the request ends the wait with its status, the reporting host in Address and the
// time until the report in RoundTripTime; the data area stays as the caller left it.
// Returns the number of echo replies (0 or 1).
std::uint32_t IcmpSendEcho(IcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const void* requestOptions, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs);

// The same pair for ICMPv6. The group range of net.ipv4.ping_group_range governs ICMPv6 ping sockets
// too. Icmp6SendEcho fills the reply buffer exactly as IcmpSendEcho does, except Address, which has no
// room for an IPv6 address and keeps what the caller put there. The destination's scope id picks the
// interface of a link-local address. A handle of the other family gets GeneralFailure in either call.
IcmpHandle Icmp6CreateFile();
std::uint32_t Icmp6SendEcho(IcmpHandle handle, const sockaddr_in6& destination, const void* requestData,
                            std::uint16_t requestSize, const void* requestOptions, void* replyBuffer,
                            std::uint32_t replySize, std::uint32_t timeoutMs);

bool IcmpCloseHandle(IcmpHandle handle);

// Which socket an open handle stands on; None for a handle that is not open.
enum class IcmpSocketKind { None, Ping, Raw };
IcmpSocketKind IcmpHandleKind(IcmpHandle handle);

// For a program that is ending while an echo may be in flight: every IcmpSendEcho and Icmp6SendEcho
// waiting in any thread ends at once, and every later one returns at once without sending. Both
// report GeneralFailure in Status and write nothing else. Cannot be undone. Safe from any thread.
void IcmpAbandonWaits();

// Whether the last failed IcmpCreateFile or Icmp6CreateFile on this thread failed for want of
// permission (no ping socket for our group, no right to a raw socket); false after one that opened.
bool IcmpLastOpenWasDenied();

// The round trip of the last echo call on this thread that brought an echo reply, in microseconds,
// from the kernel's receive stamp where it is believed (see icmp::roundTripMs); nothing after a call
// that brought none.
std::optional<std::int64_t> IcmpLastRoundTripMicros();

} // namespace platform

namespace platform::testing {
// Lets the echo calls wait again after IcmpAbandonWaits, so that one test process can check both.
// Call only while no echo call runs.
void ResumeAbandonedWaits();
} // namespace platform::testing
