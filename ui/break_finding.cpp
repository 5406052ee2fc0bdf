// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/break_finding.h"

#include <QWidget>
#include <algorithm>

#include "ui/verdict_announcement.h"

namespace ui {

// Runs diagnoses at the moments the schedule names. Each probe with a known state, and each timer
// tick, asks the schedule; ask() starts what is due and arms the timer for the next time. Results
// come back through finished(), which emits every one but passes on only those made for a link
// that is still down. Starting or stopping a session cancels the diagnosis under way.
BreakFinding::BreakFinding(alerts::AlertMonitor& alerts, diagnosis::Diagnoser& diagnoser, QWidget* window,
                           Clock now)
    : alerts_(alerts), diagnoser_(diagnoser), now_(std::move(now)),
      announcement_(new VerdictAnnouncement(window)) {
    announcement_->setObjectName(QStringLiteral("BreakAnnouncement"));
    repeat_.setSingleShot(true);
    connect(&repeat_, &QTimer::timeout, this, &BreakFinding::tick);
    alerts_.awaitFindings();
}

// The callback given to the diagnoser holds this object, so it is cancelled before the members go.
BreakFinding::~BreakFinding() {
    diagnoser_.cancel();
}

void BreakFinding::sessionStarted(const QString&) {
    diagnoser_.cancel();
    asked_.reset();
    announced_.clear();
    schedule_.sessionStarted();
    repeat_.stop();
}

void BreakFinding::sessionStopped() {
    diagnoser_.cancel();
    asked_.reset();
    schedule_.sessionStopped();
    repeat_.stop();
}

void BreakFinding::probeFinished(const monitor::ProbeOutcome&) {
    const std::optional<alerts::LinkState> state = alerts_.state().state();
    if (!state)
        return;
    // Once the link is up the last line is forgotten, so the same verdict in the next outage is
    // spoken again.
    if (*state == alerts::LinkState::Up)
        announced_.clear();
    ask(schedule_.stateSeen(*state == alerts::LinkState::Down, now_()));
}

void BreakFinding::tick() {
    ask(schedule_.tick(now_()));
}

void BreakFinding::ask(const std::optional<diagnosis::Schedule::Due>& due) {
    if (due) {
        const std::optional<monitor::ProbeOutcome>& last = alerts_.lastOutcome();
        diagnosis::Request request;
        if (last) {
            request.host = last->host;
            request.address = last->address;
            request.noDns = last->verdict == monitor::Verdict::NoDns;
        }
        request.learnOnly = due->learnOnly;
        // Set before the call: if the diagnoser answered at once, finished() would clear it first
        // and a finished request would then stand as under way.
        asked_ = request;
        // A diagnosis still under way is cancelled by this one and never reports.
        diagnoser_.diagnose(
            request, [this, request](const diagnosis::Finding& finding) { finished(request, finding); });
    }
    // Armed even when nothing was due, because the state just seen may have moved the next time.
    armRepeat();
}

void BreakFinding::armRepeat() {
    const std::optional<std::int64_t> due = schedule_.nextDueMs();
    if (!due) {
        repeat_.stop();
        return;
    }
    // An overdue time gives 0 and fires at once; a distant one is cut to RepeatMs, and that tick
    // asks the schedule again.
    repeat_.start(
        static_cast<int>(std::clamp<std::int64_t>(*due - now_(), 0, diagnosis::Schedule::RepeatMs)));
}

void BreakFinding::finished(const diagnosis::Request& request, const diagnosis::Finding& finding) {
    asked_.reset();
    emit found(finding, request.learnOnly);
    // The link may have come up while the diagnosis ran; its finding then goes no further than the
    // signal.
    if (request.learnOnly || alerts_.state().state() != alerts::LinkState::Down)
        return;
    alerts_.breakFound(finding);
    if (keep)
        keep(request.host, finding.finishedUtcMs > 0 ? finding.finishedUtcMs : now_(), finding);
    if (!finding.text.isEmpty() && finding.text != announced_) {
        announced_ = finding.text;
        announcement_->announce(finding.text);
    }
}

} // namespace ui
