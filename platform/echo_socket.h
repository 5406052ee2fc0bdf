// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sockets behind the echo handles: the descriptor's owner, opening a ping socket or else a raw
// socket of either family, the table from handles to sockets, and the abandon signal that ends
// every wait.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/echo_codes.h"
#include "platform/echo_family.h"
#include "platform/unique_fd.h"

namespace platform::echo {

using platform::UniqueFd;

struct EchoSocket {
    explicit EchoSocket(const EchoFamily& family) : family(family) {}

    const EchoFamily& family;
    UniqueFd fd;
    IcmpSocketKind kind = IcmpSocketKind::None;
    // On a ping socket this is the identifier the kernel puts on the wire, not one we chose.
    std::optional<std::uint16_t> identifier;
    // One wait at a time per socket: two callers would take each other's answers off the queue.
    std::mutex busy;
};

// Opens a ping socket, or a raw socket where ping sockets are refused, and enters it in the table.
EchoOpening openEchoSocket(const EchoFamily& family);
std::shared_ptr<EchoSocket> findSocket(IcmpHandle handle);
// Takes the socket out of the table; false when the handle is not open.
bool closeEchoSocket(IcmpHandle handle);

// The ping socket's port, which is the identifier of its echoes; nothing before the kernel chose one.
std::optional<std::uint16_t> boundIdentifier(int fd);

// A process-wide counter, so that a late reply to an earlier call, on this handle or another one,
// never carries the sequence number of the call that is waiting now.
std::uint16_t nextSequence();

// Raised once by IcmpAbandonWaits: abandoned() stops calls before they send, and the wake descriptor
// stays readable for every wait that polls it, those already sleeping and those yet to come (-1 when
// it could not be made: then only later calls see an abandon).
void raiseAbandon();
void lowerAbandon();
bool abandoned();
int abandonWakeFd();

} // namespace platform::echo
