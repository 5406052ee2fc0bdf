#include "alerts/alert_monitor.h"

namespace alerts {

AlertMonitor::AlertMonitor(NoticeSurface& surface, ChangeCommand& command)
    : notices_(surface), command_(command) {}

void AlertMonitor::apply(const AlertSettings& settings) {
    tracker_.setThresholds(settings.thresholds);
    notices_.setEveryChange(settings.everyChange);
    command_.setCommandLine(settings.commandLine);
}

void AlertMonitor::sessionStarted(const QString&) {
    running_ = true;
    last_.reset();
    tracker_.reset();
    tellUpdated();
}

void AlertMonitor::sessionStopped() {
    running_ = false;
    tellUpdated();
}

void AlertMonitor::probeFinished(const monitor::ProbeOutcome& outcome) {
    last_ = outcome;
    if (const std::optional<StateChange> change = tracker_.feed(outcome)) {
        notices_.stateChanged(*change);
        command_.changed(*change);
    }
    tellUpdated();
}

void AlertMonitor::tellUpdated() {
    if (updated)
        updated();
}

} // namespace alerts
