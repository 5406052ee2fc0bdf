#pragma once
// Records every probe of the session into the store, on a thread of its own: the window's thread
// only puts the probe in a queue, so that a slow, stalled or full disk never holds it up.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "history/probe.h"
#include "monitor/seams.h"

namespace history {

class Writer : public QObject, public monitor::ProbeObserver {
    Q_OBJECT
public:
    // Opens the store at path on the writer thread, and prunes it there to the days keepDays gives
    // (asked on that thread each time, so that a changed setting holds from the next hour on), at
    // once and then every hour.
    Writer(const QString& path, std::function<int()> keepDays, QObject* parent = nullptr);
    Writer(const QString& path, int keepDays, QObject* parent = nullptr)
        : Writer(
              path, [keepDays] { return keepDays; }, parent) {}
    // Writes what is still queued, but waits at most a few seconds for a disk that does not answer.
    ~Writer() override;

    void sessionStarted(const QString&) override {}
    void sessionStopped() override {}
    // Queues the probe and tells recorded() at once; returns without touching the disk.
    void probeFinished(const monitor::ProbeOutcome& outcome) override;
    void record(const Probe& probe);

    // Why history is not being kept, in one line; empty while it is.
    QString problem() const;
    const QString& path() const { return path_; }
    // Waits until every probe queued so far is written or given up; false on timeout.
    bool flush(std::chrono::milliseconds timeout);

    struct Shared;

signals:
    // On the window's thread, as each probe is queued.
    void recorded(const history::Probe& probe);
    // From the writer thread, whenever problem() changes.
    void problemChanged(const QString& problem);

private:
    QString path_;
    std::shared_ptr<Shared> shared_;
};

} // namespace history
