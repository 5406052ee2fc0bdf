// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/session.h"
#include "net/trim.h"

#include <utility>

namespace monitor {

MonitorSession::MonitorSession(Window& window, Toolkit& toolkit, Network& network, ProbeExecutor& executor)
    : window_(window), toolkit_(toolkit), network_(network), executor_(executor) {}

void MonitorSession::ToggleSession(const SessionRequest& request) {
    restartSchedule();
    if (state_.SessionActive) {
        stop();
        return;
    }
    // Exactly empty: a host of blanks is a host, and the probe cycle deals with it.
    if (request.host.isEmpty()) {
        toolkit_.Beep();
        window_.askForHost();
        return;
    }
    start(request);
}

void MonitorSession::start(const SessionRequest& request) {
    state_.host = net::trimSpaces(request.host);
    state_.intervalSeconds = request.intervalSeconds;
    state_.options = request.options;
    state_.lastVerdict.reset();
    window_.showStarted();
    window_.setTimerEnabled(Timer::Timer1, true);
    state_.SessionActive = true;
    for (ProbeObserver* observer : observers_)
        observer->sessionStarted(state_.host);
    Timer1_Timer();
}

void MonitorSession::stop() {
    window_.setTimerEnabled(Timer::Timer1, false);
    state_.SessionActive = false;
    window_.showStopped();
    for (ProbeObserver* observer : observers_)
        observer->sessionStopped();
}

void MonitorSession::forgetLastStates() {
    state_.LastOnlineUtcMs.reset();
    state_.LastOfflineUtcMs.reset();
}

QString MonitorSession::lastStateText(bool online) {
    const std::optional<std::int64_t>& at = online ? state_.LastOnlineUtcMs : state_.LastOfflineUtcMs;
    if (!at)
        return QString();
    StateLine& line = stateLines_[online ? 1 : 0];
    if (line.madeForUtcMs != at) {
        line.text = (online ? QStringLiteral("Was online : ") : QStringLiteral("Was offline : ")) +
                    toolkit_.dateTimeText(*at);
        line.madeForUtcMs = at;
    }
    return line.text;
}

void MonitorSession::stopAfterThisCycle() {
    // Dropping the press would leave no way to stop a session whose cycles fill the interval:
    // the next cycle would start the moment the last one ends.
    if (cycleRunning_ && state_.SessionActive)
        stopPending_ = true;
}

void MonitorSession::Timer1_Timer(int ticks) {
    // A tick that falls due while a cycle runs must not start a second cycle; it is kept and
    // handled once the cycle is over, so the interval holds in wall-clock time.
    if (cycleRunning_) {
        pendingTicks_ += ticks;
        return;
    }
    runTicks(ticks);
}

void MonitorSession::runTicks(int ticks) {
    for (int i = 1; i <= ticks; ++i) {
        if (state_.TickCounter == 0 && i == ticks) {
            // The cycle counts this tick when it ends (endProbeCycle).
            startProbeCycle();
            return;
        }
        advanceTickCounter();
    }
}

void MonitorSession::restartSchedule() {
    state_.TickCounter = 0;
    pendingTicks_ = 0;
    stopPending_ = false;
}

void MonitorSession::advanceTickCounter() {
    ++state_.TickCounter;
    if (state_.TickCounter >= state_.intervalSeconds)
        state_.TickCounter = 0;
}

void MonitorSession::Timer2_Timer() {
    ++state_.FlashCounter;
    if (window_.isMinimized()) {
        toolkit_.FlashWindow(window_.handle(), true);
        if (state_.FlashCounter < FlashLimit)
            return;
    }
    window_.setTimerEnabled(Timer::Timer2, false);
    state_.FlashCounter = 0;
}

} // namespace monitor
