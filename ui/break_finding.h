// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds where the break is when the alerts' state calls for it (diagnosis::Schedule) and hands
// each finding on: to the alerts (tooltip, notification, change command), to whoever keeps it (the
// history), and to the screen reader, which hears each new line once. The diagnoser works away from
// the window's thread, so no probe cycle and no verdict waits for it.
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "alerts/alert_monitor.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/schedule.h"
#include "monitor/seams.h"

class QWidget;

namespace ui {

class VerdictAnnouncement;

class BreakFinding : public QObject, public monitor::ProbeObserver {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // now, ms since the epoch (UTC)

    // Observes the session after `alerts` does (observers hear in the order added), so that the
    // alerts' state already holds each probe. The line is announced as part of `window`.
    BreakFinding(alerts::AlertMonitor& alerts, diagnosis::Diagnoser& diagnoser, QWidget* window, Clock now);
    ~BreakFinding() override;

    void sessionStarted(const QString& host) override;
    void sessionStopped() override;
    void probeFinished(const monitor::ProbeOutcome& outcome) override;
    // The repeat timer came round; tests call it after moving their clock.
    void tick();

    // Keeps each finding of a down state, for the host watched, with when it was made (the
    // history's writer).
    std::function<void(const QString& host, std::int64_t atUtcMs, const diagnosis::Finding& finding)> keep;

    const diagnosis::Schedule& schedule() const { return schedule_; }
    VerdictAnnouncement& announcement() const { return *announcement_; }
    // The request of the diagnosis under way; nothing when none is.
    const std::optional<diagnosis::Request>& asked() const { return asked_; }

signals:
    // Every finding as it comes, the learned healthy paths too.
    void found(const diagnosis::Finding& finding, bool learnOnly);

private:
    void ask(const std::optional<diagnosis::Schedule::Due>& due);
    void armRepeat();
    void finished(const diagnosis::Request& request, const diagnosis::Finding& finding);

    alerts::AlertMonitor& alerts_;
    diagnosis::Diagnoser& diagnoser_;
    Clock now_;
    diagnosis::Schedule schedule_;
    QTimer repeat_;
    VerdictAnnouncement* announcement_;
    std::optional<diagnosis::Request> asked_;
    QString announced_; // the line the screen reader heard last in this down state
};

} // namespace ui
