#pragma once
// Whatever the resolver does (a name server that never answers over UDP, a truncated answer and a
// TCP connection that stalls, an NSS source that hangs), a probe gets its lookup's answer or "not
// found" within LookupBoundMs. Each lookup runs on a thread of its own; one that overruns is
// abandoned, not waited for, and nudged to give up, so abandoned lookups cannot pile up.
#include <QString>
#include <functional>

namespace net {

inline constexpr int LookupBoundMs = 3000;
// Abandoned lookups that may still run at once. A lookup asked for while that many are still
// running is "not found" at once, so a resolver that hangs for hours costs this many threads.
inline constexpr int MaxStragglers = 4;

// Runs lookup on a thread of its own and returns its answer, or the empty text when it has not
// answered within LookupBoundMs, when MaxStragglers lookups are still running, or once the
// program is ending. lookup must be safe to run on any thread and beside another lookup.
QString boundedLookup(std::function<QString()> lookup);

// The program is ending: every lookup being waited for ends at once with the empty text, and
// later ones return it at once without looking anything up.
void abandonLookups();

// Lookup threads that have not finished yet, abandoned ones included.
int runningLookups();

} // namespace net
