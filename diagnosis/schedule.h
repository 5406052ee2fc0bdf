// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When to find where the break is, from the alerts' up/down state: when it turns down, again every
// minute while it stays down, and once when it is up (at recovery, and at the first up state of a
// session) to learn the healthy path. Nothing else while the host is up. Pure: the caller gives the
// time, from its own clock.
#include <cstdint>
#include <optional>

namespace diagnosis {

class Schedule {
public:
    static constexpr std::int64_t RepeatMs = 60'000; // while down

    enum class Reason {
        WentDown,    // the state turned down, or a session's first state is down
        StillDown,   // a minute after the last diagnosis, still down
        Recovered,   // the state turned up: learn the path
        FirstOnline, // a session's first state is up: learn the path
    };
    struct Due {
        Reason reason;
        bool learnOnly; // the host is up: learn the path, name no break
    };

    // A session's first state is seen afresh; nothing is due before it.
    void sessionStarted();
    void sessionStopped();
    // The state after a probe; what is due now, if anything.
    std::optional<Due> stateSeen(bool down, std::int64_t nowMs);
    // The clock came round (the caller's timer, armed for nextDueMs()).
    std::optional<Due> tick(std::int64_t nowMs);
    // When tick() will have something, if it ever will while nothing changes.
    std::optional<std::int64_t> nextDueMs() const;

private:
    std::optional<Due> ask(Reason reason, std::int64_t nowMs);

    bool running_ = false;
    std::optional<bool> down_; // the state last seen in this session
    std::int64_t lastAskedMs_ = 0;
};

} // namespace diagnosis
