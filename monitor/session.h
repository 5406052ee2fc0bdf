#pragma once
// The monitor session (Start, Stop, the one-second ticks counted against the interval), the probe
// cycle that turns one lookup and one echo into a verdict, and the attention flasher.
#include <QString>
#include <cstdint>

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
    MonitorSession(Window& window, Toolkit& toolkit, Network& network, FormState& state);

    // Click of Command1, Enter in Text1, auto-stop and the command-line start.
    void ToggleSession();
    // Key press in Text1; the key is passed on whatever happens here.
    void Text1_KeyPress(int keyAscii);
    // Tick of Timer1 (1000 ms). ticks > 1 when several fell due at once while the UI thread was
    // blocked: all are counted, but only the latest may start a probe, since the moments of the
    // earlier ones have passed.
    void Timer1_Timer(int ticks = 1);
    // Tick of Timer2 (200 ms), the attention flasher.
    void Timer2_Timer();

    bool probeCycleRunning() const { return cycleRunning_; }

private:
    // false when the session ended by auto-stop.
    bool tickHandling(bool mayProbe);
    void runTicks(int ticks);
    // One probe cycle; true when it ended the session by auto-stop.
    bool probeCycle();
    bool verdict(bool online, const QString& resolved);

    Window& window_;
    Toolkit& toolkit_;
    Network& network_;
    FormState& state_;
    bool cycleRunning_ = false;
    bool inTick_ = false;
    int pendingTicks_ = 0; // ticks that fell due while a probe cycle blocked
};

} // namespace monitor
