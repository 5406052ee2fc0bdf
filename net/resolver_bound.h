#pragma once
// A probe blocks the window while it looks a host up. The system resolver's own defaults
// (5 s a query, two attempts, every name server, and the search list on top) would freeze it for
// half a minute and more when a name server never answers, so each lookup is set up beforehand to
// give up within LookupBoundMs. Answers from the hosts file never wait for any of this.
namespace net {

inline constexpr int LookupBoundMs = 3000;

// Call right before gethostbyname(name); name is the text the library will be handed.
void boundForwardLookup(const char* name);
// Call right before a second forward lookup of the same name (its IPv6 addresses after it had no
// IPv4 one), elapsedMs after the first began: the two together stay within the bound, so the
// second may get no name server at all, and then only the hosts file can answer it.
void boundFollowUpLookup(const char* name, long long elapsedMs);
// Call right before gethostbyaddr for an IPv4 address.
void boundReverseLookup();

} // namespace net
