// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clock for one ui::AlignedTimer that moves only when the test moves it, so that a test of the
// timer's schedule depends on no real timing.
#include <algorithm>
#include <optional>

#include "ui/aligned_timer.h"

class ManualTickClock : public ui::TickClock {
public:
    qint64 now() const override { return now_; }
    void wakeIn(qint64 ms) override { wakeAt_ = now_ + std::max<qint64>(ms, 0); }
    void cancel() override { wakeAt_.reset(); }

    // The event loop runs free for ms: each wake-up that falls due meanwhile comes at its moment,
    // or at once if a handler held the thread past it.
    void run(qint64 ms) {
        const qint64 end = now_ + ms;
        while (wakeAt_ && *wakeAt_ <= end) {
            now_ = std::max(now_, *wakeAt_);
            wakeAt_.reset();
            emit wake();
        }
        now_ = std::max(now_, end);
    }
    // The thread is held for ms, as by a probe waiting for its echo: time passes, nothing fires.
    void block(qint64 ms) { now_ += ms; }

private:
    qint64 now_ = 1000; // not zero, so that a timer measuring from zero instead of its start shows
    std::optional<qint64> wakeAt_;
};
