// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/alert_monitor.h"

#include <utility>

namespace alerts {

AlertMonitor::AlertMonitor(NoticeSurface& surface, ChangeCommand& command)
    : notices_(surface), command_(command) {}

AlertMonitor::~AlertMonitor() {
    if (findingDeadline_)
        findingDeadline_->cancel();
}

void AlertMonitor::awaitFindings(Deadline* deadline) {
    if (!deadline) {
        ownFindingDeadline_ = std::make_unique<TimerDeadline>();
        deadline = ownFindingDeadline_.get();
    }
    findingDeadline_ = deadline;
}

void AlertMonitor::apply(const AlertSettings& settings) {
    tracker_.setThresholds(settings.thresholds);
    notices_.setEveryChange(settings.everyChange);
    command_.setCommandLine(settings.commandLine);
}

void AlertMonitor::sessionStarted(const QString&) {
    releaseCommand(std::nullopt);
    running_ = true;
    last_.reset();
    tracker_.reset();
    down_.reset();
    finding_.reset();
    tellUpdated();
}

void AlertMonitor::sessionStopped() {
    releaseCommand(std::nullopt);
    running_ = false;
    tellUpdated();
}

void AlertMonitor::probeFinished(const monitor::ProbeOutcome& outcome) {
    last_ = outcome;
    const bool first = !tracker_.state();
    if (const std::optional<StateChange> change = tracker_.feed(outcome)) {
        // The waiting command of the change before goes first, so that the commands keep the
        // order of the changes.
        releaseCommand(std::nullopt);
        notices_.stateChanged(*change);
        finding_.reset();
        down_.reset();
        if (change->state == LinkState::Down) {
            down_ = change;
            if (findingDeadline_) {
                waitingCommand_ = change;
                findingDeadline_->arm(FindingWait, [this] { releaseCommand(std::nullopt); });
            } else {
                command_.changed(*change);
            }
        } else {
            command_.changed(*change);
        }
    } else if (first && tracker_.state() == LinkState::Down) {
        // A session whose first state is down: there was no change, yet the state is down and the
        // break may be found and shown.
        down_ = StateChange{LinkState::Down, tracker_.sinceUtcMs(), tracker_.sinceUtcMs(), outcome};
    }
    tellUpdated();
}

void AlertMonitor::breakFound(const diagnosis::Finding& finding) {
    if (!running_ || !down_ || tracker_.state() != LinkState::Down)
        return;
    finding_ = finding;
    notices_.breakFound(*down_, finding);
    releaseCommand(finding);
    tellUpdated();
}

void AlertMonitor::releaseCommand(const std::optional<diagnosis::Finding>& finding) {
    if (!waitingCommand_)
        return;
    findingDeadline_->cancel();
    const StateChange change = *std::exchange(waitingCommand_, std::nullopt);
    if (finding) {
        command_.changed(change, finding);
        return;
    }
    diagnosis::Finding notFound;
    // Within the wait, or before the next change or the session's end, whichever came first.
    notFound.text = QStringLiteral("where the break is was not found in time");
    command_.changed(change, notFound);
}

void AlertMonitor::tellUpdated() {
    if (updated)
        updated();
}

} // namespace alerts
