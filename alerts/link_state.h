// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's state as the alerts see it: up (ONLINE) or down (OFFLINE or NO DNS), with thresholds
// against a flapping host. A verdict that differs from the state only counts once enough of its
// kind came in a row; the state then begins at the first probe of that run, so that a threshold
// never shortens how long the previous state lasted.
#include <cstdint>
#include <optional>

#include "monitor/seams.h"

namespace alerts {

enum class LinkState { Up, Down };

LinkState stateOf(monitor::Verdict verdict);

struct Thresholds {
    static constexpr int Min = 1;
    static constexpr int Max = 10;
    int downAfter = 1; // non-ONLINE probes in a row that make the state down
    int upAfter = 1;   // ONLINE probes in a row that make the state up
};

// A change of state, with the probe that completed it.
struct StateChange {
    LinkState state = LinkState::Up;
    std::int64_t sinceUtcMs = 0;         // the first probe of the run that brought the new state
    std::int64_t previousSinceUtcMs = 0; // when the previous state began
    monitor::ProbeOutcome outcome;       // the probe that made the change

    std::int64_t previousForMs() const { return sinceUtcMs - previousSinceUtcMs; }
};

class LinkStateTracker {
public:
    void setThresholds(Thresholds thresholds) { thresholds_ = thresholds; }
    // A new session: its first verdict sets the state without a change.
    void reset();
    // The state after this probe; a change when this probe completed one.
    std::optional<StateChange> feed(const monitor::ProbeOutcome& outcome);

    std::optional<LinkState> state() const { return state_; }
    std::int64_t sinceUtcMs() const { return sinceUtcMs_; }

private:
    Thresholds thresholds_;
    std::optional<LinkState> state_;
    std::int64_t sinceUtcMs_ = 0;
    LinkState runState_ = LinkState::Up; // the latest probes, all of one kind
    std::int64_t runStartUtcMs_ = 0;
    int runLength_ = 0;
};

} // namespace alerts
