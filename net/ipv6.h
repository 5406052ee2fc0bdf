#pragma once
// IPv6 beside the IPv4 lookups and echo: which host texts are IPv6 addresses, and the lookups for
// names that have IPv6 addresses only. Everything here is safe to call from several threads at once.
#include <QString>
#include <chrono>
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

// The first IPv6 address of the name in the resolver's order (hosts file order, then the name
// server's), in its compressed form ("2001:db8::5"); empty when the name has none. name is the
// text in the locale's encoding. This follows the name's IPv4 lookup, begun at firstLookupStarted,
// and waits only for what the bound on lookups leaves after it.
QString ResolveIpv6Name(const char* name, std::chrono::steady_clock::time_point firstLookupStarted);
// The official name of the host at the address, empty when none is found or when it is 256 bytes
// or longer, as for an IPv4 address.
QString ResolveIpv6Address(const sockaddr_in6& address);

} // namespace net
