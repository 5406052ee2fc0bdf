// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/session.h"
#include "net/ipv6.h"

#include <QCoreApplication>
#include <utility>

namespace monitor {

// One probe cycle reads as its steps in order, in three pieces: startProbeCycle on the UI thread
// up to the waits, resolveAndEcho on the worker (the lookup and the echo, which may each wait for
// seconds), and showResults back on the UI thread once they are done. The name of an address is
// looked up beside them (lookUpNameBeside), since the echo does not need it. The third piece is a
// continuation that the window's own event loop runs, rather than a nested event loop inside the
// cycle: with one loop nothing can re-enter the cycle while it waits, and the window keeps
// repainting, moving and answering its window manager meanwhile. Where the probes have no thread of
// their own, and for an address while the window is minimized, the echo is awaited through that
// same event loop (echoFromEventLoop); the cycle goes on in showResults all the same.

namespace {

// The dotless text is built with an 8-bit character position, so longer hosts cannot be
// classified; they end as NO DNS rather than as a failure.
constexpr qsizetype MaxHostLength = 254;

} // namespace

enum class MonitorSession::HostPath { Address, Name, TooLong };

// An address is probed as it is typed, and named beside the echo; a name is looked up first.
MonitorSession::HostPath MonitorSession::pathOf(const QString& host) const {
    if (host.size() > MaxHostLength)
        return HostPath::TooLong;
    QString dotless = host;
    dotless.remove(QLatin1Char('.'));
    if (toolkit_.IsNumeric(dotless) || net::IsIpv6Literal(host))
        return HostPath::Address;
    return HostPath::Name;
}

// What one cycle works with; the worker writes only the part from target on, while the UI thread
// waits for it and touches nothing of it.
struct MonitorSession::Cycle {
    std::int64_t startedUtcMs = 0;
    QString host;
    HostPath path = HostPath::Name;
    bool socketsStarted = false;
    QString nameBeside; // the address's name, when it came before the echo's end (UI thread only)
    QString target;
    QString resolved;
    bool noDns = false;
    Module1::EchoResult echo;
};

void MonitorSession::startProbeCycle() {
    cycleRunning_ = true;
    auto cycle = std::make_shared<Cycle>();
    current_ = cycle;
    cycle->startedUtcMs = toolkit_.nowUtcMs();
    cycle->host = state_.host;
    window_.showChecking();

    if (!network_.SocketsStartup()) {
        toolkit_.MessageBox(QStringLiteral("Windows Sockets for 32 bit Windows ") +
                                QStringLiteral("environments is not successfully responding."),
                            net::MessageIcon::None);
        // Leaving "Busy" up would leave the user no way to stop a session whose start-up keeps
        // failing, so the check display ends as after any probe.
        window_.showCheckDone();
        endProbeCycle(*cycle, false);
        return;
    }
    cycle->socketsStarted = true;

    cycle->path = pathOf(cycle->host);
    // Nobody sees the last line of a minimized window: its name waits for the window's return.
    if (cycle->path == HostPath::Address && !window_.isMinimized())
        lookUpNameBeside(cycle->host);
    // The window returns to its event loop here, which paints "Checking" and "Busy".
    auto then = [this, cycle, session = std::weak_ptr<int>(lifetime_)] {
        if (!session.expired())
            showResults(*cycle);
    };
    // A minimized window does only the work its probe needs. Only a name's lookup waits: an
    // address, or the stand-in echo of a host too long, is then echoed from the window's event
    // loop, which the echo never holds up, rather than handed to the probes' thread and back, which
    // woke two threads more at every probe.
    if (executor_.onWindowThread() || (cycle->path != HostPath::Name && window_.isMinimized())) {
        echoFromEventLoop(cycle, std::move(then));
        return;
    }
    Network& network = network_;
    executor_.run([&network, cycle] { resolveAndEcho(network, *cycle); }, std::move(then));
}

// On the worker: touches the network and the cycle, nothing of the window.
void MonitorSession::resolveAndEcho(Network& network, Cycle& cycle) {
    aim(&network, cycle);
    cycle.echo = network.Echo(cycle.target, QStringLiteral("Echo"));
}

// An address's echo, or, without a thread of the probes' own, any host's: a name is not looked up
// then, since the lookup would stop the window while it waits, and so reads NO DNS.
void MonitorSession::echoFromEventLoop(const std::shared_ptr<Cycle>& cycle, std::function<void()> then) {
    aim(nullptr, *cycle);
    network_.EchoFromEventLoop(cycle->target, QStringLiteral("Echo"),
                               [cycle, then = std::move(then)](const Module1::EchoResult& echo) {
                                   cycle->echo = echo;
                                   then();
                               });
}

// Where the echo goes: the host's address, the stand-in 127.0.0.1 for NO DNS. A name is looked up
// through network, and not at all without one.
void MonitorSession::aim(Network* network, Cycle& cycle) {
    switch (cycle.path) {
    case HostPath::Address:
        cycle.target = cycle.host;
        break;
    case HostPath::Name:
        if (network)
            cycle.target = cycle.resolved = network->ResolveName(cycle.host);
        cycle.noDns = cycle.target.isEmpty();
        break;
    case HostPath::TooLong:
        cycle.noDns = true;
        break;
    }
    if (cycle.noDns)
        cycle.target = QStringLiteral("127.0.0.1");
}

void MonitorSession::lookUpNameBeside(const QString& address) {
    // Nothing that waits may run where the probes have no thread of their own.
    if (executor_.onWindowThread())
        return;
    // A lookup still waiting (a dead name server) is left to end within its bound, and its name
    // shown if it is still wanted then; a second one beside it would only wait as long.
    if (std::exchange(nameLookupRunning_, true))
        return;
    auto name = std::make_shared<QString>();
    Network& network = network_;
    executor_.runBeside([&network, address, name] { *name = network.ResolveAddress(address); },
                        [this, address, name, session = std::weak_ptr<int>(lifetime_)] {
                            if (!session.expired())
                                nameFound(address, *name);
                        });
}

void MonitorSession::windowRestored() {
    if (state_.SessionActive && pathOf(state_.host) == HostPath::Address)
        lookUpNameBeside(state_.host);
}

// Before the echo's end the name goes with the verdict; after it, onto the last line of the
// session still watching that address. Without a name the line keeps what it showed.
void MonitorSession::nameFound(const QString& address, const QString& name) {
    nameLookupRunning_ = false;
    if (name.isEmpty())
        return;
    if (cycleRunning_ && current_ && current_->host == address) {
        current_->nameBeside = name;
        return;
    }
    if (state_.SessionActive && state_.host == address && state_.lastVerdict &&
        *state_.lastVerdict != Verdict::NoDns)
        window_.showResolvedName(name);
}

// What the cycle found, in the one form the window, the history and the alerts all get.
ProbeOutcome MonitorSession::outcomeOf(const Cycle& cycle) const {
    const Module1::EchoResult& echo = cycle.echo;
    ProbeOutcome outcome;
    outcome.startedUtcMs = cycle.startedUtcMs;
    outcome.host = cycle.host;
    outcome.status = echo.status;
    if (cycle.noDns) {
        // The stand-in echo to 127.0.0.1 says nothing of the host.
        outcome.verdict = Verdict::NoDns;
        outcome.statusLine = QStringLiteral("NO DNS ENTRY");
        return outcome;
    }
    outcome.verdict = echo.echoReply ? Verdict::Online : Verdict::Offline;
    outcome.address = cycle.target;
    outcome.statusLine = Module1::StatusText(echo.status);
    outcome.resolved = cycle.path == HostPath::Address ? cycle.nameBeside : cycle.resolved;
    if (echo.echoReply)
        outcome.rttMicros = echo.roundTripMicros;
    outcome.ttl = echo.ttl;
    outcome.responder = echo.responder;
    outcome.family = echo.family;
    return outcome;
}

void MonitorSession::showResults(const Cycle& cycle) {
    const Module1::EchoResult& echo = cycle.echo;
    // The round trip in whole ms, of a reply or of an error report. For NO DNS these are the lines
    // of the stand-in echo, which the verdict then replaces.
    window_.showEchoLines(Module1::StatusText(echo.status),
                          echo.roundTripMicros
                              ? QString::number(*echo.roundTripMicros / 1000) + QStringLiteral(" ms")
                              : QString());
    window_.showCheckDone();

    const ProbeOutcome outcome = outcomeOf(cycle);
    applyVerdict(outcome);
    reportOutcome(outcome);
    const bool autoStopped = stopWhenAsked(outcome.verdict);
    endProbeCycle(cycle, autoStopped);
}

// Keeps the verdict and since when, shows it with the lines that go with it, and beeps and starts
// the flasher as chosen.
void MonitorSession::applyVerdict(const ProbeOutcome& outcome) {
    const Verdict verdict = outcome.verdict;
    if (state_.lastVerdict != verdict) {
        state_.lastVerdict = verdict;
        state_.lastVerdictSinceUtcMs = outcome.startedUtcMs;
    }
    window_.showVerdict(verdict);
    if (verdict == Verdict::NoDns) {
        window_.showEchoLines(outcome.statusLine, QString());
        return;
    }
    const bool online = verdict == Verdict::Online;
    showLastStates(online, outcome.resolved);
    beepAsChosen(online);
}

// This verdict's state was last seen now; the line shows when the host was last seen the other way.
void MonitorSession::showLastStates(bool online, const QString& resolved) {
    (online ? state_.LastOnlineUtcMs : state_.LastOfflineUtcMs) = toolkit_.nowUtcMs();
    window_.showLastOpposite(lastStateText(!online));
    if (!resolved.isEmpty())
        window_.showResolvedName(resolved);
}

void MonitorSession::beepAsChosen(bool online) {
    const auto beep = online ? SessionOptions::Beep::OnOnline : SessionOptions::Beep::OnOffline;
    if (state_.options.beep != beep)
        return;
    toolkit_.Beep();
    if (!window_.timerEnabled(Timer::Timer2) && window_.isMinimized())
        window_.setTimerEnabled(Timer::Timer2, true);
}

void MonitorSession::reportOutcome(const ProbeOutcome& outcome) {
    for (ProbeObserver* observer : observers_)
        observer->probeFinished(outcome);
}

// The auto-stop: true when the verdict is the one the user asked to stop at, and the session ended.
bool MonitorSession::stopWhenAsked(Verdict verdict) {
    const bool asked = (verdict == Verdict::Online && state_.options.stopWhenOnline) ||
                       (verdict == Verdict::Offline && state_.options.stopWhenOffline);
    if (!asked)
        return false;
    if (window_.isMinimized())
        window_.restore();
    restartSchedule(); // as a press of Stop does
    stop();
    window_.focusWindow();
    return true;
}

// Every cycle ends here, whichever way it went: the socket session it opened is closed, and the
// tick, a remembered Stop and the ticks that fell due meanwhile are dealt with.
void MonitorSession::endProbeCycle(const Cycle& cycle, bool autoStopped) {
    if (cycle.socketsStarted) {
        network_.SocketsCleanup(toolkit_);
        warnOnceWithoutPingPermission(cycle);
    }
    cycleRunning_ = false;
    current_.reset();
    if (!autoStopped) // the auto-stop has reset TickCounter already
        advanceTickCounter();
    if (stopPending_ && state_.SessionActive) {
        restartSchedule();
        stop();
    }
    stopPending_ = false;
    if (const int owed = std::exchange(pendingTicks_, 0); owed > 0 && state_.SessionActive)
        runTicks(owed);
}

// Without the right to ping every probe reads like a dead host; the first time, say why and how
// to allow it, then go on as before.
void MonitorSession::warnOnceWithoutPingPermission(const Cycle& cycle) {
    if (!cycle.echo.notPermitted || std::exchange(pingPermissionWarned_, true))
        return;
    const QString program = QCoreApplication::applicationFilePath();
    toolkit_.MessageBox(
        QStringLiteral(
            "Tarvok may not send ping requests (ICMP echo) on this computer, so every probe "
            "reads as \"ip general failure\" whether the host is up or not.\n\n"
            "Allow it in one of two ways:\n"
            "- ping sockets for your group: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
            "- only where ping sockets cannot be had, the raw socket right, for an installed copy that "
            "only root may replace, since the program then reads every ICMP packet that reaches this "
            "computer with that right: sudo setcap cap_net_raw+ep ") +
            (program.isEmpty() ? QStringLiteral("tarvok") : program),
        net::MessageIcon::Warning);
}

} // namespace monitor
