// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/icmp_echo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <sys/socket.h>

#include "platform/echo_family.h"
#include "platform/echo_receive.h"
#include "platform/echo_socket.h"
#include "platform/icmp_packet.h"

namespace platform {

namespace {

// When the request left, on both clocks: the monotonic one for the deadline, the wall clock to set
// against the kernel's receive stamp, which is CLOCK_REALTIME (man 7 socket, SO_TIMESTAMPNS).
struct Timing {
    std::int64_t sentMonotonicNs = echo::clockNs(CLOCK_MONOTONIC);
    std::int64_t sentRealtimeNs = echo::clockNs(CLOCK_REALTIME);

    std::int64_t deadlineNs(std::uint32_t timeoutMs) const {
        return sentMonotonicNs + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    }
    std::int64_t roundTripNs(std::optional<std::int64_t> kernelRealtimeNs) const {
        std::optional<std::int64_t> realtimeNs;
        if (kernelRealtimeNs)
            realtimeNs = *kernelRealtimeNs - sentRealtimeNs;
        return icmp::roundTripNs(realtimeNs, echo::clockNs(CLOCK_MONOTONIC) - sentMonotonicNs);
    }
};

// The status of a call refused before any socket is touched, in the order the checks are made.
std::optional<std::uint32_t> refusalBeforeSending(std::uint32_t replySize, std::uint16_t requestSize,
                                                  const void* requestOptions, const void* requestData) {
    if (echo::abandoned())
        return ip_status::GeneralFailure;
    if (replySize < echo_reply_layout::HeadSize + requestSize)
        return ip_status::BufTooSmall;
    if (requestOptions != nullptr)
        return ip_status::BadOption;
    if (requestData == nullptr && requestSize != 0)
        return ip_status::BadReq;
    return std::nullopt;
}

std::uint32_t statusForSendError(int error) {
    switch (error) {
    case ENETUNREACH:
        return ip_status::DestNetUnreachable;
    case EHOSTUNREACH:
        return ip_status::DestHostUnreachable;
    default:
        return ip_status::GeneralFailure;
    }
}

// The status of a send that failed; nothing once the request is on its way.
std::optional<std::uint32_t> sendRequest(echo::EchoSocket& socket, const std::vector<std::uint8_t>& packet,
                                         const sockaddr_storage& target, socklen_t targetLength) {
    ssize_t sent = -1;
    do {
        sent = ::sendto(socket.fd.get(), packet.data(), packet.size(), 0,
                        reinterpret_cast<const sockaddr*>(&target), targetLength);
    } while (sent < 0 && errno == EINTR);
    // See EchoFamily::rawSendDropWaits: an IPv6 request that our own firewall stopped is waited for.
    const bool stoppedOnItsWayOut =
        sent < 0 && errno == EPERM && socket.kind == IcmpSocketKind::Raw && socket.family.rawSendDropWaits;
    if (sent < 0 && !stoppedOnItsWayOut)
        return statusForSendError(errno);
    if (!socket.identifier) {
        // The kernel chose the identifier of an unbound ping socket on this send.
        socket.identifier = echo::boundIdentifier(socket.fd.get());
    }
    return std::nullopt;
}

// The typed result of the answer the wait found.
EchoResult resultOf(const echo::EchoFamily& family, const echo::Answer& answer, const Timing& timing) {
    const icmp::EchoOutcome& outcome = answer.outcome;
    EchoResult result;
    result.family = family.id;
    result.status = outcome.status;
    result.echoReply = outcome.kind == icmp::OutcomeKind::EchoReply;
    result.roundTripMicros = timing.roundTripNs(answer.kernelRealtimeNs) / 1000;
    result.ttl = outcome.ttl;
    result.responder = answer.responder;
    return result;
}

// Whether an echo whose socket is busy with another waits for it (the blocking echo, whose callers
// take turns) or fails at once (an echo awaited through the event loop, which must never block).
enum class WhenBusy { Wait, Fail };

// One echo from its send to its result: the socket and its lock, what was sent (the wait reads the
// sent echo and the payload by reference) and the wait itself. The blocking echo and the pending
// one take the same steps; only their waits differ.
struct EchoSteps {
    explicit EchoSteps(const echo::EchoFamily& family) : family(family) { failed.family = family.id; }

    const echo::EchoFamily& family;
    EchoResult failed; // GeneralFailure: no socket, a failed wait, an abandoned echo
    std::shared_ptr<echo::EchoSocket> socket;
    std::unique_lock<std::mutex> busy;
    std::vector<std::uint8_t> payload;
    echo::SentEcho sent;
    Timing timing;
    std::int64_t deadlineNs = 0;
    std::optional<echo::EchoWait> wait;
    std::optional<EchoResult> result;

    // Finds the socket, builds the request and sends it; then either the wait is set up or the
    // result is in.
    void send(IcmpHandle handle, const sockaddr_storage& target, socklen_t targetLength,
              std::span<const std::uint8_t> data, std::uint32_t timeoutMs, WhenBusy whenBusy) {
        if (echo::abandoned())
            return finish(failed);
        socket = echo::findSocket(handle);
        if (!socket || &socket->family != &family)
            return finish(failed);
        if (whenBusy == WhenBusy::Wait)
            busy = std::unique_lock(socket->busy);
        else if (busy = std::unique_lock(socket->busy, std::try_to_lock); !busy.owns_lock())
            return finish(failed);
        // Another call may have held the socket until the abandon.
        if (echo::abandoned())
            return finish(failed);
        payload.assign(data.begin(), data.end());
        sent.destination = target;
        sent.sequence = echo::nextSequence();
        sent.payload = payload;
        const std::vector<std::uint8_t> packet =
            family.buildRequest(socket->identifier.value_or(0), sent.sequence, sent.payload);

        echo::discardPendingErrors(*socket);
        timing = Timing{};
        deadlineNs = timing.deadlineNs(timeoutMs);
        if (const auto refused = sendRequest(*socket, packet, target, targetLength)) {
            EchoResult result = failed;
            result.status = *refused;
            return finish(result);
        }
        sent.identifier = socket->identifier.value_or(0);
        sent.checkIdentifier = socket->identifier.has_value();
        wait.emplace(*socket, sent);
    }

    // How the wait ended, as a result.
    void finish(echo::WaitEnd end) {
        switch (end) {
        case echo::WaitEnd::Failed:
            return finish(failed);
        case echo::WaitEnd::TimedOut: {
            EchoResult timedOut = failed;
            timedOut.status = ip_status::ReqTimedOut;
            return finish(timedOut);
        }
        case echo::WaitEnd::Answered:
            return finish(resultOf(family, wait->answer(), timing));
        }
    }

    void finish(const EchoResult& found) {
        result = found;
        wait.reset();
        if (busy.owns_lock())
            busy.unlock();
    }
};

// One echo of either family, waited for here.
EchoResult sendEcho(const echo::EchoFamily& family, IcmpHandle handle, const sockaddr_storage& target,
                    socklen_t targetLength, std::span<const std::uint8_t> payload, std::uint32_t timeoutMs) {
    EchoSteps steps(family);
    steps.send(handle, target, targetLength, payload, timeoutMs, WhenBusy::Wait);
    if (!steps.result)
        steps.finish(steps.wait->until(steps.deadlineNs));
    return *steps.result;
}

// The record's form of a result: Status always; for an answer the sender (where the family has room
// for it) and the time in ms; for an echo reply the payload behind the head, which is the one we sent.
// Every other field stays as the caller set it. Returns the number of echo replies.
std::uint32_t recordResult(std::span<std::uint8_t> record, const echo::EchoFamily& family,
                           const EchoResult& result, std::span<const std::uint8_t> payload) {
    if (!result.roundTripMicros) {
        writeReplyStatus(record, result.status);
        return 0;
    }
    EchoReplyHead head = readReplyHead(record);
    if (family.recordsSender) {
        const bool named = result.responder && result.responder->ss_family == AF_INET;
        head.address = named ? reinterpret_cast<const sockaddr_in&>(*result.responder).sin_addr.s_addr : 0;
    }
    head.status = result.status;
    head.roundTripTime = static_cast<std::uint32_t>(*result.roundTripMicros / 1000);
    if (!result.echoReply) {
        writeReplyHead(record, head);
        return 0;
    }
    head.dataSize = static_cast<std::uint16_t>(payload.size());
    head.data = static_cast<std::uint32_t>(echo_reply_layout::HeadSize);
    head.ttl = result.ttl.value_or(0);
    writeReplyHead(record, head);
    const std::span<std::uint8_t> data = replyData(record);
    std::ranges::copy(payload, data.begin());
    std::ranges::fill(data.subspan(payload.size()), 0);
    return 1;
}

// The record-filling form of one echo: the arguments checked in their order, then the echo.
std::uint32_t sendEchoIntoRecord(const echo::EchoFamily& family, IcmpHandle handle,
                                 const sockaddr_storage& target, socklen_t targetLength,
                                 const void* requestData, std::uint16_t requestSize,
                                 const void* requestOptions, void* replyBuffer, std::uint32_t replySize,
                                 std::uint32_t timeoutMs) {
    if (replyBuffer == nullptr)
        return 0;
    const std::span<std::uint8_t> record(static_cast<std::uint8_t*>(replyBuffer), replySize);
    if (const auto refused = refusalBeforeSending(replySize, requestSize, requestOptions, requestData)) {
        writeReplyStatus(record, *refused);
        return 0;
    }
    const auto payload =
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(requestData), requestSize);
    const EchoResult result = sendEcho(family, handle, target, targetLength, payload, timeoutMs);
    return recordResult(record, family, result, payload);
}

sockaddr_storage targetOf(std::uint32_t destination) {
    sockaddr_storage target{};
    auto& target4 = reinterpret_cast<sockaddr_in&>(target);
    target4.sin_family = AF_INET;
    target4.sin_addr.s_addr = destination;
    return target;
}

sockaddr_storage targetOf(const sockaddr_in6& destination) {
    sockaddr_storage target{};
    auto& target6 = reinterpret_cast<sockaddr_in6&>(target);
    target6 = destination;
    target6.sin6_family = AF_INET6;
    // The port of an ICMPv6 socket's destination must be 0 (or the protocol) or sendto refuses it
    // (rawv6_sendmsg, net/ipv6/raw.c).
    target6.sin6_port = 0;
    return target;
}

} // namespace

// A pending echo's steps are the blocking echo's, with its wait left to the caller's event loop.
struct PendingEcho::Steps : EchoSteps {
    using EchoSteps::EchoSteps;
};

PendingEcho::PendingEcho(IcmpHandle handle, std::uint32_t destination, std::span<const std::uint8_t> payload,
                         std::uint32_t timeoutMs)
    : steps_(std::make_unique<Steps>(echo::Ipv4)) {
    steps_->send(handle, targetOf(destination), sizeof(sockaddr_in), payload, timeoutMs, WhenBusy::Fail);
}

PendingEcho::PendingEcho(IcmpHandle handle, const sockaddr_in6& destination,
                         std::span<const std::uint8_t> payload, std::uint32_t timeoutMs)
    : steps_(std::make_unique<Steps>(echo::Ipv6)) {
    steps_->send(handle, targetOf(destination), sizeof(sockaddr_in6), payload, timeoutMs, WhenBusy::Fail);
}

PendingEcho::~PendingEcho() = default;

const std::optional<EchoResult>& PendingEcho::result() const {
    return steps_->result;
}

int PendingEcho::descriptor() const {
    return steps_->result ? -1 : steps_->socket->fd.get();
}

std::int64_t PendingEcho::deadlineNs() const {
    return steps_->deadlineNs;
}

void PendingEcho::readable() {
    Steps& steps = *steps_;
    if (steps.result)
        return;
    const std::optional<echo::WaitEnd> end = steps.wait->readWhatCame();
    if (!end) // nothing of ours yet: the deadline says when the wait is over
        return;
    steps.finish(*end);
}

void PendingEcho::expire() {
    Steps& steps = *steps_;
    if (!steps.result)
        steps.finish(echo::WaitEnd::TimedOut);
}

EchoOpening IcmpOpen(AddressFamily family) {
    return echo::openEchoSocket(family == AddressFamily::Ipv6 ? echo::Ipv6 : echo::Ipv4);
}

IcmpHandle IcmpCreateFile() {
    return IcmpOpen(AddressFamily::Ipv4).handle;
}

IcmpHandle Icmp6CreateFile() {
    return IcmpOpen(AddressFamily::Ipv6).handle;
}

bool IcmpCloseHandle(IcmpHandle handle) {
    return echo::closeEchoSocket(handle);
}

IcmpSocketKind IcmpHandleKind(IcmpHandle handle) {
    const auto socket = echo::findSocket(handle);
    return socket ? socket->kind : IcmpSocketKind::None;
}

EchoResult IcmpEcho(IcmpHandle handle, std::uint32_t destination, std::span<const std::uint8_t> payload,
                    std::uint32_t timeoutMs) {
    return sendEcho(echo::Ipv4, handle, targetOf(destination), sizeof(sockaddr_in), payload, timeoutMs);
}

EchoResult IcmpEcho(IcmpHandle handle, const sockaddr_in6& destination, std::span<const std::uint8_t> payload,
                    std::uint32_t timeoutMs) {
    return sendEcho(echo::Ipv6, handle, targetOf(destination), sizeof(sockaddr_in6), payload, timeoutMs);
}

std::uint32_t IcmpSendEcho(IcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const void* requestOptions, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs) {
    return sendEchoIntoRecord(echo::Ipv4, handle, targetOf(destination), sizeof(sockaddr_in), requestData,
                              requestSize, requestOptions, replyBuffer, replySize, timeoutMs);
}

std::uint32_t Icmp6SendEcho(IcmpHandle handle, const sockaddr_in6& destination, const void* requestData,
                            std::uint16_t requestSize, const void* requestOptions, void* replyBuffer,
                            std::uint32_t replySize, std::uint32_t timeoutMs) {
    return sendEchoIntoRecord(echo::Ipv6, handle, targetOf(destination), sizeof(sockaddr_in6), requestData,
                              requestSize, requestOptions, replyBuffer, replySize, timeoutMs);
}

void IcmpAbandonWaits() {
    echo::raiseAbandon();
}

} // namespace platform

namespace platform::testing {

void ResumeAbandonedWaits() {
    echo::lowerAbandon();
}

} // namespace platform::testing
