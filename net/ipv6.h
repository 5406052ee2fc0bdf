#pragma once
// IPv6 beside IPv4: which host texts are IPv6 addresses. Safe to call from several threads at once.
#include <QString>
#include <netinet/in.h>
#include <optional>

namespace net {

// An IPv6 address as a user types it: "::1", "2001:db8::1", "fe80::1%lo" with its zone (an
// interface name of this machine or its number), or any of these in brackets ("[::1]"). Nothing
// else: no blanks, no port, no IPv4 text.
std::optional<sockaddr_in6> ParseIpv6Literal(const char* text);
std::optional<sockaddr_in6> ParseIpv6Literal(const QString& text);
// Whether the host text goes the address path as an IPv6 address.
bool IsIpv6Literal(const QString& host);

} // namespace net
