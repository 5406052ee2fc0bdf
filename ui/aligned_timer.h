#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace ui {

// A periodic tick kept in phase with the moment it was switched on. A plain QTimer that fires late
// (the UI thread blocked in a probe) restarts its period from the late moment, so every blocked
// probe would push the schedule back. This one fires at on + k * interval. timeout(ticks) says how
// many periods fell due since the last one: with catchUp all of them, so that the ticks missed
// while the thread was blocked are counted; without, always 1 and the missed ones are dropped.
class AlignedTimer : public QObject {
    Q_OBJECT
public:
    AlignedTimer(int intervalMs, bool catchUp, QObject* parent = nullptr);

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
    QElapsedTimer origin_;
    QTimer shot_;
};

} // namespace ui
