// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <memory>

namespace ui {

// Where an AlignedTimer reads the time and how it waits for its next tick: in the program the
// steady clock and a precise single-shot QTimer; a test puts a clock it moves itself in its place.
// One clock serves one timer.
class TickClock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual qint64 now() const = 0; // ms on a clock that never goes back
    // wake() comes once, ms from now (at once for 0 or less); a new call replaces a pending one.
    virtual void wakeIn(qint64 ms) = 0;
    virtual void cancel() = 0;

signals:
    void wake();
};

// A periodic tick kept in phase with the moment it was switched on. A plain QTimer that fires late
// (the UI thread held up: a modal box, a slow paint, a loaded machine) restarts its period from the
// late moment, so every delay would push the schedule back. This one fires at on + k * interval.
// timeout(ticks) says how many periods fell due since the last one: with catchUp all of them, so
// that the ticks missed while the thread was held up are counted; without, always 1 and the missed
// ones are dropped.
class AlignedTimer : public QObject {
    Q_OBJECT
public:
    AlignedTimer(int intervalMs, bool catchUp, QObject* parent = nullptr);
    // On a clock of the caller's, which outlives the timer.
    AlignedTimer(int intervalMs, bool catchUp, TickClock& clock, QObject* parent = nullptr);

    int interval() const { return intervalMs_; }
    bool isEnabled() const { return enabled_; }
    // Switching on starts the interval from this moment; switching off stops further ticks.
    void setEnabled(bool on);

signals:
    void timeout(int ticks);

private:
    void fire();
    void arm();

    int intervalMs_;
    bool catchUp_;
    bool enabled_ = false;
    quint64 generation_ = 0; // changes with every switch, so a loop of catch-up ticks notices
    qint64 delivered_ = 0;
    qint64 origin_ = 0; // ms on the clock when switched on
    std::unique_ptr<TickClock> ownClock_;
    TickClock& clock_;
};

} // namespace ui
