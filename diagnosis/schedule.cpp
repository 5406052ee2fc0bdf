// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnosis/schedule.h"

namespace diagnosis {

// Turns the up/down states and clock ticks of a session into diagnoses that are due. Each of them
// passes through ask(), which stamps its time, and that stamp alone decides when the next repeat
// comes while the host stays down. Outside a session nothing is due, and a session's first state
// counts as a change.
void Schedule::sessionStarted() {
    running_ = true;
    down_.reset();
}

void Schedule::sessionStopped() {
    running_ = false;
    down_.reset();
}

std::optional<Schedule::Due> Schedule::ask(Reason reason, std::int64_t nowMs) {
    lastAskedMs_ = nowMs;
    return Due{reason, reason == Reason::Recovered || reason == Reason::FirstOnline};
}

std::optional<Schedule::Due> Schedule::stateSeen(bool down, std::int64_t nowMs) {
    if (!running_)
        return std::nullopt;
    if (!down_) {
        down_ = down;
        return ask(down ? Reason::WentDown : Reason::FirstOnline, nowMs);
    }
    if (down != *down_) {
        down_ = down;
        return ask(down ? Reason::WentDown : Reason::Recovered, nowMs);
    }
    // A probe may come before the timer does; the minute counts from the last diagnosis either way.
    return tick(nowMs);
}

std::optional<Schedule::Due> Schedule::tick(std::int64_t nowMs) {
    const std::optional<std::int64_t> due = nextDueMs();
    if (!due || nowMs < *due)
        return std::nullopt;
    return ask(Reason::StillDown, nowMs);
}

std::optional<std::int64_t> Schedule::nextDueMs() const {
    // An empty down_ does not equal true either, so nothing is due before the first state.
    if (!running_ || down_ != true)
        return std::nullopt;
    return lastAskedMs_ + RepeatMs;
}

} // namespace diagnosis
