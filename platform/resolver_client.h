// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Name lookups that can be given up. The C library's lookups cannot be cancelled: a name server
// that takes a TCP connection and never answers, or an NSS source that hangs, keeps the calling
// thread for good. So they run in our resolver helper, a process of ours that does one request at a
// time; a lookup given up is given up by killing its helper (and its process group) with SIGKILL,
// which takes whatever it waited in along, and the next lookup starts a fresh one. A helper whose
// lookup ended is kept for the next lookup, also when its caller went on before every answer had
// come: the next request ends that one. Safe from any number of threads at once: each lookup has a
// helper of its own.
//
// The helper is found, in this order: at $TARVOK_RESOLVER when that is set (the build tree's tests,
// ignored for a program run with raised privileges), next to the program's own executable (the
// build tree), in the libexec folder beside the program's bin folder (an installed or unpacked
// package, wherever its prefix), and where `cmake --install` puts it (TARVOK_RESOLVER_INSTALLED).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <sys/types.h>
#include <vector>

#include "platform/resolver_wire.h"

namespace platform {

using ResolverAnswer = resolver_wire::Answer;

class ResolverLookup {
public:
    // Hands the request (a tag and its payload, platform/resolver_wire.h) to a helper. When none can
    // be started the lookup simply has no answers; the first such failure of a run says why on
    // stderr, in one line.
    ResolverLookup(std::uint8_t request, std::span<const std::uint8_t> payload);
    // The helper waits for the next lookup, also when answers the caller has no more use for are
    // still to come (the next request makes it drop them). One that failed, died, sent what no
    // helper sends, or was given up is killed and reaped, with every process it started; so is one
    // that still waits in too many lookups of earlier requests.
    ~ResolverLookup();
    ResolverLookup(const ResolverLookup&) = delete;
    ResolverLookup& operator=(const ResolverLookup&) = delete;

    // The next answer, decoded; nothing once every answer has come, at the deadline (whatever the
    // helper still sends), when the helper failed, died or sent what no helper sends, or once the
    // program is ending.
    std::optional<ResolverAnswer> next(std::chrono::steady_clock::time_point deadline);

    struct Helper; // a helper process and our end of the socket to it

private:
    std::unique_ptr<Helper> helper_;
};

// For a program that is ending: every lookup waiting in any thread ends at once, and every later one
// ends without asking anyone. Cannot be undone. Safe from any thread.
void AbandonResolverWaits();
bool ResolverWaitsAbandoned();

} // namespace platform

namespace platform::testing {
// Lets lookups wait again after AbandonResolverWaits. Call only while no lookup runs.
void ResumeAbandonedLookups();
// Process ids of the helpers kept for the next lookups.
std::vector<pid_t> IdleResolverHelpers();
// Kills and reaps the kept helpers, so that the next lookups start fresh ones.
void DropIdleResolverHelpers();
// How many helpers this process has started.
unsigned ResolverHelpersStarted();
} // namespace platform::testing
