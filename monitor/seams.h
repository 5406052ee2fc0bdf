// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small interfaces through which the monitor reaches the main window, the toolkit and the
// network. ui/ implements the first two over Qt and Form1; tests replace any of them.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "monitor/verdict.h"
#include "net/Module1.h"
#include "net/message_box.h"

namespace monitor {

enum class Timer { Timer1, Timer2 };

// What the user chose beside the host: when to stop by itself, and on which verdict to beep.
struct SessionOptions {
    enum class Beep { OnOnline, OnOffline, Never };
    bool stopWhenOnline = false;
    bool stopWhenOffline = false;
    Beep beep = Beep::OnOnline;
};

// What the window hands the session at Start.
struct SessionRequest {
    QString host; // as typed, blanks included
    std::uint8_t intervalSeconds = 10;
    SessionOptions options;
};

// What the monitor shows in the main window, each through a call of its own; the window keeps no
// state of the session's and is never asked for what it shows.
class Window {
public:
    virtual ~Window() = default;
    // A session started: Stop on the button, the five result lines emptied, the host and interval
    // closed to edits, the session's picture shown.
    virtual void showStarted() = 0;
    // The session stopped: Start on the button, host and interval open again, the picture hidden;
    // the results stay.
    virtual void showStopped() = 0;
    // Start without a host: the keyboard goes to the host box.
    virtual void askForHost() = 0;
    // A probe cycle is under way: "Checking" in dark blue, the button reads Busy and takes no press.
    virtual void showChecking() = 0;
    // The cycle's waits are over: "Status" in black, the button reads Stop again.
    virtual void showCheckDone() = 0;
    // The status line and the round-trip line.
    virtual void showEchoLines(const QString& statusLine, const QString& roundTripLine) = 0;
    // The verdict's word in its colour, and the window title that names it.
    virtual void showVerdict(Verdict verdict) = 0;
    // When the host was last seen in the opposite state ("Was online : ..."), or nothing.
    virtual void showLastOpposite(const QString& text) = 0;
    // The name or address the host resolved to, shown in parentheses.
    virtual void showResolvedName(const QString& name) = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    virtual void focusWindow() = 0;
    virtual std::uintptr_t handle() = 0;
    virtual void setTimerEnabled(Timer t, bool on) = 0;
    virtual bool timerEnabled(Timer t) const = 0;
};

class Toolkit : public net::MessageBoxes {
public:
    virtual void Beep() = 0;
    // The local date in the locale's short form and the local time with seconds of the moment
    // utcMs (ms since the epoch), as the "Was ..." lines show them: "<date> /  <time>".
    virtual QString dateTimeText(std::int64_t utcMs) = 0;
    virtual bool IsNumeric(const QString& text) const = 0;
    virtual void FlashWindow(std::uintptr_t handle, bool invert) = 0;
    // Now, in milliseconds since the epoch (UTC); tests give a clock of their own.
    virtual std::int64_t nowUtcMs() { return QDateTime::currentMSecsSinceEpoch(); }
};

// The network module as the probe cycle uses it.
class Network {
public:
    virtual ~Network() = default;
    virtual bool SocketsStartup() = 0;
    virtual void SocketsCleanup(net::MessageBoxes& boxes) = 0;
    virtual QString ResolveName(const QString& name) = 0;
    virtual QString ResolveAddress(const QString& address) = 0;
    // One echo with data as payload to host, as Module1::Echo sends it.
    virtual Module1::EchoResult Echo(const QString& host, const QString& data) = 0;
    // The same echo awaited through the window's event loop instead of blocking it, as
    // Module1::EchoFromEventLoop sends it: returns at once, and done gets the result later from that
    // loop. Stand-ins whose Echo returns at once may answer at once.
    virtual void EchoFromEventLoop(const QString& host, const QString& data,
                                   std::function<void(const Module1::EchoResult&)> done) {
        done(Echo(host, data));
    }
    // The program is ending: lookups and echoes in progress end at once, and later ones return at
    // once without sending anything.
    virtual void AbandonWaits() = 0;
};

// What one probe cycle found, handed on once the window shows it.
struct ProbeOutcome {
    std::int64_t startedUtcMs = 0; // when the cycle began
    QString host;                  // as typed, without the blanks around it
    QString address;               // the address probed; empty for NO DNS
    Verdict verdict = Verdict::NoDns;
    std::int32_t status = 0;                 // the echo's status code; that of the stand-in echo for NO DNS
    QString statusLine;                      // the status line as shown: "0   [ ip success ]", "NO DNS ENTRY"
    std::optional<std::int64_t> rttMicros;   // nothing without an echo reply
    QString resolved{};                      // the name or address shown in parentheses; empty when none
    std::optional<std::uint8_t> ttl{};       // the TTL or hop limit of the echo's answer, where known
    QString responder{};                     // the address that answered or reported; empty when none
    std::optional<Module1::Family> family{}; // of the echo; nothing when none was sent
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
    // The same, on a thread of its own beside the work of run(), so that neither waits for the
    // other: the name of an address is looked up there while the echo goes out.
    virtual void runBeside(std::function<void()> work, std::function<void()> then) = 0;
    // True where no thread away from the window's could be had: then nothing that waits may run at
    // all, so the probe cycle looks up no names and awaits its echo through the window's event loop
    // (Network::EchoFromEventLoop).
    virtual bool onWindowThread() const { return false; }
};

// The real network: Module1 over the platform's stand-ins.
class Module1Network final : public Network {
public:
    bool SocketsStartup() override { return Module1::SocketsStartup(); }
    void SocketsCleanup(net::MessageBoxes& boxes) override { Module1::SocketsCleanup(boxes); }
    QString ResolveName(const QString& name) override { return Module1::ResolveName(name); }
    QString ResolveAddress(const QString& address) override { return Module1::ResolveAddress(address); }
    Module1::EchoResult Echo(const QString& host, const QString& data) override {
        return Module1::Echo(host, data);
    }
    void EchoFromEventLoop(const QString& host, const QString& data,
                           std::function<void(const Module1::EchoResult&)> done) override {
        Module1::EchoFromEventLoop(host, data, std::move(done));
    }
    void AbandonWaits() override { Module1::AbandonWaits(); }
};

} // namespace monitor
