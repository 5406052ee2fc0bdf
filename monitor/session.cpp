#include "monitor/session.h"
#include "net/trim.h"

#include <utility>

namespace monitor {

MonitorSession::MonitorSession(Window& window, Toolkit& toolkit, Network& network, ProbeExecutor& executor,
                               FormState& state)
    : window_(window), toolkit_(toolkit), network_(network), executor_(executor), state_(state) {}

void MonitorSession::ToggleSession() {
    state_.TickCounter = 0;
    pendingTicks_ = 0;
    stopPending_ = false;
    if (state_.SessionActive) {
        window_.setTimerEnabled(Timer::Timer1, false);
        state_.SessionActive = false;
        window_.setText(Control::Command1, QStringLiteral("Start"));
        window_.setEnabled(Control::Text1, true);
        window_.setEnabled(Control::Text2, true);
        window_.setVisible(Control::Image1, false);
        for (ProbeObserver* observer : observers_)
            observer->sessionStopped();
        return;
    }
    // Exactly empty: a host of blanks is a host, and the probe cycle deals with it.
    if (window_.text(Control::Text1).isEmpty()) {
        toolkit_.Beep();
        window_.setFocus(Control::Text1);
        return;
    }
    window_.setText(Control::Command1, QStringLiteral("Stop"));
    for (Control line :
         {Control::Label9, Control::Label7, Control::Label10, Control::Label2_0, Control::Label2_1})
        window_.setText(line, QString());
    window_.setEnabled(Control::Text1, false);
    window_.setEnabled(Control::Text2, false);
    window_.setTimerEnabled(Timer::Timer1, true);
    window_.setVisible(Control::Image1, true);
    state_.SessionActive = true;
    for (ProbeObserver* observer : observers_)
        observer->sessionStarted(net::trimSpaces(window_.text(Control::Text1)));
    Timer1_Timer();
}

void MonitorSession::Text1_KeyPress(int keyAscii) {
    if (keyAscii == 13)
        ToggleSession();
}

void MonitorSession::Command1_PressedWhileBusy() {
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

void MonitorSession::advanceTickCounter() {
    ++state_.TickCounter;
    // Text2 is kept at 1 to 60 and disabled while a session runs; should it ever fail to convert,
    // the design's interval of 10 s keeps the schedule sane.
    std::uint8_t interval = toolkit_.CByte(window_.text(Control::Text2)).value_or(10);
    if (state_.TickCounter >= interval)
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
