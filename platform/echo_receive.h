// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting for the answer to one echo: the socket's receive queue and, on a ping socket, its error
// queue, each datagram read with its control messages (kernel stamp, TTL or hop limit, error
// record), until our answer comes, the deadline passes or the waits are abandoned.
#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sys/socket.h>
#include <vector>

#include "platform/echo_family.h"
#include "platform/echo_socket.h"
#include "platform/icmp_packet.h"

namespace platform::echo {

std::int64_t clockNs(clockid_t clock);

struct Answer {
    icmp::EchoOutcome outcome;
    std::optional<std::int64_t> kernelRealtimeNs; // the kernel's receive stamp (CLOCK_REALTIME)
    // Who answered (the reply's sender) or reported (the error's offender); nothing when the kernel
    // named no one.
    std::optional<sockaddr_storage> responder;
};

enum class WaitEnd { Answered, TimedOut, Failed };

// Errors left over from earlier calls must neither end the next wait nor make the next send fail
// with the error they left pending on the socket; call before sending.
void discardPendingErrors(EchoSocket& socket);

class EchoWait {
public:
    EchoWait(EchoSocket& socket, const SentEcho& sent);

    // Waits until deadlineNs (CLOCK_MONOTONIC). Failed: the wait itself failed, or was abandoned.
    WaitEnd until(std::int64_t deadlineNs);
    // Takes what the socket holds without waiting, as until() does each time the socket wakes it,
    // for a caller that waits for the socket in an event loop of its own: Answered once our answer
    // is in, Failed once the waits are abandoned, nothing while the answer is still to come.
    std::optional<WaitEnd> readWhatCame();
    // After Answered. The payload points into this wait's buffer.
    const Answer& answer() const { return *answer_; }

private:
    // errorRaised: the socket reported an error condition (POLLERR), or may have.
    void takeWhatCame(bool errorRaised);
    std::optional<Answer> drainErrorQueue();
    std::optional<Answer> readDatagrams();
    msghdr& prepare(sockaddr_storage* name);

    EchoSocket& socket_;
    const SentEcho& sent_;
    std::optional<Answer> answer_;
    std::vector<std::uint8_t> buffer_;
    alignas(cmsghdr) std::array<std::uint8_t, 512> control_{};
    iovec io_{};
    msghdr message_{};
};

} // namespace platform::echo
