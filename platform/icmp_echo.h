// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stand-ins for the ICMP echo calls the program was written against, over Linux ICMP sockets.
// The handle opens a ping socket (SOCK_DGRAM, IPPROTO_ICMP or IPPROTO_ICMPV6) when the kernel allows it
// for this process, and a raw socket otherwise; IcmpEcho then sends one echo request and blocks
// until the matching answer or the timeout, and returns what it found. IcmpSendEcho and
// Icmp6SendEcho do the same and write it into a reply record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <sys/socket.h>

#include "platform/echo_codes.h"
#include "platform/echo_reply_record.h"

namespace platform {

// What one echo found.
struct EchoResult {
    AddressFamily family = AddressFamily::Ipv4;
    std::uint32_t status = ip_status::GeneralFailure;
    bool echoReply = false; // our echo came back, carrying exactly the payload we sent
    // The time from the send to the echo reply or to the error report; nothing when neither came.
    std::optional<std::int64_t> roundTripMicros;
    std::optional<std::uint8_t> ttl; // the TTL or hop limit of the answer, where the kernel gave it
    // The host that answered or reported the error; nothing when neither came or none was named.
    std::optional<sockaddr_storage> responder;
};

// Opens an echo handle of either family, saying why when it cannot.
EchoOpening IcmpOpen(AddressFamily family);

// Sends one echo request with payload and no IP options, and waits at most timeoutMs for its answer:
// an echo reply, an ICMP error about the request, or nothing (ReqTimedOut). A handle that is not open,
// or is of the other family, gets GeneralFailure; so does every call once the waits are abandoned.
// The IPv6 destination's scope id picks the interface of a link-local address.
EchoResult IcmpEcho(IcmpHandle handle, std::uint32_t destination, std::span<const std::uint8_t> payload,
                    std::uint32_t timeoutMs);
EchoResult IcmpEcho(IcmpHandle handle, const sockaddr_in6& destination, std::span<const std::uint8_t> payload,
                    std::uint32_t timeoutMs);

// The echo of IcmpEcho in steps, for a caller that waits in an event loop of its own instead of in a
// blocking call: the constructor sends the request, or finds that it cannot go and has its result at
// once; then readable() takes what came each time descriptor() is readable, and expire() ends the
// wait once deadlineNs() (CLOCK_MONOTONIC) has passed. The statuses, the matching of answers by
// identifier and sequence, and the round-trip time from the kernel's receive stamp are IcmpEcho's.
// The handle's socket is this echo's until the result is in; a socket busy with another echo gets
// GeneralFailure at once instead of a wait.
class PendingEcho {
public:
    PendingEcho(IcmpHandle handle, std::uint32_t destination, std::span<const std::uint8_t> payload,
                std::uint32_t timeoutMs);
    PendingEcho(IcmpHandle handle, const sockaddr_in6& destination, std::span<const std::uint8_t> payload,
                std::uint32_t timeoutMs);
    ~PendingEcho();
    PendingEcho(const PendingEcho&) = delete;
    PendingEcho& operator=(const PendingEcho&) = delete;

    // Nothing while the answer is awaited.
    const std::optional<EchoResult>& result() const;
    // The socket to watch for readability while the answer is awaited; -1 once the result is in.
    int descriptor() const;
    std::int64_t deadlineNs() const;
    void readable();
    // The deadline has passed: ReqTimedOut, unless the result is in already.
    void expire();

private:
    struct Steps;
    std::unique_ptr<Steps> steps_;
};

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

// Which socket an open handle stands on.
IcmpSocketKind IcmpHandleKind(IcmpHandle handle);

// For a program that is ending while an echo may be in flight: every echo call waiting in any thread
// ends at once, and every later one returns at once without sending. They report GeneralFailure (in
// Status alone, for the calls with a record). Cannot be undone. Safe from any thread.
void IcmpAbandonWaits();

} // namespace platform

namespace platform::testing {
// Lets the echo calls wait again after IcmpAbandonWaits, so that one test process can check both.
// Call only while no echo call runs.
void ResumeAbandonedWaits();
} // namespace platform::testing
