#include "history/probe.h"

namespace history {

Probe probeOf(const monitor::ProbeOutcome& outcome) {
    return Probe{outcome.startedUtcMs, outcome.host,   outcome.address,
                 outcome.verdict,      outcome.status, outcome.rttMicros};
}

std::optional<monitor::Verdict> verdictFromWord(const QString& word) {
    for (monitor::Verdict v : {monitor::Verdict::Online, monitor::Verdict::Offline, monitor::Verdict::NoDns})
        if (word == monitor::verdictWord(v))
            return v;
    return std::nullopt;
}

} // namespace history
