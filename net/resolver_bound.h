#pragma once
// The system resolver's own defaults (5 s a query, two attempts, every name server, and the search
// list on top) would keep a lookup for half a minute and more when a name server never answers.
// Each lookup is set up beforehand so that the resolver itself usually gives up within the bound of
// net/bounded_lookup.h; that bound holds whatever the resolver does, this only keeps lookups from
// being abandoned. Answers from the hosts file never wait for any of this. The settings are the
// calling thread's own.
namespace net {

// Call right before the forward lookup of name; name is the text the library will be handed.
void boundForwardLookup(const char* name);
// Call right before a second forward lookup of the same name (its IPv6 addresses after it had no
// IPv4 one), elapsedMs after the first began: the two together stay within the bound, so the
// second may get no name server at all, and then only the hosts file can answer it.
void boundFollowUpLookup(const char* name, long long elapsedMs);
// Call right before the reverse lookup of an IPv4 address.
void boundReverseLookup();

} // namespace net
