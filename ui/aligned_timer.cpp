#include "ui/aligned_timer.h"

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
    auto due = [this] { return origin_.elapsed() / intervalMs_; };
    if (!catchUp_ && due() > delivered_ + 1)
        delivered_ = due() - 1; // skip what was missed, keep the phase
    while (enabled_ && generation == generation_ && delivered_ < due()) {
        ++delivered_;
        emit timeout();
    }
    if (enabled_ && generation == generation_)
        arm();
}

} // namespace ui
