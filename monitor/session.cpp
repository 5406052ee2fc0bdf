#include "monitor/session.h"

#include <utility>

namespace monitor {

MonitorSession::MonitorSession(Window& window, Toolkit& toolkit, Network& network, FormState& state)
    : window_(window), toolkit_(toolkit), network_(network), state_(state) {}

void MonitorSession::ToggleSession() {
    state_.TickCounter = 0;
    pendingTicks_ = 0;
    if (state_.SessionActive) {
        window_.setTimerEnabled(Timer::Timer1, false);
        state_.SessionActive = false;
        window_.setText(Control::Command1, QStringLiteral("Start"));
        window_.setEnabled(Control::Text1, true);
        window_.setEnabled(Control::Text2, true);
        window_.setVisible(Control::Image1, false);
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
    Timer1_Timer();
}

void MonitorSession::Text1_KeyPress(int keyAscii) {
    if (keyAscii == 13)
        ToggleSession();
}

void MonitorSession::Timer1_Timer(int ticks) {
    // A tick delivered inside a running cycle (its event pump or a message box) must not start a
    // second cycle; it is kept and handled once the cycle is over, so the interval holds in
    // wall-clock time.
    if (inTick_) {
        pendingTicks_ += ticks;
        return;
    }
    inTick_ = true;
    runTicks(ticks);
    while (pendingTicks_ > 0 && state_.SessionActive) {
        const int pending = std::exchange(pendingTicks_, 0);
        runTicks(pending);
    }
    pendingTicks_ = 0;
    inTick_ = false;
}

void MonitorSession::runTicks(int ticks) {
    for (int i = 1; i <= ticks; ++i) {
        if (!tickHandling(i == ticks))
            return;
    }
}

bool MonitorSession::tickHandling(bool mayProbe) {
    if (state_.TickCounter == 0 && mayProbe && probeCycle())
        return false; // the auto-stop has reset TickCounter already
    ++state_.TickCounter;
    // Text2 is kept at 1 to 60 and disabled while a session runs; should it ever fail to convert,
    // the design's interval of 10 s keeps the schedule sane.
    std::uint8_t interval = toolkit_.CByte(window_.text(Control::Text2)).value_or(10);
    if (state_.TickCounter >= interval)
        state_.TickCounter = 0;
    return true;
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
