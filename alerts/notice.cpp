#include "alerts/notice.h"

#include <QStringList>
#include <algorithm>

#include "monitor/duration_text.h"

namespace alerts {

Notice noticeFor(const StateChange& change) {
    const monitor::ProbeOutcome& outcome = change.outcome;
    const bool up = change.state == LinkState::Up;
    Notice notice;
    notice.state = change.state;
    notice.summary = outcome.host + (up ? QStringLiteral(" is up again") : QStringLiteral(" is down"));
    QString status = outcome.statusLine.simplified();
    if (up && outcome.rttMicros)
        status += QStringLiteral(", round trip ") + QString::number(*outcome.rttMicros / 1000) +
                  QStringLiteral(" ms");
    notice.body = status + QLatin1Char('\n') +
                  (up ? QStringLiteral("down for ") : QStringLiteral("up for ")) +
                  monitor::durationText(change.previousForMs());
    notice.critical = !up;
    notice.category = up ? QStringLiteral("network.connected") : QStringLiteral("network.disconnected");
    return notice;
}

void NoticePolicy::stateChanged(const StateChange& change) {
    const bool minimized = surface_.windowMinimized();
    if (everyChange_ || (minimized && (standing_ || surface_.beepsFor(change.state)))) {
        surface_.post(noticeFor(change));
        standing_ = true;
    }
}

void NoticePolicy::windowRestored() {
    if (!standing_)
        return;
    standing_ = false;
    surface_.withdraw();
}

} // namespace alerts
