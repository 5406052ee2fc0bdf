#pragma once
// The alerts as one observer of the probes: the up/down state, the notification it calls for and
// the change command, with the user's settings applied.
#include <QString>
#include <functional>
#include <optional>

#include "alerts/change_command.h"
#include "alerts/link_state.h"
#include "alerts/notice.h"
#include "monitor/seams.h"

namespace alerts {

struct AlertSettings {
    bool everyChange = false; // notify at every change, minimized or not, whatever the beep options
    Thresholds thresholds;
    QString commandLine; // the change command; empty for none
};

class AlertMonitor final : public monitor::ProbeObserver {
public:
    AlertMonitor(NoticeSurface& surface, ChangeCommand& command);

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

    LinkStateTracker tracker_;
    NoticePolicy notices_;
    ChangeCommand& command_;
    bool running_ = false;
    std::optional<monitor::ProbeOutcome> last_;
};

} // namespace alerts
