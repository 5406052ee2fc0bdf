// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alerts as one observer of the probes: the up/down state, the notification it calls for and
// the change command, with the user's settings applied.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "alerts/change_command.h"
#include "alerts/link_state.h"
#include "alerts/notice.h"
#include "diagnosis/diagnosis.h"
#include "monitor/seams.h"

namespace alerts {

struct AlertSettings {
    bool everyChange = false; // notify at every change, minimized or not, whatever the beep options
    Thresholds thresholds;
    QString commandLine; // the change command; empty for none
};

class AlertMonitor final : public monitor::ProbeObserver {
public:
    // How long the command of a change to down waits for where the break is: a diagnosis round
    // ends within 3 s of being asked for, and it is asked for at the change.
    static constexpr std::chrono::seconds FindingWait{4};

    AlertMonitor(NoticeSurface& surface, ChangeCommand& command);
    ~AlertMonitor() override;

    // From now on the command of a change to down waits for its finding (breakFound), at most
    // FindingWait on this clock (a timer where none is given). Only where someone looks for breaks.
    void awaitFindings(Deadline* deadline = nullptr);
    // Where the break is, found while the state is down; dropped when the state is up by now.
    void breakFound(const diagnosis::Finding& finding);
    // The latest finding of the present down state; nothing while up or before the first.
    const std::optional<diagnosis::Finding>& finding() const { return finding_; }

    void apply(const AlertSettings& settings);

    void sessionStarted(const QString& host) override;
    void sessionStopped() override;
    void probeFinished(const monitor::ProbeOutcome& outcome) override;

    bool sessionRunning() const { return running_; }
    // The last probe's outcome in this session; nothing before the first.
    const std::optional<monitor::ProbeOutcome>& lastOutcome() const { return last_; }
    const LinkStateTracker& state() const { return tracker_; }
    NoticePolicy& notices() { return notices_; }

    // After every probe and every start and stop: whoever shows the state looks again.
    std::function<void()> updated;

private:
    void tellUpdated();
    // The waiting command of a change to down runs, with what was found or without.
    void releaseCommand(const std::optional<diagnosis::Finding>& finding);

    LinkStateTracker tracker_;
    NoticePolicy notices_;
    ChangeCommand& command_;
    bool running_ = false;
    std::optional<monitor::ProbeOutcome> last_;
    std::optional<StateChange> down_; // the change to the present down state
    std::optional<diagnosis::Finding> finding_;
    std::unique_ptr<TimerDeadline> ownFindingDeadline_;
    Deadline* findingDeadline_ = nullptr;       // set while findings are awaited
    std::optional<StateChange> waitingCommand_; // a change to down whose command waits for its finding
};

} // namespace alerts
