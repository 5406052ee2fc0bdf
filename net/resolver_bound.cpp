#include "net/resolver_bound.h"

#include "net/bounded_lookup.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>

namespace net {
namespace {

// glibc waits whole seconds for a name server, at least one per server and attempt; with one
// attempt each timed-out query costs one second for every server it was sent to.
constexpr int SecondsPerServer = 1;
// Whole seconds of waiting that stay below the bound, with room for the work around them.
constexpr int WaitSeconds = (LookupBoundMs - 1) / 1000;

// The resolver stops searching at the first query that times out, so a lookup that uses the
// search list can time out twice (the name as given, and one search domain, in either order);
// one that does not use it only once. The address lookup is a single query.
int queriesThatMayTimeOut(const char* name) {
    if (name == nullptr || _res.dnsrch[0] == nullptr)
        return 1;
    const std::size_t length = std::strlen(name);
    const bool trailingDot = length > 0 && name[length - 1] == '.';
    const bool dotted = std::strchr(name, '.') != nullptr;
    if (trailingDot)
        return 1;
    const unsigned long searchOption = dotted ? RES_DNSRCH : RES_DEFNAMES;
    return (_res.options & searchOption) != 0 ? 2 : 1;
}

// waitMs: how much of the bound the lookup may spend waiting; atLeastOneServer keeps one name
// server even when no whole wait fits.
void bound(const char* forwardName, long long waitMs, bool atLeastOneServer) {
    // Read resolv.conf afresh: the network may have changed since the last probe.
    res_init();
    _res.retrans = SecondsPerServer;
    _res.retry = 1;
    // Without this the lookup may swap our settings for its cached copy of resolv.conf, with the
    // default timeouts, whenever it takes them for an unchanged configuration. res_init above
    // already reloads before every lookup.
    _res.options |= RES_NORELOAD;
    const int waitSeconds = static_cast<int>(std::max(0LL, waitMs) / 1000);
    int servers = waitSeconds / (SecondsPerServer * queriesThatMayTimeOut(forwardName));
    if (atLeastOneServer)
        servers = std::max(1, servers);
    // With no server at all the query fails at once (the resolver has nobody to ask).
    if (_res.nscount > servers)
        _res.nscount = servers;
}

} // namespace

void boundForwardLookup(const char* name) {
    bound(name == nullptr ? "" : name, WaitSeconds * 1000LL, true);
}

void boundFollowUpLookup(const char* name, long long elapsedMs) {
    bound(name == nullptr ? "" : name, (WaitSeconds * 1000LL) - elapsedMs, false);
}

void boundReverseLookup() {
    bound(nullptr, WaitSeconds * 1000LL, true);
}

} // namespace net
