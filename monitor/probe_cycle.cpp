#include "monitor/session.h"

namespace monitor {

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

bool MonitorSession::probeCycle() {
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(cycleRunning_);

    const QString host = window_.text(Control::Text1).trimmed();
    QString dotless = host;
    dotless.remove(QLatin1Char('.'));

    window_.setForeColor(Control::Frame1, colour::DarkBlue);
    window_.setText(Control::Frame1, QStringLiteral("Checking"));
    window_.setEnabled(Control::Command1, false);
    window_.setText(Control::Command1, QStringLiteral("Busy"));
    toolkit_.DoEvents(); // paints "Checking" and "Busy" before the calls that block

    Module1::EchoReply reply;
    reply.RoundTripTime = Module1::NoReplyRtt;

    auto endCheckDisplay = [this] {
        window_.setForeColor(Control::Frame1, colour::Black);
        window_.setText(Control::Frame1, QStringLiteral("Status"));
        window_.setEnabled(Control::Command1, true);
        window_.setText(Control::Command1, QStringLiteral("Stop"));
    };

    if (!network_.SocketsStartup()) {
        toolkit_.MessageBox(QStringLiteral("Windows Sockets for 32 bit Windows ") +
                                QStringLiteral("environments is not successfully responding."),
                            net::MessageIcon::None);
        // Leaving "Busy" up would leave the user no way to stop a session whose start-up keeps
        // failing, so the check display ends as after any probe.
        endCheckDisplay();
        return false;
    }

    QString target;
    QString resolved;
    bool noDns = false;
    if (host.size() > MaxHostLength) {
        noDns = true;
    } else if (toolkit_.IsNumeric(dotless)) {
        resolved = network_.ResolveAddress(host);
        target = host;
    } else {
        const QString address = network_.ResolveName(host);
        if (address.isEmpty())
            noDns = true;
        else
            target = resolved = address;
    }
    if (noDns)
        target = QStringLiteral("127.0.0.1");

    const std::int32_t status = network_.PingHost(target, QStringLiteral("Echo"), reply);
    window_.setText(Control::Label2_0, Module1::StatusText(status));
    window_.setText(Control::Label2_1, reply.RoundTripTime == Module1::NoReplyRtt
                                           ? QString()
                                           : QString::number(reply.RoundTripTime) + QStringLiteral(" ms"));
    endCheckDisplay();

    if (noDns) {
        window_.setForeColor(Control::Label9, colour::DarkBlue);
        window_.setText(Control::Label9, QStringLiteral("NO DNS"));
        window_.setTitle(titleFor("NO DNS"));
        window_.setText(Control::Label2_0, QStringLiteral("NO DNS ENTRY"));
        window_.setText(Control::Label2_1, QString());
        network_.SocketsCleanup(toolkit_);
        return false;
    }
    const bool online = !reply.DataArea.isEmpty() && reply.DataArea.at(0) != QChar(0);
    return verdict(online, resolved);
}

bool MonitorSession::verdict(bool online, const QString& resolved) {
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
        if (!window_.timerEnabled(Timer::Timer2) && window_.isMinimized()) {
            window_.setTimerEnabled(Timer::Timer2, true);
            window_.notifyVerdict(); // many taskbars show the attention faintly or not at all
        }
    }
    if (window_.isChecked(look.stopCondition)) {
        if (window_.isMinimized())
            window_.restore();
        ToggleSession();
        window_.focusWindow();
        network_.SocketsCleanup(toolkit_);
        return true;
    }
    network_.SocketsCleanup(toolkit_);
    return false;
}

} // namespace monitor
