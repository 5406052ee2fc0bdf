// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/link_state.h"

#include <algorithm>

namespace alerts {

// Counts probes of one kind in a row and flips the state once the count reaches that kind's
// threshold, so a single probe of the other kind starts the count over.
LinkState stateOf(monitor::Verdict verdict) {
    return verdict == monitor::Verdict::Online ? LinkState::Up : LinkState::Down;
}

void LinkStateTracker::reset() {
    state_.reset();
    runLength_ = 0;
}

std::optional<StateChange> LinkStateTracker::feed(const monitor::ProbeOutcome& outcome) {
    const LinkState kind = stateOf(outcome.verdict);
    if (runLength_ > 0 && kind == runState_) {
        ++runLength_;
    } else {
        runState_ = kind;
        runStartUtcMs_ = outcome.startedUtcMs;
        runLength_ = 1;
    }
    if (!state_) {
        state_ = kind;
        sinceUtcMs_ = outcome.startedUtcMs;
        return std::nullopt;
    }
    if (kind == *state_)
        return std::nullopt;
    const int needed = std::clamp(kind == LinkState::Up ? thresholds_.upAfter : thresholds_.downAfter,
                                  Thresholds::Min, Thresholds::Max);
    if (runLength_ < needed)
        return std::nullopt;
    StateChange change{kind, runStartUtcMs_, sinceUtcMs_, outcome};
    state_ = kind;
    // Backdated to the start of the run: with downAfter 3 and failures at 10, 11 and 12 s, the
    // state is down since 10 s, though the probe at 12 s completes the change.
    sinceUtcMs_ = runStartUtcMs_;
    return change;
}

} // namespace alerts
