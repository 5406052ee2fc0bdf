// SPDX-License-Identifier: GPL-3.0-or-later
// The alerts: the up/down state with its thresholds, which notification a change calls for, the
// change command on a real /bin/sh, and the settings that steer them.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "alerts/change_command.h"
#include "alerts/link_state.h"
#include "alerts/notice.h"
#include "fakes/alerting_window.h"
#include "fakes/fake_diagnoser.h"
#include "fakes/manual_deadline.h"
#include "monitor/duration_text.h"
#include "ui/break_finding.h"
#include "ui/preferences.h"
#include "ui/settings.h"
#include "ui/verdict_announcement.h"

using alerts::LinkState;
using alerts::StateChange;
using monitor::ProbeOutcome;
using monitor::Verdict;

namespace {

// The base of all times made up here. It is a whole second, so the environment test can expect
// 2025-12-22T13:05:09Z exactly.
constexpr std::int64_t T0 = 1'766'408'709'000; // 2025-12-22 13:05:09 UTC

// Builds a probe result from one letter: 'o' for ONLINE, 'x' for OFFLINE, and any other letter,
// written 'n' in the tests, for NO DNS.
ProbeOutcome outcome(char verdict, std::int64_t startedUtcMs,
                     const QString& host = QStringLiteral("gateway.test")) {
    ProbeOutcome o;
    o.startedUtcMs = startedUtcMs;
    o.host = host;
    switch (verdict) {
    case 'o':
        o.verdict = Verdict::Online;
        o.address = QStringLiteral("10.0.0.2");
        o.statusLine = QStringLiteral("0   [ ip success ]");
        // Shown in two ways by what is tested: the notice says "7 ms", while the change command
        // gets "7.250". The status lines carry three spaces in a row, which both outputs are
        // expected to shrink to one.
        o.rttMicros = 7250;
        break;
    case 'x':
        o.verdict = Verdict::Offline;
        o.address = QStringLiteral("10.0.0.2");
        o.status = 11010;
        o.statusLine = QStringLiteral("11010   [ ip req timed out ]");
        break;
    default:
        o.verdict = Verdict::NoDns;
        // A NO DNS result carries a status number but no address. The environment test relies on
        // this: it expects an empty TARVOK_STATUS although the number is set here.
        o.status = 11010;
        o.statusLine = QStringLiteral("NO DNS ENTRY");
        break;
    }
    return o;
}

StateChange change(LinkState state, char verdict, std::int64_t previousForMs,
                   const QString& host = QStringLiteral("gateway.test")) {
    // The previous state began at T0 and the new one begins previousForMs later, so their
    // difference is the length that the texts report. With 42'000 the notice reads "up for 42 s".
    // The probe that brought the change is given the time at which the new state begins.
    return {state, T0 + previousForMs, T0, outcome(verdict, T0 + previousForMs, host)};
}

// Records what the policy does, with the window's state as the test sets it.
struct RecordingSurface final : alerts::NoticeSurface {
    // By default the window counts as shown and neither direction beeps. The policy reads these
    // through the overrides below, so a test can change them between two events.
    bool minimized = false;
    bool beepUp = false;
    bool beepDown = false;
    QStringList log;

    bool windowMinimized() const override { return minimized; }
    bool beepsFor(LinkState state) const override { return state == LinkState::Up ? beepUp : beepDown; }
    void post(const alerts::Notice& notice) override {
        // A body has two lines without a finding and three with one. Two line breaks therefore
        // mean that the middle line names the break, and that line is added to the log entry;
        // otherwise the entry is just "post up" or "post down".
        log << (notice.state == LinkState::Up ? QStringLiteral("post up") : QStringLiteral("post down")) +
                   (notice.body.count(QLatin1Char('\n')) == 2
                        ? QStringLiteral(": ") + notice.body.section('\n', 1, 1)
                        : QString());
    }
    void withdraw() override { log << QStringLiteral("withdraw"); }
};

// The runner's lines, as they would reach standard error.
struct Listener {
    QStringList lines;
    // The callback keeps a pointer to this object, so a Listener must not be copied or moved, and
    // must stay alive as long as the command can still report lines.
    explicit Listener(alerts::ChangeCommand& command) {
        command.say = [this](const QString& line) { lines << line; };
    }
};

// Within single quotes the shell expands nothing, so spaces and dollar signs in a path stay plain
// text. A path with a single quote in it would end the quoting early and must not be passed.
QString shellQuoted(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// Returns an empty array both for an empty file and for one that cannot be opened. Callers use
// this: a pid file not yet written and a process entry that has vanished both read as empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gone, or a zombie waiting for a parent that no longer reaps.
bool processGone(const QByteArray& pid) {
    // The line has the form "pid (name) state ...". The name may itself contain brackets or
    // spaces, so the search starts from the last closing bracket and skips it and one space to
    // reach the state letter. The pid is trimmed because echo wrote a line break after it.
    const QByteArray stat =
        readAll(QStringLiteral("/proc/") + QString::fromLatin1(pid.trimmed()) + QStringLiteral("/stat"));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

// Slots ending in _data supply the rows for the test of the same name. Tests of the command run
// real processes and wait for its finished signal; long time limits are driven by a
// ManualDeadline, so no test has to sit through 60 seconds.
class TestAlerts : public QObject {
    Q_OBJECT
private slots:
    void stateFollowsVerdictRuns_data();
    void stateFollowsVerdictRuns();
    void durationText_data();
    void durationText();
    void noticeText();
    void whenToPost_data();
    void whenToPost();

    void commandEnvironment_data();
    void commandEnvironment();
    void commandOutputAndExitStatus_data();
    void commandOutputAndExitStatus();
    void commandsQueueInOrderWithALimit();
    void downCommandWaitsForItsFinding_data();
    void downCommandWaitsForItsFinding();
    void findingsAskedForAndShown();
    void endlessOutputLineKeepsMemoryBounded();
    void slowCommandHoldsUpNoProbe();
    void commandRunningTooLongIsEnded_data();
    void commandRunningTooLongIsEnded();

    void trayStartStopIsTheButtonsOperation();

    void settingsSavedAndReadBack();
    void badSettingsReadAsDefaults_data();
    void badSettingsReadAsDefaults();
    void preferencesSaveAtOnceAndSayWhatDefaulted();
    void onChangeHoldsOverTheSavedCommand();
    void twoProgramsEditDifferentKeys();
    void unreadableSettingsAreSaidAndKept_data();
    void unreadableSettingsAreSaidAndKept();
    void failedSaveShowsInTheDialog();
    void preferencesCountInWords_data();
    void preferencesCountInWords();
};

void TestAlerts::stateFollowsVerdictRuns_data() {
    QTest::addColumn<int>("downAfter");
    QTest::addColumn<int>("upAfter");
    // One probe a second: o ONLINE, x OFFLINE, n NO DNS; | starts a new session.
    QTest::addColumn<QString>("verdicts");
    // Each change: "probe index:new state:index of the probe it began at:length of the previous state in s".
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("a session's first verdict sets the state silently") << 1 << 1 << "x" << QStringList{};
    QTest::newRow("thresholds 1/1: every change of verdict kind")
        << 1 << 1 << "ooxo" << QStringList{"2:down:2:2", "3:up:3:1"};
    // Traced: probes 2, 3 and 4 are lost, so the third loss at index 4 reports the change, dated
    // back to index 2 after 2 s of up. The answer at index 6 ends a down state that is counted
    // from index 2, hence 4 s.
    QTest::newRow("down after three lost probes begins at the first of them")
        << 3 << 1 << "ooxxxxo" << QStringList{"4:down:2:2", "6:up:6:4"};
    QTest::newRow("runs shorter than the threshold change nothing") << 3 << 1 << "oxxoxxo" << QStringList{};
    // The run is x at index 1 and n at index 2. If the two kinds were counted apart, no run would
    // reach the threshold of 2.
    QTest::newRow("OFFLINE and NO DNS make one run of down") << 2 << 1 << "oxnx" << QStringList{"2:down:1:1"};
    QTest::newRow("OFFLINE to NO DNS and back is no change") << 1 << 1 << "xnnx" << QStringList{};
    // The single answer at index 1 is broken off by the loss at index 2 and leaves no trace. The
    // down state still counts from index 0, so the recovery that begins at index 3 reports 3 s of
    // down.
    QTest::newRow("up after two answers in a row") << 1 << 2 << "xoxoo" << QStringList{"4:up:3:3"};
    QTest::newRow("a new session starts silent again") << 1 << 1 << "xo|x|o" << QStringList{"1:up:1:1"};
}

void TestAlerts::stateFollowsVerdictRuns() {
    QFETCH(int, downAfter);
    QFETCH(int, upAfter);
    QFETCH(QString, verdicts);
    QFETCH(QStringList, changes);
    alerts::LinkStateTracker tracker;
    tracker.setThresholds({downAfter, upAfter});
    QStringList seen;
    int index = 0;
    for (QChar v : verdicts) {
        if (v == QLatin1Char('|')) {
            // Forgets the session, so the next verdict sets the state without a report. The
            // continue also skips the index step: the separator takes no second, and the indexes
            // in the expected changes count probes alone.
            tracker.reset();
            continue;
        }
        const std::int64_t at = T0 + index * 1000;
        // A result comes back just for a probe that completes a change. It must carry that very
        // probe, and the tracker's own start time must agree with the one reported.
        if (const auto c = tracker.feed(outcome(v.toLatin1(), at))) {
            QCOMPARE(c->outcome.startedUtcMs, at);
            QCOMPARE(tracker.sinceUtcMs(), c->sinceUtcMs);
            // Writes the change in the form of the data column, with times turned back into probe
            // indexes. That works because the probes are exactly one second apart.
            seen << QStringLiteral("%1:%2:%3:%4")
                        .arg(index)
                        .arg(c->state == LinkState::Up ? "up" : "down")
                        .arg((c->sinceUtcMs - T0) / 1000)
                        .arg(c->previousForMs() / 1000);
        }
        ++index;
    }
    QCOMPARE(seen, changes);
}

void TestAlerts::durationText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("under a second") << qint64(999) << "0 s";
    QTest::newRow("seconds, floored") << qint64(59'999) << "59 s";
    QTest::newRow("a whole minute leaves out the seconds") << qint64(60'000) << "1 min";
    QTest::newRow("minutes and seconds") << qint64(303'000) << "5 min 3 s";
    // At most two units are shown and the rest is dropped, not rounded: 59 s short of the next
    // minute still gives 13 min. The row for days does the same with its 5 leftover seconds.
    QTest::newRow("hours and minutes, seconds dropped")
        << qint64((2 * 3600 + 13 * 60 + 59) * 1000) << "2 h 13 min";
    QTest::newRow("days and hours") << qint64((3 * 86400 + 4 * 3600 + 5) * 1000) << "3 d 4 h";
}

void TestAlerts::durationText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(monitor::durationText(ms), text);
}

void TestAlerts::noticeText() {
    // The host contains '<' to show that the summary carries it as it is, with no escaping at this
    // stage.
    const alerts::Notice down =
        alerts::noticeFor(change(LinkState::Down, 'x', (2 * 3600 + 13 * 60) * 1000, "x<y"));
    QCOMPARE(down.summary, QStringLiteral("x<y is down"));
    QCOMPARE(down.body, QStringLiteral("11010 [ ip req timed out ]\nup for 2 h 13 min"));
    QVERIFY(down.critical);
    QCOMPARE(down.category, QStringLiteral("network.disconnected"));
    // A finding is put between the status and the duration. RecordingSurface and the policy tests
    // depend on this place, as they read the middle line of the body.
    const diagnosis::Finding gateway = gatewayFinding();
    QCOMPARE(
        alerts::noticeFor(change(LinkState::Down, 'x', 42'000), &gateway).body,
        QStringLiteral("11010 [ ip req timed out ]\nthe gateway 192.0.2.1 does not answer\nup for 42 s"));

    const alerts::Notice up = alerts::noticeFor(change(LinkState::Up, 'o', 42'000));
    QCOMPARE(up.summary, QStringLiteral("gateway.test is up again"));
    QCOMPARE(up.body, QStringLiteral("0 [ ip success ], round trip 7 ms\ndown for 42 s"));
    QVERIFY(!up.critical);
    QCOMPARE(up.category, QStringLiteral("network.connected"));
    // A recovery has no break to name, so a finding passed along with it must leave the text
    // unchanged.
    QCOMPARE(alerts::noticeFor(change(LinkState::Up, 'o', 42'000), &gateway).body, up.body);
}

void TestAlerts::whenToPost_data() {
    QTest::addColumn<bool>("beepUp");
    QTest::addColumn<bool>("beepDown");
    QTest::addColumn<bool>("everyChange");
    // m minimize, r restore, d the user dismisses it, D a change to down, U a change to up, G and P
    // where the break is found for the last change to down (the gateway, the path)
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("shown: nothing by default") << true << true << false << "DU" << QStringList{};
    // The down posts because the window is minimized and the beep for that direction is on. The up
    // has no beep, yet it posts too, since otherwise the notice on screen would go on claiming
    // that the host is down.
    QTest::newRow("minimized, beep on OFFLINE: down posts, up replaces it whatever the option")
        << false << true << false << "mDU" << QStringList{"post down", "post up"};
    QTest::newRow("minimized, beep on ONLINE only: the down is silent, the up posts")
        << true << false << false << "mDU" << QStringList{"post up"};
    // Once the window is shown again and the notice withdrawn, the later change to up finds
    // nothing to replace and posts nothing.
    QTest::newRow("restoring withdraws it")
        << false << true << false << "mDrU" << QStringList{"post down", "withdraw"};
    // The up after the dismissal is silent, as no notice is left to replace and its beep is off.
    // The second down posts again: a dismissal applies to one notice, not to later ones.
    QTest::newRow("dismissed stays down until a change the beep option asks for")
        << false << true << false << "mDdUD" << QStringList{"post down", "post down"};
    QTest::newRow("a dismissed one is not withdrawn on restore")
        << false << true << false << "mDdr" << QStringList{"post down"};
    QTest::newRow("every change: shown or minimized, whatever the options")
        << false << false << true << "DUmD" << QStringList{"post down", "post up", "post down"};
    const QString gatewayLine = QStringLiteral("post down: the gateway 192.0.2.1 does not answer");
    QTest::newRow("the break found: the down notice is replaced by one with its line")
        << false << true << false << "mDG" << QStringList{"post down", gatewayLine};
    // G comes twice but is logged once, because the notice on screen already carries that line. P
    // brings another line and replaces it.
    QTest::newRow("the same line again posts nothing, a new one does")
        << false << true << false << "mDGGP"
        << QStringList{"post down", gatewayLine, "post down: " + pathFinding().text};
    QTest::newRow("no notice up: the finding posts none") << true << true << false << "DG" << QStringList{};
    QTest::newRow("dismissed: the finding does not bring it back")
        << false << true << false << "mDdG" << QStringList{"post down"};
    // The finding concerns the earlier down state. Posting it now would put an old failure over
    // the news that the host is back.
    QTest::newRow("the notice up is the recovery's: a late finding leaves it")
        << false << true << false << "mDUG" << QStringList{"post down", "post up"};
}

void TestAlerts::whenToPost() {
    QFETCH(bool, beepUp);
    QFETCH(bool, beepDown);
    QFETCH(bool, everyChange);
    QFETCH(QString, events);
    QFETCH(QStringList, log);
    RecordingSurface surface;
    surface.beepUp = beepUp;
    surface.beepDown = beepDown;
    alerts::NoticePolicy policy(surface);
    policy.setEveryChange(everyChange);
    for (QChar e : events) {
        switch (e.toLatin1()) {
        case 'm':
            // The policy is not told about minimizing; it asks the surface when a change arrives.
            // Restoring, in contrast, is an event of its own, because a notice on screen has to be
            // withdrawn at that moment.
            surface.minimized = true;
            break;
        case 'r':
            // The surface must report the new window state before the policy is told of it, in
            // case the policy asks while handling the call.
            surface.minimized = false;
            policy.windowRestored();
            break;
        case 'd':
            policy.noticeClosed();
            break;
        case 'D':
            policy.stateChanged(change(LinkState::Down, 'x', 5000));
            break;
        case 'U':
            policy.stateChanged(change(LinkState::Up, 'o', 5000));
            break;
        case 'G':
            policy.breakFound(change(LinkState::Down, 'x', 5000), gatewayFinding());
            break;
        case 'P':
            policy.breakFound(change(LinkState::Down, 'x', 5000), pathFinding());
            break;
        }
    }
    QCOMPARE(surface.log, log);
}

void TestAlerts::commandEnvironment_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<char>("verdict");
    QTest::addColumn<bool>("found"); // where the break is was found: the gateway
    QTest::addColumn<QStringList>("expected");
    // The test passes 2 h 16 min plus 999 ms. That is 8160 whole seconds, so the expected value
    // also shows that the remainder is cut off and not rounded up.
    const QStringList since{"TARVOK_PREVIOUS_SINCE=2025-12-22T13:05:09Z", "TARVOK_PREVIOUS_FOR_S=8160"};
    // The three break variables are set even when nothing is known. A command can thus read them
    // without first testing whether they exist.
    const QStringList unknown{"TARVOK_BREAK=unknown", "TARVOK_BREAK_AT=", "TARVOK_BREAK_TEXT="};
    const QStringList offline{"TARVOK_ADDRESS=10.0.0.2", "TARVOK_HOST=gateway.test",
                              "TARVOK_RTT_MS=",          "TARVOK_STATE=down",
                              "TARVOK_STATUS=11010",     "TARVOK_STATUS_TEXT=11010 [ ip req timed out ]",
                              "TARVOK_VERDICT=OFFLINE"};
    QTest::newRow("down at OFFLINE, nothing found: unknown")
        << "gateway.test" << 'x' << false << offline + since + unknown;
    QTest::newRow("down at OFFLINE, the gateway found")
        << "gateway.test" << 'x' << true
        << offline + since +
               QStringList{"TARVOK_BREAK=gateway", "TARVOK_BREAK_AT=192.0.2.1",
                           "TARVOK_BREAK_TEXT=the gateway 192.0.2.1 does not answer"};
    // Both the address and the status number are empty here, while the status text still says what
    // happened.
    QTest::newRow("down at NO DNS: no address, no status code")
        << "gateway.test" << 'n' << false
        << QStringList{"TARVOK_ADDRESS=",      "TARVOK_HOST=gateway.test", "TARVOK_RTT_MS=",
                       "TARVOK_STATE=down",    "TARVOK_STATUS=",           "TARVOK_STATUS_TEXT=NO DNS ENTRY",
                       "TARVOK_VERDICT=NO DNS"} +
               since + unknown;
    // A finding is passed in this row on purpose: with the state up it must be ignored, giving
    // "none" and two empty values.
    QTest::newRow("up with its round trip: no break, whatever was found before")
        << "gateway.test" << 'o' << true
        << QStringList{"TARVOK_ADDRESS=10.0.0.2", "TARVOK_HOST=gateway.test",
                       "TARVOK_RTT_MS=7.250",     "TARVOK_STATE=up",
                       "TARVOK_STATUS=0",         "TARVOK_STATUS_TEXT=0 [ ip success ]",
                       "TARVOK_VERDICT=ONLINE",   "TARVOK_BREAK=none",
                       "TARVOK_BREAK_AT=",        "TARVOK_BREAK_TEXT="} +
               since;
}

// The command prints its environment; the test's own lines say what it got.
void TestAlerts::commandEnvironment() {
    QFETCH(QString, host);
    QFETCH(char, verdict);
    QFETCH(bool, found);
    QFETCH(QStringList, expected);
    alerts::ChangeCommand command;
    Listener listener(command);
    // The spy has to exist before the change is passed on, or an early signal could be missed.
    QSignalSpy finished(&command, &alerts::ChangeCommand::finished);
    // The command inherits the environment of the test run, so a variable that may have been set
    // for the tests themselves is filtered out. The C locale makes sort order by bytes, the same
    // order that the QStringList sort below gives for these ASCII lines.
    command.setCommandLine(
        QStringLiteral("env | grep '^TARVOK_' | grep -v '^TARVOK_SOURCE_DIR=' | LC_ALL=C sort"));
    const LinkState state = verdict == 'o' ? LinkState::Up : LinkState::Down;
    command.changed(change(state, verdict, (2 * 3600 + 16 * 60) * 1000 + 999, host),
                    found ? std::optional(gatewayFinding()) : std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    expected.sort(); // as LC_ALL=C sort has them
    QStringList got;
    // Cuts the prefix off each reported line, which leaves the plain NAME=value pairs.
    for (const QString& line : listener.lines)
        got << line.mid(QStringLiteral("on-change: ").size());
    QCOMPARE(got, expected);
}

void TestAlerts::commandOutputAndExitStatus_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("lines");
    // Output from both streams has to arrive in the order in which it was written, and the last
    // piece counts as a line although no line break ends it.
    QTest::newRow("each line of both streams, prefixed, the last one unterminated")
        << "echo one; echo two >&2; printf three"
        << QStringList{"on-change: one", "on-change: two", "on-change: three"};
    QTest::newRow("a non-zero exit is said with its status")
        << "echo failing; exit 3"
        << QStringList{"on-change: failing", "on-change: the command exited with status 3"};
    // 127 is the shell's status for a command it cannot find. The shell's own message is thrown
    // away, since its wording differs between shells and would make the expected lines depend on
    // the system.
    QTest::newRow("a command the shell cannot find")
        << "exec /nonexistent/tarvok-test-command 2>/dev/null"
        << QStringList{"on-change: the command exited with status 127"};
    const QString cut = QStringLiteral(" [line cut: longer than 4096 bytes]");
    // Of the 10000 bytes the first 4096 are kept and the rest is dropped up to the line break. The
    // echo after it ends the long line, so that "next" begins a new one and must come through
    // complete.
    QTest::newRow("a line longer than the limit is cut, says so, and the next line is whole")
        << "head -c 10000 /dev/zero | tr '\\0' a; echo; echo next"
        << QStringList{"on-change: " + QString(4096, QLatin1Char('a')) + cut, "on-change: next"};
    // The two octal bytes are one character in UTF-8. After 4095 letters its first byte would be
    // number 4096 and its second would lie past the limit, so the whole character is left out and
    // 4095 letters remain.
    QTest::newRow("a cut never splits a character")
        << "printf %4095s '' | tr ' ' a; printf '\\303\\251\\303\\251\\n'"
        << QStringList{"on-change: " + QString(4095, QLatin1Char('a')) + cut};
    // Exactly 4096 bytes is still within the limit, so no note about a cut may appear, even though
    // the line is ended by the end of output and not by a line break.
    QTest::newRow("an unterminated line at the limit's length is whole")
        << "printf %4096s '' | tr ' ' a" << QStringList{"on-change: " + QString(4096, QLatin1Char('a'))};
}

void TestAlerts::commandOutputAndExitStatus() {
    QFETCH(QString, commandLine);
    QFETCH(QStringList, lines);
    alerts::ChangeCommand command;
    Listener listener(command);
    QSignalSpy finished(&command, &alerts::ChangeCommand::finished);
    command.setCommandLine(commandLine);
    // The finding is left out here, since these rows concern the output and not the environment.
    command.changed(change(LinkState::Down, 'x', 1000));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(listener.lines, lines);
    QVERIFY(!command.running());
}

// Peak resident memory from the moment it is reset (proc(5): clear_refs 5, VmHWM), in KiB.
bool resetPeakMemory() {
    // Returns false where the kernel does not allow the reset. The caller then skips the check of
    // the peak, because the value would still include whatever earlier tests used.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
// The field is given with its colon, as in "VmRSS:", so that a longer name cannot match. The line
// has blanks before the number and a unit after it; trimming and splitting leaves the number.
// Without such a line the result is -1.
qint64 statusKiB(const char* field) {
    for (const QByteArray& line : readAll(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A command that prints one line without end: 100 MB of it have passed through the program when
// the marker appears. What the program keeps of it stays within a line's limit and a pipe's worth,
// seen at every turn of the event loop, and its peak memory stays where it was.
void TestAlerts::endlessOutputLineKeepsMemoryBounded() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("100MB"));
    // With this clock the time limit passes when the test says so. However slowly the 100 MB move
    // on a busy machine, the command is not ended before the marker has appeared.
    ManualDeadline deadline;
    alerts::ChangeCommand command(&deadline);
    Listener listener(command);
    QSignalSpy finished(&command, &alerts::ChangeCommand::finished);
    // No line break is ever printed. The first part sends 100 MB and then creates the marker; the
    // second goes on writing until it is ended, so the command cannot finish by itself before the
    // deadline is made to fall due.
    command.setCommandLine(QStringLiteral("head -c 100000000 /dev/zero | tr '\\0' a; touch %1; "
                                          "exec tr '\\0' a </dev/zero")
                               .arg(shellQuoted(marker)));
    // The peak is reset right before the starting value is read, so the difference taken later
    // covers just this command's run.
    const bool peakKnown = resetPeakMemory();
    const qint64 before = statusKiB("VmRSS:");
    command.changed(change(LinkState::Down, 'x', 1000));
    qint64 mostKept = 0;
    // The comma expression does two things at each poll: it records the largest amount kept so
    // far, then tests for the marker. A single look at the end would miss a buffer that had grown
    // and been emptied again in between.
    QTRY_VERIFY_WITH_TIMEOUT((mostKept = std::max(mostKept, command.keptBytes()), QFile::exists(marker)),
                             120000);
    QVERIFY2(mostKept <= 4096 + 1024 * 1024, qPrintable(QStringLiteral("%1 bytes kept").arg(mostKept)));
#if !defined(__SANITIZE_ADDRESS__) // which keeps freed memory aside for a while, by design
    const qint64 peak = statusKiB("VmHWM:");
    // A growth of 16 MiB is allowed against 100 MB passed through, so keeping the whole line fails
    // clearly while ordinary changes in memory use do not.
    if (peakKnown)
        QVERIFY2(peak - before < 16 * 1024,
                 qPrintable(QStringLiteral("%1 KiB before, a peak of %2 KiB").arg(before).arg(peak)));
#else
    Q_UNUSED(peakKnown);
    Q_UNUSED(before);
#endif
    deadline.fallDue(); // 60 s: SIGTERM
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    // All that output must come down to one cut line, followed by the line that says how the
    // command ended.
    QCOMPARE(listener.lines.size(), 2);
    QVERIFY(listener.lines[0].endsWith(QStringLiteral("a [line cut: longer than 4096 bytes]")));
    QCOMPARE(listener.lines[1],
             QStringLiteral("on-change: the command ended by signal 15, having run past 60 s"));
}

// Twelve changes while the first command waits at a gate the test opens: the first runs, ten wait,
// the oldest waiting one is dropped. The host's shell syntax reaches the command as plain text.
void TestAlerts::commandsQueueInOrderWithALimit() {
    QTemporaryDir dir;
    const QString gate = dir.filePath(QStringLiteral("gate"));
    const QString log = dir.filePath(QStringLiteral("log"));
    const QString marker = dir.filePath(QStringLiteral("injected"));
    // The name holds the usual ways to smuggle in a command: a semicolon, backquotes, $( ), both
    // kinds of quotes and a pipe. If the shell ran any of them, the marker file would appear.
    const QString host = QStringLiteral("h;touch %1 `touch %1` $(touch %1) '\"|touch %1").arg(marker);
    alerts::ChangeCommand command;
    Listener listener(command);
    QSignalSpy finished(&command, &alerts::ChangeCommand::finished);
    // The host is reached through a quoted variable, and the shell does not parse the contents of
    // a variable as code again. Passing both paths in one arg() call keeps a percent sign in the
    // first from being taken as a place for the second.
    command.setCommandLine(
        QStringLiteral("while [ ! -e %1 ]; do sleep 0.02; done; "
                       "printf '%s %s\\n' \"$TARVOK_PREVIOUS_FOR_S\" \"$TARVOK_HOST\" >>%2")
            .arg(shellQuoted(gate), shellQuoted(log)));
    // Odd numbers are downs and even ones ups, so the states alternate as they would in a session.
    // The previous length is n seconds, which makes TARVOK_PREVIOUS_FOR_S the number of the change
    // in the log.
    for (int n = 1; n <= 12; ++n)
        command.changed(change(n % 2 ? LinkState::Down : LinkState::Up, n % 2 ? 'x' : 'o', n * 1000, host));
    QVERIFY(command.running());
    // Of the 12 changes one is running and 10 wait, which leaves one too many. The oldest waiting
    // one is number 2, so number 1 finishes undisturbed and the log goes on with 3.
    QCOMPARE(command.waiting(), alerts::ChangeCommand::QueueLimit);
    QCOMPARE(listener.lines,
             QStringList{"on-change: more than 10 changes wait for the command; the oldest of "
                         "them is dropped"});

    // Opening for writing creates the file, and that is all the waiting loop looks for. The later
    // commands find the gate already open and run straight through.
    QFile(gate).open(QIODevice::WriteOnly);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 11, 60000);
    QStringList expected;
    for (int n : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        expected << QString::number(n) + QLatin1Char(' ') + host;
    QCOMPARE(QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QVERIFY(!QFile::exists(marker));
}

void TestAlerts::downCommandWaitsForItsFinding_data() {
    // After "ox" (up, then down): f the finding comes, t the wait for it runs out, o the host
    // answers again, x it stays down.
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("runs"); // state, TARVOK_BREAK, _AT, _TEXT of each run
    const QString gateway = QStringLiteral("down|gateway|192.0.2.1|the gateway 192.0.2.1 does not answer");
    // A wait that ended without a finding gives "unknown" as well, but with a text that says so.
    // In commandEnvironment, where no wait took place, the text is empty.
    const QString notFound = QStringLiteral("down|unknown||where the break is was not found in time");
    QTest::newRow("the finding comes: the command runs with it") << "f" << QStringList{gateway};
    QTest::newRow("no finding within the wait: it runs without") << "t" << QStringList{notFound};
    QTest::newRow("a later finding changes nothing of a command already run")
        << "tf" << QStringList{notFound};
    // The up must not overtake the down that is still waiting. Its arrival ends the wait, so the
    // down command runs with what is known and the up command follows it.
    QTest::newRow("up before the finding: the down command runs first")
        << "o" << QStringList{notFound, "up|none||"};
    QTest::newRow("probes while waiting do not release it") << "xxf" << QStringList{gateway};
}

// The command of a change to down waits, bounded, for where the break is; the order of the changes
// holds whatever comes first.
void TestAlerts::downCommandWaitsForItsFinding() {
    QFETCH(QString, then);
    QFETCH(QStringList, runs);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log"));
    ui::Settings settings;
    settings.alerts.commandLine =
        QStringLiteral("printf '%s|%s|%s|%s\\n' \"$TARVOK_STATE\" \"$TARVOK_BREAK\" \"$TARVOK_BREAK_AT\" "
                       "\"$TARVOK_BREAK_TEXT\" >>%1")
            .arg(shellQuoted(log));
    FakeDiagnoser diagnoser;
    ManualDeadline wait; // outlives the alerts, as a clock given to them must
    AlertingWindow w(settings, std::nullopt, nullptr, &diagnoser);
    // Gives the wait for findings a clock that the test controls. This has to happen before the
    // first change to down, which is what starts the wait.
    w.alerting->monitor().awaitFindings(&wait);
    QSignalSpy finished(&w.alerting->command(), &alerts::ChangeCommand::finished);
    w.probes("ox");
    // The first verdict sets the state silently, so of the two probes just the loss starts a wait,
    // and it is one of 4 seconds. The command must not be running yet, since its finding may still
    // come.
    QCOMPARE(wait.armed, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(4)}));
    QVERIFY(!w.alerting->command().running());
    for (QChar step : then) {
        switch (step.toLatin1()) {
        case 'f':
            diagnoser.finish(gatewayFinding());
            break;
        case 't':
            wait.fallDue();
            break;
        default:
            // The letters o and x are further probes of the window, and they take the same path as
            // the "ox" before the loop.
            w.probe(step.toLatin1());
            break;
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), runs.size(), 30000);
    QCOMPARE(QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts), runs);
    // No wait may stay armed once the command has run, whichever way it was released.
    QVERIFY(!wait.pending());
}

// What the alerts ask the diagnoser and when, and where its findings go: the tooltip's second
// line, the keeper (the history), the screen reader once per new line; the learned paths of an
// up state go nowhere.
void TestAlerts::findingsAskedForAndShown() {
    FakeDiagnoser diagnoser;
    // The window is given a diagnoser that answers when finish() is called. The test can therefore
    // look at the time between a question and its answer, and can leave a question unanswered.
    AlertingWindow w({}, std::nullopt, nullptr, &diagnoser);
    ui::BreakFinding& finding = *w.alerting->breakFinding();
    QStringList kept;
    finding.keep = [&](const QString& host, std::int64_t atUtcMs, const diagnosis::Finding& f) {
        kept << QStringLiteral("%1 %2 %3").arg(host).arg(atUtcMs).arg(diagnosis::breakWord(f.kind));
    };
    QSignalSpy heard(&finding.announcement(), &ui::VerdictAnnouncement::announced);
    // Reads the tooltip anew at every call, so each check sees its present text.
    const auto toolTip = [&] { return w.alerting->tray().icon().toolTip(); };
    // Turns the requests into short texts: host, address or "-" when there is none, then "nodns"
    // and "learn" where those flags are set. The checks can so compare a whole request at once.
    const auto asked = [&] {
        QStringList all;
        for (const diagnosis::Request& r : diagnoser.requests)
            all << QStringLiteral("%1 %2%3%4")
                       .arg(r.host, r.address.isEmpty() ? QStringLiteral("-") : r.address,
                            r.noDns ? QStringLiteral(" nodns") : QString(),
                            r.learnOnly ? QStringLiteral(" learn") : QString());
        return all;
    };

    w.probe('o');
    QCOMPARE(asked(), QStringList{"gateway.test 10.0.0.2 learn"});
    diagnoser.finish(gatewayFinding()); // a learned path names no break
    // Further answers in the same up state ask nothing new: the path was asked for once, when the
    // state began.
    w.probes("oo");
    QCOMPARE(diagnoser.requests.size(), 1u);
    QVERIFY(!toolTip().contains(QStringLiteral("gateway 192.0.2.1")));

    // Taken before the probe moves the clock on. The later times count from here, and the first
    // finding is expected to be kept at downAt + 1000.
    const std::int64_t downAt = w.f.toolkit.nowMs;
    w.probe('x');
    // The request made at the change to down has the address but not the learn mark, so its answer
    // is taken as naming the break.
    QCOMPARE(asked().last(), QStringLiteral("gateway.test 10.0.0.2"));
    diagnoser.finish(gatewayFinding());
    const QStringList tip = toolTip().split(QLatin1Char('\n'));
    // The position of the status line is looked up first, so the check on the line after it does
    // not depend on how many lines stand above.
    const qsizetype status = tip.indexOf(QStringLiteral("11010 [ ip req timed out ]"));
    QVERIFY(status >= 0);
    QCOMPARE(tip.value(status + 1),
             QStringLiteral("the gateway 192.0.2.1 does not answer")); // under the status
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().first().toString(), gatewayFinding().text);

    // A minute after it was asked, still down: asked again; the same line is not heard twice.
    w.f.toolkit.nowMs = downAt + 59'000;
    // One second short of the minute nothing is asked; at the full minute the third request goes
    // out. Together the two ticks pin the boundary.
    finding.tick();
    QCOMPARE(diagnoser.requests.size(), 2u);
    w.f.toolkit.nowMs = downAt + 60'000;
    finding.tick();
    QCOMPARE(diagnoser.requests.size(), 3u);
    diagnoser.finish(gatewayFinding());
    QCOMPARE(heard.size(), 1);
    // The verdict changes its kind but the state stays down, so no request follows at once. The
    // one at the next minute uses the latest probe and thus reports the missing DNS entry.
    w.probe('n'); // NO DNS: asked with no address at the next minute
    w.f.toolkit.nowMs = downAt + 120'000;
    finding.tick();
    QCOMPARE(asked().last(), QStringLiteral("gateway.test - nodns"));
    diagnoser.finish(pathFinding());
    QCOMPARE(heard.size(), 2);
    QVERIFY(toolTip().contains(pathFinding().text));
    // Every finding is kept, including the repeated gateway, while the announcement was heard
    // twice. The history records each answer; the screen reader is spared a line it has already
    // read out.
    QCOMPARE(kept, (QStringList{QStringLiteral("gateway.test %1 gateway").arg(downAt + 1000),
                                QStringLiteral("gateway.test %1 gateway").arg(downAt + 60'000),
                                QStringLiteral("gateway.test %1 path").arg(downAt + 120'000)}));

    w.probe('o'); // recovery: the line goes, the path is learned again
    QCOMPARE(asked().last(), QStringLiteral("gateway.test 10.0.0.2 learn"));
    QVERIFY(!toolTip().contains(pathFinding().text));
    // The answer to a learning request arrives after the recovery. It must reach neither the
    // tooltip nor the keeper, so the list stays at three entries.
    diagnoser.finish(pathFinding());
    QVERIFY(!toolTip().contains(pathFinding().text));
    QCOMPARE(kept.size(), 3);

    // This last loss leaves a diagnosis open. Stopping the session has to drop it, otherwise a
    // finding could arrive for a session that no longer exists.
    w.probe('x');
    w.f.form->Command1_Click(); // stopped: the diagnosis under way is cancelled and reports nothing
    QVERIFY(!diagnoser.pending());
    QCOMPARE(kept.size(), 3);
}

// The window's probe cycle goes on while the command of the last change still runs.
void TestAlerts::slowCommandHoldsUpNoProbe() {
    QTemporaryDir dir;
    const QString gate = dir.filePath(QStringLiteral("gate"));
    ui::Settings settings;
    settings.alerts.commandLine =
        QStringLiteral("while [ ! -e %1 ]; do sleep 0.02; done").arg(shellQuoted(gate));
    // No diagnoser is passed, so there is no finding to wait for and the command starts as soon as
    // the state goes down.
    AlertingWindow w(settings);
    alerts::ChangeCommand& command = w.alerting->command();
    QSignalSpy finished(&command, &alerts::ChangeCommand::finished);
    w.probes("ox"); // down: the command starts and waits
    QVERIFY(command.running());
    // This probe has to complete while the first command is blocked. The label shows its verdict
    // and the button still reads "Stop", so the session goes on, and the change to up waits in the
    // queue behind the running command.
    w.probe('o');
    QCOMPARE(w.f.text(ui::Control::Label9), QStringLiteral("ONLINE"));
    QCOMPARE(w.f.text(ui::Control::Command1), QStringLiteral("Stop"));
    QVERIFY(command.running());
    QCOMPARE(command.waiting(), 1u);
    // Opens the gate for both commands: the running one ends its loop, and the queued one finds
    // the file there when it starts.
    QFile(gate).open(QIODevice::WriteOnly);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
}

void TestAlerts::commandRunningTooLongIsEnded_data() {
    QTest::addColumn<QString>("trap");
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM at 60 s ends the command and its children") << "" << 15;
    // A signal ignored by the shell stays ignored in the programs it starts. The sleep therefore
    // survives SIGTERM as well, and SIGKILL, which cannot be ignored, has to reach both.
    QTest::newRow("one that ignores SIGTERM gets SIGKILL 5 s later") << "trap '' TERM;" << 9;
}

// The command's own child (a sleep) writes its pid, so that the test sees the whole process group go.
void TestAlerts::commandRunningTooLongIsEnded() {
    QFETCH(QString, trap);
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ManualDeadline deadline;
    alerts::ChangeCommand command(&deadline);
    Listener listener(command);
    QSignalSpy finished(&command, &alerts::ChangeCommand::finished);
    // The sleep runs in the background and the shell waits for it, so two processes are alive when
    // the deadline passes. Ending the shell alone would leave the sleep behind, and its pid,
    // written by echo, shows whether that happened.
    command.setCommandLine(trap +
                           QStringLiteral(" sleep 1000 & echo $! >%1; wait").arg(shellQuoted(pidFile)));
    command.changed(change(LinkState::Down, 'x', 1000));
    QCOMPARE(deadline.armed, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(60)}));
    // Waits for content and not just for the file, because the shell creates the file before echo
    // has written the pid into it.
    QTRY_VERIFY_WITH_TIMEOUT(!readAll(pidFile).isEmpty(), 30000);
    const QByteArray child = readAll(pidFile);

    deadline.fallDue(); // 60 s
    // The second deadline is set once SIGTERM has been sent. For a command that obeys, the test
    // does not let it fall due; the last check then requires that it is no longer pending.
    if (signal == 9) {
        QCOMPARE(deadline.armed.back(), std::chrono::milliseconds(std::chrono::seconds(5)));
        deadline.fallDue(); // 5 s more
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(
        listener.lines,
        QStringList{
            QStringLiteral("on-change: the command ended by signal %1, having run past 60 s").arg(signal)});
    // Polled, because the child may take a moment to vanish after the command itself has been
    // reported as finished.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 30000);
    QVERIFY(!deadline.pending());
}

// The tray's Start / Stop starts a session as the button does, and a press while a probe shows
// "Busy" is remembered: the session stops once that probe has ended.
void TestAlerts::trayStartStopIsTheButtonsOperation() {
    AlertingWindow w;
    QAction* startStop = nullptr;
    // The entry is found by its text while no session is running. The pointer is kept, since the
    // same entry reads "Stop" later on.
    for (QAction* action : w.alerting->tray().menu().actions())
        if (action->text() == QLatin1String("Start"))
            startStop = action;
    QVERIFY(startStop);
    w.setHost(QStringLiteral("gateway.test"));
    w.f.network.nameResult = QStringLiteral("10.0.0.2");
    bool wasBusy = false;
    bool stillRunsAfterThePress = false; // the stop waits for the probe's end
    // The fake network calls this in the middle of an echo, which is the moment when the window is
    // busy. The count picks the second probe, so the first one, made by the start itself, passes
    // without a press.
    w.f.network.duringEcho = [&] {
        if (w.f.network.echoTargets.size() == 2) {
            wasBusy = w.f.text(ui::Control::Command1) == QLatin1String("Busy");
            startStop->trigger();
            // Read right after the press and checked later. It shows that the press is just noted
            // while the probe is under way and does not cut it off.
            stillRunsAfterThePress = w.f.state().SessionActive;
        }
    };
    startStop->trigger(); // the first probe runs at once
    QVERIFY(w.f.state().SessionActive);
    // The real timer is switched off, so that no tick of its own adds a probe and upsets the count
    // of echoes.
    w.f.form->setTimerEnabled(monitor::Timer::Timer1, false); // only the test's ticks
    QCOMPARE(startStop->text(), QStringLiteral("Stop"));
    w.f.session().Timer1_Timer(); // a tick of the interval of one second: the second probe
    QVERIFY(wasBusy);
    QVERIFY(stillRunsAfterThePress);
    // The session ended after the second probe and no third was sent. Both the button and the tray
    // entry must then read "Start" again.
    QCOMPARE(w.f.network.echoTargets.size(), 2);
    QVERIFY(!w.f.state().SessionActive);
    QCOMPARE(w.f.text(ui::Control::Command1), QStringLiteral("Start"));
    QCOMPARE(startStop->text(), QStringLiteral("Start"));
}

void TestAlerts::settingsSavedAndReadBack() {
    QTemporaryDir dir;
    // The folder "tarvok" does not exist yet, so saving has to create it along with the file.
    const QString path = dir.filePath(QStringLiteral("tarvok/tarvok.conf"));
    ui::Settings settings;
    // The command contains quotes and a comma. In an INI file a bare comma splits a value into a
    // list, so reading back the same text shows that the value was quoted when written.
    settings.alerts = {true, {3, 2}, QStringLiteral("logger -t tarvok \"$TARVOK_HOST, $TARVOK_STATE\"")};
    settings.historyKeepDays = 90;
    QVERIFY(ui::writeSettings(path, settings));
    const ui::SettingsRead read = ui::readSettings(path);
    QVERIFY(read.defaulted.isEmpty());
    QCOMPARE(read.settings.alerts.everyChange, true);
    QCOMPARE(read.settings.alerts.thresholds.downAfter, 3);
    QCOMPARE(read.settings.alerts.thresholds.upAfter, 2);
    QCOMPARE(read.settings.alerts.commandLine, settings.alerts.commandLine);
    QCOMPARE(read.settings.historyKeepDays, 90);

    // Where a missing file leaves everything at its default.
    const ui::SettingsRead none = ui::readSettings(dir.filePath(QStringLiteral("none.conf")));
    // A file that does not exist is the normal first start, so no key is reported as replaced by
    // its default.
    QVERIFY(none.defaulted.isEmpty());
    QCOMPARE(none.settings.alerts.thresholds.downAfter, 1);
    QCOMPARE(none.settings.historyKeepDays, 31);
}

void TestAlerts::badSettingsReadAsDefaults_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("defaulted"); // the keys named as read by their defaults
    // Each bad key is named by itself, in the order in which the keys are read, so one bad value
    // does not hide another.
    QTest::newRow("thresholds out of range") << QByteArray("[alerts]\ndown_after=0\nup_after=11\n")
                                             << QStringList{"alerts/down_after", "alerts/up_after"};
    // "3 probes" must not be read as 3: a value that merely starts with a number counts as wrong
    // as a whole.
    QTest::newRow("wrong types") << QByteArray("[alerts]\nevery_change=maybe\ndown_after=3 probes\n")
                                 << QStringList{"alerts/every_change", "alerts/down_after"};
    QTest::newRow("history days out of range")
        << QByteArray("[history]\nkeep_days=3651\n") << QStringList{"history/keep_days"};
    // The INI reader turns the unquoted comma into a list of two texts. Joining them again would
    // be a guess at the command meant, so the default is used and the key is named.
    QTest::newRow("a command with an unquoted comma reads as a list")
        << QByteArray("[alerts]\ncommand=echo a, b\n") << QStringList{"alerts/command"};
}

void TestAlerts::badSettingsReadAsDefaults() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, defaulted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvok.conf"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing writes the buffered bytes out; before that the reader could find an empty or partial
    // file.
    out.close();
    const ui::SettingsRead read = ui::readSettings(path);
    const ui::Settings defaults;
    QCOMPARE(read.settings.alerts.everyChange, defaults.alerts.everyChange);
    QCOMPARE(read.settings.alerts.thresholds.downAfter, defaults.alerts.thresholds.downAfter);
    QCOMPARE(read.settings.alerts.thresholds.upAfter, defaults.alerts.thresholds.upAfter);
    QCOMPARE(read.settings.alerts.commandLine, defaults.alerts.commandLine);
    QCOMPARE(read.settings.historyKeepDays, defaults.historyKeepDays);
    QStringList keys;
    // A line has the form alerts/down_after = "99", so its first word is the key.
    for (const QString& line : read.defaulted)
        keys << line.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(keys, defaulted);
}

void TestAlerts::preferencesSaveAtOnceAndSayWhatDefaulted() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvok.conf"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("[alerts]\ndown_after=99\n");
    out.close();
    std::vector<ui::Settings> applied;
    // The callback collects what the dialog hands on after each edit, standing in for the program
    // that would put the settings to use.
    ui::PreferencesDialog dialog(path, std::nullopt, [&](const ui::Settings& s) { applied.push_back(s); });
    auto* defaulted = dialog.findChild<QLabel*>(QStringLiteral("Defaulted"));
    QVERIFY(defaulted);
    QVERIFY2(defaulted->text().contains(QStringLiteral("alerts/down_after = \"99\"")),
             qPrintable(defaulted->text()));
    // The note belongs to runs that were given a command at the start. None was given here, so the
    // label must not exist at all.
    QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("OnChangeNote")));

    dialog.findChild<QSpinBox*>(QStringLiteral("DownAfter"))->setValue(3);
    dialog.findChild<QCheckBox*>(QStringLiteral("EveryChange"))->setChecked(true);
    auto* command = dialog.findChild<QLineEdit*>(QStringLiteral("Command"));
    command->setText(QStringLiteral("echo \"$TARVOK_STATE\" >>/tmp/never-run"));
    // setText() does not send editingFinished, which a user causes by pressing Enter or leaving
    // the field. The test sends it itself, because that is the signal on which the dialog saves
    // the command.
    emit command->editingFinished();
    // Three edits, three calls: each one is applied by itself, without waiting for the dialog to
    // close.
    QCOMPARE(applied.size(), 3u);
    const ui::SettingsRead read = ui::readSettings(path); // on disk already, the dialog still open
    // The bad value 99 was in the file when the dialog opened. The edit replaced it with 3, so no
    // key falls back to its default any more.
    QVERIFY(read.defaulted.isEmpty());
    QCOMPARE(read.settings.alerts.thresholds.downAfter, 3);
    QCOMPARE(read.settings.alerts.everyChange, true);
    QCOMPARE(read.settings.alerts.commandLine, command->text());
    QCOMPARE(applied.back().alerts.commandLine, command->text());
}

void TestAlerts::onChangeHoldsOverTheSavedCommand() {
    ui::Settings settings;
    settings.alerts.commandLine = QStringLiteral("echo saved");
    // The second argument is the command given for this run. It takes the place of the saved one
    // for as long as the program runs.
    AlertingWindow w(settings, QStringLiteral("echo given"));
    QCOMPARE(w.alerting->command().commandLine(), QStringLiteral("echo given"));
    // An edit in the preferences is saved, but this run keeps the command it was given.
    w.alerting->openPreferences();
    ui::PreferencesDialog* dialog = w.alerting->preferences();
    QVERIFY(dialog);
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("OnChangeNote")));
    // Editing another key saves and applies the settings, and two mix-ups could follow: the saved
    // command could replace the given one in this run, or the given one could be written to the
    // file. The next two checks rule out both.
    dialog->findChild<QSpinBox*>(QStringLiteral("UpAfter"))->setValue(2);
    QCOMPARE(w.alerting->command().commandLine(), QStringLiteral("echo given"));
    QCOMPARE(ui::readSettings(w.settingsFile()).settings.alerts.commandLine, QStringLiteral("echo saved"));
    QCOMPARE(ui::readSettings(w.settingsFile()).settings.alerts.thresholds.upAfter, 2);
}

// Two programs on one settings file, each with its preferences open from before either edit: each
// edit keeps the other's, and each program follows what the other saved.
void TestAlerts::twoProgramsEditDifferentKeys() {
    AlertingWindow a;
    WindowFixture other;
    // The second program uses the settings file of the first but has its own window, so the file
    // is the one thing they share.
    ui::Alerting b(*other.form, other.toolkit, std::nullopt, a.settingsFile());
    a.alerting->openPreferences();
    b.openPreferences();
    ui::PreferencesDialog* dialogA = a.alerting->preferences();
    ui::PreferencesDialog* dialogB = b.preferences();

    dialogA->findChild<QSpinBox*>(QStringLiteral("DownAfter"))->setValue(2);
    auto* commandB = dialogB->findChild<QLineEdit*>(QStringLiteral("Command"));
    commandB->setText(QStringLiteral("echo from b"));
    emit commandB->editingFinished();
    // The important step: this dialog was opened before the other program saved its command. If it
    // wrote back everything it had read at that time, the command would be lost, so an edit may
    // change no more than its own key.
    dialogA->findChild<QCheckBox*>(QStringLiteral("EveryChange"))->setChecked(true);

    const ui::SettingsRead file = ui::readSettings(a.settingsFile());
    QCOMPARE(file.settings.alerts.thresholds.downAfter, 2);
    QCOMPARE(file.settings.alerts.commandLine, QStringLiteral("echo from b"));
    QCOMPARE(file.settings.alerts.everyChange, true);
    // Each follows the file: the other's command runs here too, and the open dialogs show it.
    QTRY_COMPARE(a.alerting->command().commandLine(), QStringLiteral("echo from b"));
    // News of a changed file comes through the event loop, so these checks wait for it. The file
    // itself was already complete after the last edit and could be read directly.
    QTRY_COMPARE(dialogA->findChild<QLineEdit*>(QStringLiteral("Command"))->text(),
                 QStringLiteral("echo from b"));
    QTRY_COMPARE(dialogB->findChild<QSpinBox*>(QStringLiteral("DownAfter"))->value(), 2);
    QTRY_VERIFY(dialogB->findChild<QCheckBox*>(QStringLiteral("EveryChange"))->isChecked());
    // Following is no edit: nothing more is written.
    QCOMPARE(ui::readSettings(a.settingsFile()).settings.alerts.commandLine, QStringLiteral("echo from b"));
}

void TestAlerts::unreadableSettingsAreSaidAndKept_data() {
    QTest::addColumn<QByteArray>("content"); // empty: a folder where the file should be
    // The length is given because the text contains zero bytes, at the first of which a plain
    // conversion would stop. The literal is split after \x7f because the E that follows is a hex
    // digit and would be read as part of the escape.
    QTest::newRow("binary garbage") << QByteArray("\x7f"
                                                  "ELF\x02\x01\x00\x00[alerts]\ncommand=x\n",
                                                  24);
    // Most of this file is well formed, and a command could be read from it. One line that fits no
    // INI form makes the whole file count as unreadable, so the command must come back empty.
    QTest::newRow("text that is no INI") << QByteArray("[alerts]\ncommand=logger up\n<<<<<<< ours\n");
    QTest::newRow("not a file that can be opened") << QByteArray();
}

// Read as defaults, but said on standard error and at the top of the dialog, and never written
// over by an edit: the user's file stays for them to mend.
void TestAlerts::unreadableSettingsAreSaidAndKept() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvok.conf"));
    if (content.isEmpty()) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tarvok.conf")));
    } else {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    const ui::SettingsRead read = ui::readSettings(path);
    // The message has to begin with the path, so that the user learns which file is meant.
    QVERIFY2(read.unreadable.startsWith(path + QStringLiteral(" cannot be read (")),
             qPrintable(read.unreadable));
    QCOMPARE(read.settings.alerts.commandLine, QString());

    WindowFixture f;
    // ignoreMessage() does two things: it keeps the expected warning out of the output, and it
    // fails the test if the warning does not come. It must be set up before the call that warns.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Settings: .* cannot be read")));
    ui::Alerting alerting(*f.form, f.toolkit, std::nullopt, path);
    alerting.openPreferences();
    ui::PreferencesDialog* dialog = alerting.preferences();
    auto* said = dialog->findChild<QLabel*>(QStringLiteral("Unreadable"));
    QVERIFY(said && !said->isHidden());
    QVERIFY2(said->text().contains(QStringLiteral("cannot be read")), qPrintable(said->text()));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Preferences: not saved: ")));
    // The edit is tried although the file could not be read. Saving would replace the user's text
    // with settings made from defaults, so the dialog has to refuse and say why.
    dialog->findChild<QSpinBox*>(QStringLiteral("UpAfter"))->setValue(4);
    auto* saveError = dialog->findChild<QLabel*>(QStringLiteral("SaveError"));
    QVERIFY(!saveError->isHidden());
    QVERIFY2(saveError->text().contains(QStringLiteral("not written over")), qPrintable(saveError->text()));
    // For the folder case both sides are empty, since a folder cannot be read as a file. For the
    // others the bytes must be exactly those written above.
    QCOMPARE(readAll(path), content);
}

// The folder cannot be made (a file stands where it would be): the dialog says the edit is not saved.
void TestAlerts::failedSaveShowsInTheDialog() {
    QTemporaryDir dir;
    // Creates an empty file under the very name that the settings folder needs, so making the
    // folder has to fail, whatever rights the user running the test has.
    QFile(dir.filePath(QStringLiteral("tarvok"))).open(QIODevice::WriteOnly);
    const QString path = dir.filePath(QStringLiteral("tarvok/tarvok.conf"));
    std::vector<ui::Settings> applied;
    ui::PreferencesDialog dialog(path, std::nullopt, [&](const ui::Settings& s) { applied.push_back(s); });
    auto* saveError = dialog.findChild<QLabel*>(QStringLiteral("SaveError"));
    // The dialog is not shown in this test, so isVisible() would be false in either case.
    // isHidden() tells whether the label itself was hidden on purpose and so can show the
    // difference after the edit.
    QVERIFY(saveError->isHidden());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Preferences: not saved: ")));
    dialog.findChild<QSpinBox*>(QStringLiteral("DownAfter"))->setValue(3);
    QVERIFY(!saveError->isHidden());
    QCOMPARE(saveError->text(), QStringLiteral("Not saved: %1 cannot be written").arg(path));
    // A failed save does not hold the setting back: the callback still gets the new value, and
    // just the next start would be without it.
    QCOMPARE(applied.size(), 1u); // this run has it all the same
    QCOMPARE(applied.back().alerts.thresholds.downAfter, 3);
}

void TestAlerts::preferencesCountInWords_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one lost probe") << "DownAfter" << 1 << "1 lost probe in a row";
    QTest::newRow("two lost probes") << "DownAfter" << 2 << "2 lost probes in a row";
    QTest::newRow("one answered probe") << "UpAfter" << 1 << "1 answered probe in a row";
    QTest::newRow("ten answered probes") << "UpAfter" << 10 << "10 answered probes in a row";
    // The singular is tested for each box, since a fixed ending in the plural would be wrong for
    // exactly this one value.
    QTest::newRow("one day") << "KeepDays" << 1 << "1 day";
}

// Both as the dialog opens with the value and after an edit to it.
void TestAlerts::preferencesCountInWords() {
    QFETCH(QString, box);
    QFETCH(int, value);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvok.conf"));
    ui::PreferencesDialog edited(path, std::nullopt, nullptr);
    auto* spin = edited.findChild<QSpinBox*>(box);
    // Sets another value first, so that the next line is a real change even when the box already
    // holds the tested value. A spin box reports no change when it is given the value it has, and
    // the wording after an edit would go untested.
    spin->setValue(value == 1 ? 2 : 1);
    spin->setValue(value);
    QCOMPARE(spin->text(), shown);
    // The second dialog reads what the first has just saved under the same path, so it opens with
    // the tested value without any edit of its own.
    ui::PreferencesDialog opened(path, std::nullopt, nullptr);
    QCOMPARE(opened.findChild<QSpinBox*>(box)->text(), shown);
}

// Supplies main() with the QApplication that the dialogs and the tray need. The include after it
// adds the meta-object code for the test class.
QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
