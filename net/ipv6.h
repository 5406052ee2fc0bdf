// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IPv6 beside IPv4: which host texts are IPv6 addresses. Safe to call from several threads at once.
#include <QString>
#include <netinet/in.h>
#include <optional>

namespace net {

// An IPv6 address as a user types it: "::1", "2001:db8::1", "fe80::1%lo" with its zone (the name or
// number of an interface of this machine; RFC 4007 section 11), or any of these in brackets
// ("[::1]"). Nothing else: no blanks, no port, no IPv4 text, no zone that names no interface.
std::optional<sockaddr_in6> ParseIpv6Literal(const char* text);
std::optional<sockaddr_in6> ParseIpv6Literal(const QString& text);
// Whether the host text is written as an IPv6 address, and so goes the address path: what
// ParseIpv6Literal reads, and also such an address with a zone it refuses, which then shows as a
// bad address rather than as a name that was not found.
bool IsIpv6Literal(const QString& host);

} // namespace net
