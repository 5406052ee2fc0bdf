#include "ui/aligned_timer.h"

#include <algorithm>
#include <climits>

namespace ui {

AlignedTimer::AlignedTimer(int intervalMs, bool catchUp, QObject* parent)
    : QObject(parent), intervalMs_(intervalMs), catchUp_(catchUp) {
    shot_.setSingleShot(true);
    shot_.setTimerType(Qt::PreciseTimer);
    connect(&shot_, &QTimer::timeout, this, &AlignedTimer::fire);
}

void AlignedTimer::setEnabled(bool on) {
    ++generation_;
    enabled_ = on;
    shot_.stop();
    if (!on)
        return;
    origin_.start();
    delivered_ = 0;
    arm();
}

void AlignedTimer::arm() {
    const qint64 next = (delivered_ + 1) * intervalMs_ - origin_.elapsed();
    shot_.start(static_cast<int>(std::max<qint64>(next, 0)));
}

void AlignedTimer::fire() {
    const quint64 generation = generation_;
    const qint64 due = origin_.elapsed() / intervalMs_;
    const qint64 ticks = due - delivered_;
    delivered_ = due;
    if (ticks > 0)
        emit timeout(catchUp_ ? static_cast<int>(std::min<qint64>(ticks, INT_MAX)) : 1);
    // A handler may have switched the timer off, or off and on again with a new origin.
    if (enabled_ && generation == generation_)
        arm();
}

} // namespace ui
