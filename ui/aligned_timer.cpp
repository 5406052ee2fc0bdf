// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/aligned_timer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace ui {

namespace {

// Ticks are worked out from the time since switch-on, not from the previous shot, so lateness
// never adds up. setEnabled() sets the origin and arms the clock; its wake() leads to fire(),
// which counts the periods due, emits and arms again.
class SteadyClock : public TickClock {
public:
    SteadyClock() {
        started_.start();
        shot_.setSingleShot(true);
        shot_.setTimerType(Qt::PreciseTimer);
        connect(&shot_, &QTimer::timeout, this, &TickClock::wake);
    }
    qint64 now() const override { return started_.elapsed(); }
    void wakeIn(qint64 ms) override { shot_.start(static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX))); }
    void cancel() override { shot_.stop(); }

private:
    QElapsedTimer started_;
    QTimer shot_;
};

} // namespace

AlignedTimer::AlignedTimer(int intervalMs, bool catchUp, QObject* parent)
    : AlignedTimer(intervalMs, catchUp, *new SteadyClock, parent) {
    // Ownership is taken only here, since the constructor delegated to treats its clock as the
    // caller's.
    ownClock_.reset(&clock_);
}

AlignedTimer::AlignedTimer(int intervalMs, bool catchUp, TickClock& clock, QObject* parent)
    : QObject(parent), intervalMs_(intervalMs), catchUp_(catchUp), clock_(clock) {
    connect(&clock_, &TickClock::wake, this, &AlignedTimer::fire);
}

void AlignedTimer::setEnabled(bool on) {
    ++generation_;
    enabled_ = on;
    clock_.cancel();
    if (!on)
        return;
    origin_ = clock_.now();
    delivered_ = 0;
    arm();
}

void AlignedTimer::arm() {
    // With an interval of 1000, two periods delivered and 2300 ms gone, the wait is 700 ms.
    clock_.wakeIn((delivered_ + 1) * intervalMs_ - (clock_.now() - origin_));
}

void AlignedTimer::fire() {
    const quint64 generation = generation_;
    const qint64 due = (clock_.now() - origin_) / intervalMs_;
    const qint64 ticks = due - delivered_;
    // Stored before the emit, since a handler that restarts the timer sets it to 0. At 3400 ms
    // with an interval of 1000 and one delivered, due is 3 and ticks is 2; a wake that comes early
    // gives 0 and just arms again.
    delivered_ = due;
    if (ticks > 0)
        emit timeout(catchUp_ ? static_cast<int>(std::min<qint64>(ticks, INT_MAX)) : 1);
    // A handler may have switched the timer off, or off and on again with a new origin.
    if (enabled_ && generation == generation_)
        arm();
}

} // namespace ui
