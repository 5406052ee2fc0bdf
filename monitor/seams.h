#pragma once
// The small interfaces through which the monitor reaches the main window, the toolkit and the
// network. ui/ implements the first two over Qt and Form1; tests replace any of them.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "net/Module1.h"
#include "net/alerts.h"

namespace monitor {

// The controls of the main window that the monitor reads or writes.
enum class Control {
    Text1,    // host
    Text2,    // interval in seconds
    Command1, // Start / Stop / Busy
    Image1,   // session picture
    Frame1,   // "Checking" / "Status"
    Label9,   // verdict word
    Label7,   // last opposite state
    Label10,  // resolved name
    Label2_0, // status line
    Label2_1, // round-trip line
    Check1,   // stop when ONLINE
    Check2,   // stop when OFFLINE
    Option1,  // beep on ONLINE
    Option2,  // beep on OFFLINE
    Option3,  // no beeps
};

enum class Timer { Timer1, Timer2 };

// Colours as the toolkit value 0xBBGGRR (red in the low byte).
namespace colour {
inline constexpr std::uint32_t DarkBlue = 0xC00000;
inline constexpr std::uint32_t Black = 0x000000;
inline constexpr std::uint32_t Green = 0x008000;
inline constexpr std::uint32_t Red = 0x0000FF;
} // namespace colour

class Window {
public:
    virtual ~Window() = default;
    // Caption of a label, frame or button; text of a text box.
    virtual QString text(Control c) const = 0;
    virtual void setText(Control c, const QString& text) = 0;
    virtual void setForeColor(Control c, std::uint32_t bgr) = 0;
    virtual void setEnabled(Control c, bool on) = 0;
    virtual bool isEnabled(Control c) const = 0;
    virtual void setVisible(Control c, bool on) = 0;
    // Check box ticked, option button selected.
    virtual bool isChecked(Control c) const = 0;
    virtual void setFocus(Control c) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    virtual void focusWindow() = 0;
    virtual std::uintptr_t handle() = 0;
    virtual void setTimerEnabled(Timer t, bool on) = 0;
    virtual bool timerEnabled(Timer t) const = 0;
};

class Toolkit : public net::Alerts {
public:
    virtual void Beep() = 0;
    // Current date in the locale's short form, current time with seconds.
    virtual QString dateText() = 0;
    virtual QString timeText() = 0;
    virtual bool IsNumeric(const QString& text) const = 0;
    // Unsigned 8-bit conversion, nearest integer with halves to even; nothing when it fails.
    virtual std::optional<std::uint8_t> CByte(const QString& text) const = 0;
    virtual void FlashWindow(std::uintptr_t handle, bool invert) = 0;
    // Now, in milliseconds since the epoch (UTC); tests give a clock of their own.
    virtual std::int64_t nowUtcMs() { return QDateTime::currentMSecsSinceEpoch(); }
};

// The network module as the probe cycle uses it.
class Network {
public:
    virtual ~Network() = default;
    virtual bool SocketsStartup() = 0;
    virtual void SocketsCleanup(net::Alerts& alerts) = 0;
    virtual QString ResolveName(const QString& name) = 0;
    virtual QString ResolveAddress(const QString& address) = 0;
    virtual std::int32_t PingHost(const QString& host, const QString& data, Module1::EchoReply& reply) = 0;
    // Right after PingHost, on the same thread: it found no echo handle for want of the right to ping.
    virtual bool EchoNotPermitted() = 0;
    // Right after PingHost, on the same thread: the round trip in microseconds from the kernel's
    // stamps, nothing without an echo reply.
    virtual std::optional<std::int64_t> RoundTripMicros() = 0;
    // The program is ending: lookups and echoes in progress end at once, and later ones return at
    // once without sending anything.
    virtual void AbandonWaits() = 0;
};

enum class Verdict { Online, Offline, NoDns };

// The verdict's word as the window shows it: "ONLINE", "OFFLINE", "NO DNS".
QString verdictWord(Verdict verdict);

// What one probe cycle found, handed on once the window shows it.
struct ProbeOutcome {
    std::int64_t startedUtcMs = 0; // when the cycle began
    QString host;                  // as typed, without the blanks around it
    QString address;               // the address probed; empty for NO DNS
    Verdict verdict = Verdict::NoDns;
    std::int32_t status = 0;               // the echo's status code; that of the stand-in echo for NO DNS
    QString statusLine;                    // Label2(0) as shown: "0   [ ip success ]", "NO DNS ENTRY"
    std::optional<std::int64_t> rttMicros; // nothing without an echo reply
};

// Those who keep or act on what the probes find (the history, the alerts). Called on the window's
// thread; each call must return at once.
class ProbeObserver {
public:
    virtual ~ProbeObserver() = default;
    virtual void sessionStarted(const QString& host) = 0;
    // After the last probeFinished of the session, by Stop or by auto-stop.
    virtual void sessionStopped() = 0;
    virtual void probeFinished(const ProbeOutcome& outcome) = 0;
};

// Where the probe cycle's waits run: work away from the window's thread, so that the window keeps
// repainting and answering while a lookup or an echo waits; then back on the window's thread.
class ProbeExecutor {
public:
    virtual ~ProbeExecutor() = default;
    // Runs work away from the window's thread; when it is done, then() runs on the window's
    // thread from its event loop. One piece of work at a time.
    virtual void run(std::function<void()> work, std::function<void()> then) = 0;
};

// The real network: Module1 over the platform's stand-ins.
class Module1Network final : public Network {
public:
    bool SocketsStartup() override { return Module1::SocketsStartup(); }
    void SocketsCleanup(net::Alerts& alerts) override { Module1::SocketsCleanup(alerts); }
    QString ResolveName(const QString& name) override { return Module1::ResolveName(name); }
    QString ResolveAddress(const QString& address) override { return Module1::ResolveAddress(address); }
    std::int32_t PingHost(const QString& host, const QString& data, Module1::EchoReply& reply) override {
        return Module1::PingHost(host, data, reply);
    }
    bool EchoNotPermitted() override { return Module1::EchoNotPermitted(); }
    std::optional<std::int64_t> RoundTripMicros() override { return Module1::LastRoundTripMicros(); }
    void AbandonWaits() override { Module1::AbandonWaits(); }
};

} // namespace monitor
