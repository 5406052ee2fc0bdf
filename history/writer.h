// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records every probe of the session into the store, on a thread of its own: the window's thread
// only puts the probe in a queue, so that a slow, stalled or full disk never holds it up.
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "history/probe.h"
#include "monitor/seams.h"

namespace history {

// The two clocks a writer compares to notice a step of the wall clock: ms since the epoch, and ms
// of a clock that never steps (the time since boot). Tests give their own.
struct Clocks {
    std::function<std::int64_t()> wallMs;
    std::function<std::int64_t()> steadyMs;
    static Clocks system();
};

class Writer : public QObject, public monitor::ProbeObserver {
    Q_OBJECT
public:
    // Opens the store at path on the writer thread, and prunes it there to the days keepDays gives
    // (asked on that thread each time, so that a changed setting holds from the next hour on), at
    // once and then every hour.
    Writer(const QString& path, std::function<int()> keepDays, QObject* parent = nullptr,
           Clocks clocks = Clocks::system());
    Writer(const QString& path, int keepDays, QObject* parent = nullptr)
        : Writer(
              path, [keepDays] { return keepDays; }, parent) {}
    // Writes what is still queued, but waits at most a few seconds for a disk that does not answer.
    ~Writer() override;

    // A session's start and stop, kept in the store so that the window knows where watching ended
    // and whether a program watches a host now.
    void sessionStarted(const QString& host) override;
    void sessionStopped() override;
    // Queues the probe and tells recorded() at once; returns without touching the disk.
    void probeFinished(const monitor::ProbeOutcome& outcome) override;
    void record(const Probe& probe);
    // Keeps a finding of where the break is for host.
    void recordBreak(const QString& host, std::int64_t atUtcMs, const QString& word, const QString& at,
                     const QString& text);

    // What is wrong with keeping the history, in one line to show as it is; empty while all is well.
    QString problem() const;
    const QString& path() const { return path_; }
    // Waits until every probe queued so far is written or given up; false on timeout.
    bool flush(std::chrono::milliseconds timeout);
    // How often the store changed under a reader (a step of the clock, a store replaced); a
    // reader that saw another count reloads.
    std::uint64_t changes() const;

    // A time of the wall clock on the time line probes are filed on: after a step back, ahead of
    // the wall clock by what the step took back. On the window's thread.
    std::int64_t filedTime(std::int64_t wallMs) const { return wallMs + correction_; }

    struct Shared;

signals:
    // On the window's thread, as each probe is queued, with the time it is filed at.
    void recorded(const history::Probe& probe);
    // From the writer thread, whenever problem() changes.
    void problemChanged(const QString& problem);
    // From either thread, whenever changes() grows.
    void storeChanged();

private:

    QString path_;
    std::shared_ptr<Shared> shared_;
    Clocks clocks_;
    std::optional<std::int64_t> clockOffset_; // wall minus steady at the last probe
    std::int64_t correction_ = 0;             // added to wall times after a step back
    std::optional<QString> sessionHost_;
};

} // namespace history
