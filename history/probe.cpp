// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/probe.h"

namespace history {

// Copies a probe's outcome into the history's record, and narrows such a record to the compact
// sample.
Probe probeOf(const monitor::ProbeOutcome& outcome) {
    return Probe{outcome.startedUtcMs, outcome.host,   outcome.address,
                 outcome.verdict,      outcome.status, outcome.rttMicros};
}

Sample sampleOf(const Probe& probe) {
    // A missing round trip becomes -1, so a reply of 0 µs still counts as a reply.
    return Sample{probe.timeMs, probe.status,
                  probe.rttMicros ? static_cast<std::int32_t>(*probe.rttMicros) : Sample::NoReply,
                  probe.verdict};
}

} // namespace history
