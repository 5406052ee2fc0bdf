// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asking the configured name servers ourselves, to tell why a name does not resolve: the servers the
// C library would ask (res_ninit reads them from resolv.conf), and one plain DNS query over UDP of
// our own to each (RFC 1035 section 4), for the name's A and AAAA records, all within a bound.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class NameServerVerdict {
    NoServer,  // no name server is configured
    NoAnswer,  // no configured server answered within the bound
    NxDomain,  // a server says there is no such name (RCODE 3)
    ServFail,  // a server fails (RCODE 2)
    Refused,   // a server refuses to answer (RCODE 5)
    NoAddress, // the name exists but has neither an A nor an AAAA record
    Answers,   // the name has an address: the server is fine now
    BadName,   // the text cannot be carried in a query
};

struct NameServerResult {
    NameServerVerdict verdict = NameServerVerdict::NoServer;
    std::string server; // the server the verdict is about; the first configured one for NoAnswer
};

// The configured servers' addresses, in the order of resolv.conf.
std::vector<std::string> ConfiguredNameServers();

// Queries every server in servers (ConfiguredNameServers() when empty is not wanted: pass it) for
// name (ASCII, as DNS carries it) and waits at most boundMs in all.
NameServerResult ProbeNameServers(const std::string& name, const std::vector<std::string>& servers,
                                  int boundMs);

// The wire form of a recursive query for name (type 1 for A, 28 for AAAA, class IN) with id;
// nothing when a label is empty or longer than 63 bytes, or the name longer than 255.
std::optional<std::vector<std::uint8_t>> buildNameQuery(const std::string& name, std::uint16_t id,
                                                        std::uint16_t type);

// An answer to a query with id: its RCODE and whether it carries answer records; nothing for a
// datagram that is no response to it.
struct NameAnswer {
    int rcode = 0;
    bool hasRecords = false;
};
std::optional<NameAnswer> parseNameAnswer(std::span<const std::uint8_t> bytes, std::uint16_t id);

} // namespace platform
