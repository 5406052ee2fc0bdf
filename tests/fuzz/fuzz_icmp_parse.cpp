// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the packet parser: every input goes through the raw and the ping-socket parsers of
// both families and, with its first three bytes as origin, type and code, through both error-queue
// parsers. Beyond not crashing, an outcome must never claim more than the bytes it was given.
#include "platform/icmp_packet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <span>

using namespace platform::icmp;

namespace {

// The seeds answer this request: 127.0.0.1 or ::1, identifier 0x1234, sequence 1, payload "Echo".
constexpr std::uint8_t payload[] = {'E', 'c', 'h', 'o'};
constexpr Ipv6Address loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

EchoRequestKey seedRequest(bool checkIdentifier) {
    EchoRequestKey key;
    key.destination = htonl(INADDR_LOOPBACK);
    key.identifier = 0x1234;
    key.sequence = 1;
    key.checkIdentifier = checkIdentifier;
    key.payload = payload;
    return key;
}

Echo6RequestKey seedRequest6(bool checkIdentifier) {
    Echo6RequestKey key;
    key.destination = loopback6;
    key.identifier = 0x1234;
    key.sequence = 1;
    key.checkIdentifier = checkIdentifier;
    key.payload = payload;
    return key;
}

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

// An echo reply's payload lies inside the parsed bytes and is the one we sent.
void requireEchoedPayload(const EchoOutcome& outcome, std::span<const std::uint8_t> input,
                          std::span<const std::uint8_t> sent) {
    require(outcome.payload.size() == sent.size());
    require(outcome.payload.data() >= input.data() &&
            outcome.payload.data() + outcome.payload.size() <= input.data() + input.size());
    require(std::equal(outcome.payload.begin(), outcome.payload.end(), sent.begin()));
}

void checkOutcome(const EchoOutcome& outcome, std::span<const std::uint8_t> input,
                  const EchoRequestKey& key) {
    switch (outcome.kind) {
    case OutcomeKind::Stray:
        require(outcome.payload.empty());
        break;
    case OutcomeKind::EchoReply:
        require(outcome.status == 0);
        require(outcome.source == key.destination);
        requireEchoedPayload(outcome, input, key.payload);
        break;
    case OutcomeKind::IcmpError:
        require(outcome.status >= 11002 && outcome.status <= 11016);
        require(outcome.payload.empty());
        break;
    }
}

void checkOutcome6(const EchoOutcome& outcome, std::span<const std::uint8_t> input,
                   const Echo6RequestKey& key) {
    require(outcome.source == 0);
    switch (outcome.kind) {
    case OutcomeKind::Stray:
        require(outcome.payload.empty());
        break;
    case OutcomeKind::EchoReply:
        require(outcome.status == 0);
        requireEchoedPayload(outcome, input, key.payload);
        break;
    case OutcomeKind::IcmpError:
        // An ICMPv6 error of a type unknown here is passed on as a general failure.
        require((outcome.status >= 11002 && outcome.status <= 11015) || outcome.status == 11050);
        require(outcome.payload.empty());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)internetChecksum(input);
    for (const bool checkIdentifier : {true, false}) {
        const EchoRequestKey key = seedRequest(checkIdentifier);
        checkOutcome(parseRawDatagram(input, key), input, key);
        checkOutcome(parsePingDatagram(input, key.destination, key), input, key);
        if (size >= 3) {
            sock_extended_err error{};
            error.ee_origin = data[0];
            error.ee_type = data[1];
            error.ee_code = data[2];
            const auto original = input.subspan(3);
            checkOutcome(parseQueuedError(error, original, key.destination, 0, key), original, key);
        }
        const Echo6RequestKey key6 = seedRequest6(checkIdentifier);
        checkOutcome6(parseRaw6Datagram(input, key6.destination, key6), input, key6);
        checkOutcome6(parsePing6Datagram(input, key6.destination, key6), input, key6);
        if (size >= 3) {
            sock_extended_err error{};
            error.ee_origin = data[0];
            error.ee_type = data[1];
            error.ee_code = data[2];
            const auto original = input.subspan(3);
            checkOutcome6(parseQueuedError(error, original, key6.destination, 0, key6), original, key6);
        }
    }
    return 0;
}
