// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The monitor session (Start, Stop, the one-second ticks counted against the interval), the probe
// cycle that turns one lookup and one echo into a verdict, and the attention flasher.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "monitor/seams.h"

namespace monitor {

inline constexpr std::uint8_t FlashLimit = 12;

// What the session knows for the life of the program: whether it runs, its place in the interval,
// what it watches and with which options, and what it found last.
struct FormState {
    bool SessionActive = false;
    std::uint8_t TickCounter = 0; // ticks within the current interval; a probe runs at 0
    std::uint8_t FlashCounter = 0;
    std::optional<std::int64_t> LastOnlineUtcMs;  // when the latest ONLINE verdict came
    std::optional<std::int64_t> LastOfflineUtcMs; // the same for OFFLINE
    QString host;                                 // watched, without the blanks around it
    std::uint8_t intervalSeconds = 10;
    SessionOptions options;
    std::optional<Verdict> lastVerdict;     // of the latest probe cycle
    std::int64_t lastVerdictSinceUtcMs = 0; // when a cycle first found lastVerdict, in its run
};

class MonitorSession {
public:
    MonitorSession(Window& window, Toolkit& toolkit, Network& network, ProbeExecutor& executor);

    // The Start/Stop button, Enter in the host box, the auto-stop and the command-line start: starts
    // a session for the request when none runs, and stops the one that runs otherwise.
    void ToggleSession(const SessionRequest& request);
    // The user changed when to stop or when to beep; it holds from the next verdict on.
    void setOptions(const SessionOptions& options) { state_.options = options; }
    // The host text changed: the last states belonged to the host before.
    void forgetLastStates();
    // "Was online : <date> /  <time>" of the latest ONLINE verdict (online), or "Was offline : ..."
    // of the latest OFFLINE one; empty before the first. A line shows only once the verdict has
    // turned, so it is made then, not at every probe that renews its moment.
    QString lastStateText(bool online);
    // Stop asked for while a probe cycle shows "Busy" (the button takes no press then): the session
    // stops once that cycle has ended, before any further cycle starts. Nothing between cycles.
    void stopAfterThisCycle();
    // Tick of Timer1 (1000 ms). ticks > 1 when several fell due at once while the UI thread was
    // busy: all are counted, but only the latest may start a probe, since the moments of the
    // earlier ones have passed.
    void Timer1_Timer(int ticks = 1);
    // Tick of Timer2 (200 ms), the attention flasher.
    void Timer2_Timer();
    // The window came back from being minimized. The name of an address watched, which is for the
    // last line only, is not looked up while nobody sees that line: it is looked up now.
    void windowRestored();

    // Who hears of each probe's outcome and of sessions starting and stopping, in the order added.
    void addObserver(ProbeObserver& observer) { observers_.push_back(&observer); }

    const FormState& state() const { return state_; }
    FormState& state() { return state_; }
    bool probeCycleRunning() const { return cycleRunning_; }
    bool stopPending() const { return stopPending_; }

private:
    struct Cycle;
    enum class HostPath; // how a cycle reaches the host's address

    void start(const SessionRequest& request);
    void stop();
    void runTicks(int ticks);
    // What every press of Start/Stop does, whichever way it goes: the tick count starts again, and
    // no owed tick or remembered Stop stays.
    void restartSchedule();
    // Steps 2 and 3 of the tick handling: count the tick against the interval.
    void advanceTickCounter();

    // The probe cycle, in its order: the part before the waits, the waits on the worker, and the
    // rest back on the UI thread once they are done, which ends in endProbeCycle whatever happened.
    void startProbeCycle();
    HostPath pathOf(const QString& host) const;
    static void resolveAndEcho(Network& network, Cycle& cycle);
    void echoFromEventLoop(const std::shared_ptr<Cycle>& cycle, std::function<void()> then);
    static void aim(Network* network, Cycle& cycle);
    // The name of an address is for the last line only: it is looked up beside the echo and never
    // waited for. One found after the verdict is shown when it comes.
    void lookUpNameBeside(const QString& address);
    void nameFound(const QString& address, const QString& name);
    void showResults(const Cycle& cycle);
    ProbeOutcome outcomeOf(const Cycle& cycle) const;
    void applyVerdict(const ProbeOutcome& outcome);
    void showLastStates(bool online, const QString& resolved);
    void beepAsChosen(bool online);
    void reportOutcome(const ProbeOutcome& outcome);
    bool stopWhenAsked(Verdict verdict);
    void endProbeCycle(const Cycle& cycle, bool autoStopped);
    void warnOnceWithoutPingPermission(const Cycle& cycle);

    Window& window_;
    Toolkit& toolkit_;
    Network& network_;
    ProbeExecutor& executor_;
    FormState state_;
    bool cycleRunning_ = false;
    bool stopPending_ = false;
    bool pingPermissionWarned_ = false; // once in a run of the program
    int pendingTicks_ = 0;              // ticks that fell due while a probe cycle ran
    bool nameLookupRunning_ = false;    // beside the echo; at most one at a time
    std::shared_ptr<Cycle> current_;    // the cycle running, if any
    // The line lastStateText made last for each state ([1] ONLINE), and the moment it tells.
    struct StateLine {
        std::optional<std::int64_t> madeForUtcMs;
        QString text;
    };
    StateLine stateLines_[2];
    std::vector<ProbeObserver*> observers_;
    // Expires with this object, so that a cycle's results arriving after it are dropped.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace monitor
