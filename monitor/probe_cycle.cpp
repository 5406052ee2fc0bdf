#include "monitor/session.h"
#include "net/ipv6.h"
#include "net/trim.h"

#include <QCoreApplication>
#include <utility>

namespace monitor {

// One probe cycle reads as its steps in order, in three pieces: startProbeCycle on the UI thread
// up to the waits, resolveAndEcho on the worker (the lookup and the echo, which may each wait for
// seconds), and showResults back on the UI thread once they are done. The third piece is a
// continuation that the window's own event loop runs, rather than a nested event loop inside the
// cycle: with one loop nothing can re-enter the cycle while it waits, and the window keeps
// repainting, moving and answering its window manager meanwhile.

namespace {

// The dotless text is built with an 8-bit character position, so longer hosts cannot be
// classified; they end as NO DNS rather than as a failure.
constexpr qsizetype MaxHostLength = 254;

struct VerdictLook {
    std::uint32_t colour;
    const char* word;
    Control beepOption;
    Control stopCondition;
};

constexpr VerdictLook Online{colour::Green, "ONLINE", Control::Option1, Control::Check1};
constexpr VerdictLook Offline{colour::Red, "OFFLINE", Control::Option2, Control::Check2};

QString titleFor(const char* word) {
    return QString::fromLatin1(word) + QStringLiteral(" - ") + AppTitle;
}

} // namespace

enum class HostPath { Address, Name, TooLong };

// What one cycle works with; the worker writes only the second half, while the UI thread waits
// for it and touches nothing of it.
struct MonitorSession::Cycle {
    std::int64_t startedUtcMs = 0;
    QString host;
    HostPath path = HostPath::Name;
    bool socketsStarted = false;
    QString target;
    QString resolved;
    bool noDns = false;
    Module1::EchoReply reply;
    std::int32_t status = 0;
    std::optional<std::int64_t> rttMicros;
    bool echoNotPermitted = false;
};

QString verdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::Online:
        return QStringLiteral("ONLINE");
    case Verdict::Offline:
        return QStringLiteral("OFFLINE");
    case Verdict::NoDns:
        break;
    }
    return QStringLiteral("NO DNS");
}

void MonitorSession::startProbeCycle() {
    cycleRunning_ = true;
    auto cycle = std::make_shared<Cycle>();
    cycle->startedUtcMs = toolkit_.nowUtcMs();
    cycle->host = net::trimSpaces(window_.text(Control::Text1));
    QString dotless = cycle->host;
    dotless.remove(QLatin1Char('.'));

    window_.setForeColor(Control::Frame1, colour::DarkBlue);
    window_.setText(Control::Frame1, QStringLiteral("Checking"));
    window_.setEnabled(Control::Command1, false);
    window_.setText(Control::Command1, QStringLiteral("Busy"));

    cycle->reply.RoundTripTime = Module1::NoReplyRtt;

    if (!network_.SocketsStartup()) {
        toolkit_.MessageBox(QStringLiteral("Windows Sockets for 32 bit Windows ") +
                                QStringLiteral("environments is not successfully responding."),
                            net::MessageIcon::None);
        // Leaving "Busy" up would leave the user no way to stop a session whose start-up keeps
        // failing, so the check display ends as after any probe.
        endCheckDisplay();
        endProbeCycle(*cycle, false);
        return;
    }
    cycle->socketsStarted = true;

    if (cycle->host.size() > MaxHostLength)
        cycle->path = HostPath::TooLong;
    else if (toolkit_.IsNumeric(dotless) || net::IsIpv6Literal(cycle->host))
        cycle->path = HostPath::Address;
    else
        cycle->path = HostPath::Name;

    // The window returns to its event loop here, which paints "Checking" and "Busy".
    Network& network = network_;
    executor_.run([&network, cycle] { resolveAndEcho(network, *cycle); },
                  [this, cycle, session = std::weak_ptr<int>(lifetime_)] {
                      if (!session.expired())
                          showResults(*cycle);
                  });
}

// On the worker: touches the network and the cycle, nothing of the window.
void MonitorSession::resolveAndEcho(Network& network, Cycle& cycle) {
    switch (cycle.path) {
    case HostPath::Address:
        cycle.resolved = network.ResolveAddress(cycle.host);
        cycle.target = cycle.host;
        break;
    case HostPath::Name:
        cycle.target = cycle.resolved = network.ResolveName(cycle.host);
        cycle.noDns = cycle.target.isEmpty();
        break;
    case HostPath::TooLong:
        cycle.noDns = true;
        break;
    }
    if (cycle.noDns)
        cycle.target = QStringLiteral("127.0.0.1");
    cycle.status = network.PingHost(cycle.target, QStringLiteral("Echo"), cycle.reply);
    cycle.rttMicros = network.RoundTripMicros();
    cycle.echoNotPermitted = network.EchoNotPermitted();
}

void MonitorSession::showResults(Cycle& cycle) {
    const Module1::EchoReply& reply = cycle.reply;
    window_.setText(Control::Label2_0, Module1::StatusText(cycle.status));
    window_.setText(Control::Label2_1, reply.RoundTripTime == Module1::NoReplyRtt
                                           ? QString()
                                           : QString::number(reply.RoundTripTime) + QStringLiteral(" ms"));
    endCheckDisplay();

    const bool online = !reply.DataArea.isEmpty() && reply.DataArea.at(0) != QChar(0);
    const Verdict verdict = cycle.noDns ? Verdict::NoDns : online ? Verdict::Online : Verdict::Offline;
    applyVerdict(verdict, cycle.resolved);
    reportOutcome(cycle, verdict);
    const bool autoStopped = stopWhenAsked(verdict);
    endProbeCycle(cycle, autoStopped);
}

void MonitorSession::endCheckDisplay() {
    window_.setForeColor(Control::Frame1, colour::Black);
    window_.setText(Control::Frame1, QStringLiteral("Status"));
    window_.setEnabled(Control::Command1, true);
    window_.setText(Control::Command1, QStringLiteral("Stop"));
}

// Paints the verdict, keeps the time of this state, beeps and starts the flasher as chosen.
void MonitorSession::applyVerdict(Verdict verdict, const QString& resolved) {
    if (verdict == Verdict::NoDns) {
        window_.setForeColor(Control::Label9, colour::DarkBlue);
        window_.setText(Control::Label9, QStringLiteral("NO DNS"));
        window_.setTitle(titleFor("NO DNS"));
        window_.setText(Control::Label2_0, QStringLiteral("NO DNS ENTRY"));
        window_.setText(Control::Label2_1, QString());
        return;
    }
    const bool online = verdict == Verdict::Online;
    const VerdictLook& look = online ? Online : Offline;
    QString& own = online ? state_.LastOnlineText : state_.LastOfflineText;
    const QString& other = online ? state_.LastOfflineText : state_.LastOnlineText;

    window_.setForeColor(Control::Label9, look.colour);
    window_.setText(Control::Label9, QString::fromLatin1(look.word));
    window_.setTitle(titleFor(look.word));
    own = (online ? QStringLiteral("Was online : ") : QStringLiteral("Was offline : ")) +
          toolkit_.dateText() + QStringLiteral(" /  ") + toolkit_.timeText();
    window_.setText(Control::Label7, other);
    if (!resolved.isEmpty())
        window_.setText(Control::Label10, QLatin1Char('(') + resolved + QLatin1Char(')'));

    if (window_.isChecked(look.beepOption)) {
        toolkit_.Beep();
        if (!window_.timerEnabled(Timer::Timer2) && window_.isMinimized())
            window_.setTimerEnabled(Timer::Timer2, true);
    }
}

void MonitorSession::reportOutcome(const Cycle& cycle, Verdict verdict) {
    if (observers_.empty())
        return;
    ProbeOutcome outcome;
    outcome.startedUtcMs = cycle.startedUtcMs;
    outcome.host = cycle.host;
    outcome.address = verdict == Verdict::NoDns ? QString() : cycle.target;
    outcome.verdict = verdict;
    outcome.status = cycle.status;
    outcome.statusLine = window_.text(Control::Label2_0);
    if (verdict != Verdict::NoDns)
        outcome.rttMicros = cycle.rttMicros;
    for (ProbeObserver* observer : observers_)
        observer->probeFinished(outcome);
}

// The auto-stop: true when the verdict is the one the user asked to stop at, and the session ended.
bool MonitorSession::stopWhenAsked(Verdict verdict) {
    if (verdict == Verdict::NoDns)
        return false;
    const VerdictLook& look = verdict == Verdict::Online ? Online : Offline;
    if (!window_.isChecked(look.stopCondition))
        return false;
    if (window_.isMinimized())
        window_.restore();
    ToggleSession();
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
    if (!autoStopped) // the auto-stop has reset TickCounter already
        advanceTickCounter();
    if (std::exchange(stopPending_, false) && state_.SessionActive)
        ToggleSession();
    if (const int owed = std::exchange(pendingTicks_, 0); owed > 0 && state_.SessionActive)
        runTicks(owed);
}

// Without the right to ping every probe reads like a dead host; the first time, say why and how
// to allow it, then go on as before.
void MonitorSession::warnOnceWithoutPingPermission(const Cycle& cycle) {
    if (!cycle.echoNotPermitted || std::exchange(pingPermissionWarned_, true))
        return;
    const QString program = QCoreApplication::applicationFilePath();
    toolkit_.MessageBox(
        QStringLiteral(
            "Tarvok may not send ping requests (ICMP echo) on this computer, so every probe "
            "reads as \"ip general failure\" whether the host is up or not.\n\n"
            "Allow it in one of two ways:\n"
            "- ping sockets for your group: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
            "- the raw socket right for the program: sudo setcap cap_net_raw+ep ") +
            (program.isEmpty() ? QStringLiteral("tarvok") : program),
        net::MessageIcon::Warning);
}

} // namespace monitor
