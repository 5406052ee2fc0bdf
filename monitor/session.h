#pragma once
// The monitor session (Start, Stop, the one-second ticks counted against the interval), the probe
// cycle that turns one lookup and one echo into a verdict, and the attention flasher.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "monitor/seams.h"

namespace monitor {

inline const QString AppTitle = QStringLiteral("Tarvok by Olberin");
inline constexpr std::uint8_t FlashLimit = 12;

// The form state the main window holds for the life of the program.
struct FormState {
    bool SessionActive = false;
    std::uint8_t TickCounter = 0; // ticks within the current interval; a probe runs at 0
    std::uint8_t FlashCounter = 0;
    std::uint8_t CommandLineTaken = 0;
    QString LastOnlineText;
    QString LastOfflineText;
};

class MonitorSession {
public:
    MonitorSession(Window& window, Toolkit& toolkit, Network& network, ProbeExecutor& executor,
                   FormState& state);

    // Click of Command1, Enter in Text1, auto-stop and the command-line start.
    void ToggleSession();
    // Key press in Text1; the key is passed on whatever happens here.
    void Text1_KeyPress(int keyAscii);
    // A press of Command1 while a probe cycle shows "Busy" (the button is disabled then): the
    // session stops once that cycle has ended, before any further cycle starts.
    void Command1_PressedWhileBusy();
    // Tick of Timer1 (1000 ms). ticks > 1 when several fell due at once while the UI thread was
    // busy: all are counted, but only the latest may start a probe, since the moments of the
    // earlier ones have passed.
    void Timer1_Timer(int ticks = 1);
    // Tick of Timer2 (200 ms), the attention flasher.
    void Timer2_Timer();

    // Who hears of each probe's outcome and of sessions starting and stopping, in the order added.
    void addObserver(ProbeObserver& observer) { observers_.push_back(&observer); }

    bool probeCycleRunning() const { return cycleRunning_; }
    bool stopPending() const { return stopPending_; }

private:
    struct Cycle;

    void runTicks(int ticks);
    // Steps 2 and 3 of the tick handling: count the tick against the interval.
    void advanceTickCounter();

    // The probe cycle, in its order: the part before the waits, the waits on the worker, and the
    // rest back on the UI thread once they are done, which ends in endProbeCycle whatever happened.
    void startProbeCycle();
    static void resolveAndEcho(Network& network, Cycle& cycle);
    void showResults(Cycle& cycle);
    void endCheckDisplay();
    void applyVerdict(Verdict verdict, const QString& resolved);
    void reportOutcome(const Cycle& cycle, Verdict verdict);
    bool stopWhenAsked(Verdict verdict);
    void endProbeCycle(const Cycle& cycle, bool autoStopped);
    void warnOnceWithoutPingPermission(const Cycle& cycle);

    Window& window_;
    Toolkit& toolkit_;
    Network& network_;
    ProbeExecutor& executor_;
    FormState& state_;
    bool cycleRunning_ = false;
    bool stopPending_ = false;
    bool pingPermissionWarned_ = false; // once in a run of the program
    int pendingTicks_ = 0;              // ticks that fell due while a probe cycle ran
    std::vector<ProbeObserver*> observers_;
    // Expires with this object, so that a cycle's results arriving after it are dropped.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace monitor
