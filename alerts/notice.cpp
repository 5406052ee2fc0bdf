// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/notice.h"

#include <QStringList>
#include <algorithm>

#include "monitor/duration_text.h"

namespace alerts {

// Builds a notice's text and decides when one is posted, replaced or withdrawn. stateChanged()
// notes which change to down the standing notice tells of, and breakFound() posts again only for
// that same change. Once windowRestored() has cleared standing_, a late finding posts nothing.
Notice noticeFor(const StateChange& change, const diagnosis::Finding* finding) {
    const monitor::ProbeOutcome& outcome = change.outcome;
    const bool up = change.state == LinkState::Up;
    Notice notice;
    notice.state = change.state;
    notice.summary = outcome.host + (up ? QStringLiteral(" is up again") : QStringLiteral(" is down"));
    QString status = outcome.statusLine.simplified();
    // Whole milliseconds, rounded down: 1999 µs reads as 1 ms and 40 µs as 0 ms.
    if (up && outcome.rttMicros)
        status += QStringLiteral(", round trip ") + QString::number(*outcome.rttMicros / 1000) +
                  QStringLiteral(" ms");
    if (!up && finding && !finding->text.isEmpty())
        status += QLatin1Char('\n') + finding->text;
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
        standingDownSince_.reset();
        if (change.state == LinkState::Down)
            standingDownSince_ = change.sinceUtcMs;
        // The new notice carries no break line yet, so the same text found in a later outage is
        // posted again.
        standingLine_.clear();
    }
}

void NoticePolicy::breakFound(const StateChange& change, const diagnosis::Finding& finding) {
    // A change that posted nothing leaves the earlier time here, so its finding cannot replace a
    // notice about another outage.
    if (!standing_ || standingDownSince_ != change.sinceUtcMs || change.state != LinkState::Down ||
        finding.text.isEmpty() || finding.text == standingLine_)
        return;
    surface_.post(noticeFor(change, &finding));
    standingLine_ = finding.text;
}

void NoticePolicy::windowRestored() {
    if (!standing_)
        return;
    standing_ = false;
    surface_.withdraw();
}

} // namespace alerts
