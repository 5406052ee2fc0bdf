// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One round of hop probes to an address: for each TTL (IPv4) or hop limit (IPv6) from 1 up, one ICMP
// echo over the ping socket the probe uses (a raw one where ping sockets are refused) and one UDP
// datagram to an unused port, all sent in parallel a few milliseconds apart and matched by sequence
// number or port. Routers on the way report "time exceeded" with their own address (the error queue's
// SO_EE_OFFENDER, or the raw socket's datagram); the host answers the echo, and "port unreachable"
// to the datagram even when a firewall of its own drops echoes. A round sends no TTL past the one at
// which the host answered, none more than MaxSilentHops past the highest that answered, none past 30,
// and ends within RoundBoundMs.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr int MaxHops = 30;
inline constexpr int RoundBoundMs = 3000;
inline constexpr std::uint16_t FirstUdpPort = 33434; // the TTL-1 datagram's port; one port a TTL
// No TTL is sent more than this far past the highest one answered so far: past a path that stops, or a
// host that answers nothing, the probes would all end at the same silent place.
inline constexpr int MaxSilentHops = 5;

enum class HopReport {
    TimeExceeded,    // a router on the way
    EchoReply,       // the echo reached whoever answered
    PortUnreachable, // the datagram reached its destination, which has no such port
    Unreachable,     // any other "destination unreachable" (no route, prohibited, host unreachable)
};

struct HopAnswer {
    int ttl = 0;      // the TTL the probe carried; 0 for the direct echo to the gateway
    bool udp = false; // the answer is about the datagram, not the echo
    HopReport report = HopReport::TimeExceeded;
    std::string from; // who answered or reported
    std::int64_t roundTripMicros = 0;
};

struct HopRoundRequest {
    std::string address;      // the host, IPv4 or IPv6 text without a zone
    int targetInterface = 0;  // the interface index for a link-local host's scope
    std::string gateway;      // when not empty, also sent one echo of its own, without a TTL limit
    int gatewayInterface = 0; // the interface index for a link-local gateway's scope
    int maxHops = MaxHops;    // at most MaxHops; a router answering at it lets the round go on a TTL
    int echoHops = MaxHops;   // TTLs above it, up to maxHops, get the datagram alone
    int probeWaitMs = 1000;   // how long each probe is waited for
    int boundMs = 2000;       // the whole round, at most RoundBoundMs: the rest is for the names
    int paceMs = 25;          // between one TTL's probes and the next
};

struct HopRoundResult {
    bool echoDenied = false;  // neither a ping socket nor a raw one may be opened: no echoes at all
    bool sendRefused = false; // this machine refused to send a probe (EPERM: its own firewall)
    int echoesSent = 0;
    int datagramsSent = 0;
    int highestTtl = 0;         // the highest TTL sent
    std::vector<int> sentAtTtl; // probes sent with each TTL (index 0: the gateway's own echo)
    std::vector<HopAnswer> answers;
};

// Runs the round on the calling thread; stop, when raised from another thread, ends it at once.
HopRoundResult RunHopRound(const HopRoundRequest& request, const std::atomic<bool>* stop = nullptr);

// What a raw ICMP or ICMPv6 socket's datagram says about one of our echoes (identifier), with the
// sequence number the echo carried; nothing for anything else. An IPv4 datagram starts with its IP
// header, an ICMPv6 one with the ICMPv6 header (RFC 3542 section 3).
struct RawHopReport {
    HopReport report;
    std::uint16_t sequence;
};
std::optional<RawHopReport> parseRawHopDatagram(bool ipv6, std::span<const std::uint8_t> bytes,
                                                std::uint16_t identifier);

} // namespace platform
