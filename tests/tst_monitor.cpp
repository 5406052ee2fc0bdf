// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor session, the probe cycle and the attention flasher, driven through the real main
// window with a recording toolkit and a scripted network.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "fakes/threaded_window.h"
#include "fakes/window_fixture.h"

using monitor::Timer;
using ui::Control;

Q_DECLARE_METATYPE(net::MessageIcon)

namespace {

const QColor DarkBlue(0, 0, 0xC0);
const QColor Green(0, 0x80, 0);
const QColor Red(0xFF, 0, 0);
const QColor Black(0, 0, 0);

// Every cycle the tests watch begins with one SocketsStartup call, so this counts cycles begun,
// not cycles finished. A cycle whose startup fails counts too, as
// startupFailureLeavesAStoppableSession shows.
int probes(const ScriptedNetwork& network) {
    return network.calls.count(QStringLiteral("SocketsStartup"));
}

// Counts the paints of a control that happen while it shows a given caption.
class PaintWatch : public QObject {
public:
    // The watch filters the events of the control and keeps a reference to the form, so it must
    // not outlive the form. The test that uses it declares the window first, and the watches are
    // therefore destroyed before it.
    PaintWatch(ui::Form1& form, Control c, QString caption)
        : form_(form), control_(c), caption_(std::move(caption)) {
        form.control(c)->installEventFilter(this);
    }
    int paints = 0;

protected:
    // The caption is compared at the moment of the paint, so a text that is set and replaced again
    // before the event loop runs is not counted. Returning false passes the event on, and the
    // control still paints itself.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && form_.text(control_) == caption_)
            ++paints;
        return false;
    }

private:
    ui::Form1& form_;
    Control control_;
    QString caption_;
};

} // namespace

// QtTest runs the private slots as tests, in the order they are declared. A slot ending in _data
// is not a test itself: it fills the table, and the slot of the same name then runs once per row.
// The class has no fields, and each test builds its own window and network, so nothing carries
// over from one test to the next.
class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void emptyHostBeepsAndStartsNothing();
    void blankHostStartsAndProbesTheEmptyName();
    void startEmptiesResultLinesButNotTitle();
    void stopKeepsWhatTheLastCycleShowed();
    void enterInHostBoxTogglesLikeTheButton();
    void tickSchedule_data();
    void tickSchedule();
    void ticksDuringABlockedCycleAreCountedNotNested();

    void missedProbeMomentsAreSkippedNotBurst_data();
    void missedProbeMomentsAreSkippedNotBurst();
    void probeCycle_data();
    void probeCycle();
    void startupFailureLeavesAStoppableSession();
    void historyAcrossCycles();
    void hostChangeForgetsHistory();
    void hostsBeyondTheFieldsAreNoDns_data();
    void hostsBeyondTheFieldsAreNoDns();
    void autoStopWhileMinimized();
    void beepWhileMinimizedStartsFlasher_data();
    void beepWhileMinimizedStartsFlasher();

    void flasher_data();
    void flasher();
    void newBeepDoesNotRestartARunningFlasher();

    void noDnsLeavesHistoryLinesAndStopConditionsAlone();
    void reverseLookupWithoutANameKeepsTheLastName();
    void addressNameIsLookedUpOnlyWhileSeen();
    void minimizedProbeShowsCheckingOnlyOnceBack();
    void autoStopReadsTheVerdictsOwnCondition_data();
    void autoStopReadsTheVerdictsOwnCondition();
    void optionsChangedDuringASessionHoldFromTheNextVerdict();

    void missingPingPermissionIsToldOnce_data();
    void missingPingPermissionIsToldOnce();

    void outcomeReachesTheObservers_data();
    void outcomeReachesTheObservers();

    void windowLivesWhileACycleWaits();
    void verdictDoesNotWaitForTheNameOfAnAddress();
    void pressOnBusyStopsTheSessionWhenTheCycleEnds_data();
    void pressOnBusyStopsTheSessionWhenTheCycleEnds();
    void probesOnTheWindowThread_data();
    void probesOnTheWindowThread();
};

void TestMonitor::emptyHostBeepsAndStartsNothing() {
    WindowFixture f;
    // The counter starts at a value other than zero, so the zero checked below proves that the
    // refused press resets it. The empty network call list then shows that the refusal comes
    // before any cycle begins.
    f.state().TickCounter = 5;
    f.form->Command1_Click();
    QCOMPARE(f.toolkit.beeps, 1);
    QCOMPARE(f.state().TickCounter, 0);
    QCOMPARE(f.form->focusWidget(), f.widget("Text1"));
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Start"));
    QVERIFY(!f.form->timerEnabled(Timer::Timer1));
    QVERIFY(!f.state().SessionActive);
    QVERIFY(f.network.calls.isEmpty());
    QVERIFY(f.toolkit.boxes.empty());
}

// Three blanks are not an empty box, so the press is accepted, and trimming happens only on the
// way to the lookup. Call 0 is SocketsStartup and call 1 is the name lookup with nothing behind
// its colon. value() gives an empty string for a missing entry, so a cycle that never got that far
// fails the comparison instead of stopping on an index assertion.
void TestMonitor::blankHostStartsAndProbesTheEmptyName() {
    WindowFixture f;
    f.setHost(QStringLiteral("   "));
    f.form->Command1_Click();
    QVERIFY(f.state().SessionActive);
    QCOMPARE(f.network.calls.value(1), QStringLiteral("ResolveName:"));
    QCOMPARE(f.text(Control::Label9), QStringLiteral("NO DNS"));
}

// The first session fills the lines and the title, the second press stops it, and the third starts
// the session under test. The hook is installed only before that third press, so its checks run in
// the second session's first cycle and see what Start itself left behind.
void TestMonitor::startEmptiesResultLinesButNotTitle() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.network.addressResult = QStringLiteral("localhost");
    f.form->Command1_Click(); // ONLINE
    f.form->Command1_Click(); // Stop
    // Stop has already set the counter to zero. Seeding it with 3 makes the zero seen inside the
    // echo the work of Start.
    f.state().TickCounter = 3;
    // The check macros return from the function they stand in, which here is the lambda. A failure
    // is still recorded, but the cycle goes on and the lines after the press still run.
    f.network.duringEcho = [&] {
        // Inside the first cycle of the new session, before it writes anything.
        for (Control line :
             {Control::Label9, Control::Label7, Control::Label10, Control::Label2_0, Control::Label2_1})
            QVERIFY2(f.text(line).isEmpty(), "Start must empty the result lines");
        QCOMPARE(f.form->windowTitle(), QStringLiteral("ONLINE - Tarvok by Olberin"));
        QCOMPARE(f.state().TickCounter, 0);
    };
    f.form->Command1_Click();
    QVERIFY(f.state().SessionActive);
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Stop"));
    QVERIFY(!f.form->isEnabled(Control::Text1));
    QVERIFY(!f.form->isEnabled(Control::Text2));
    QVERIFY(!f.widget("Image1")->isHidden());
    QVERIFY(f.form->timerEnabled(Timer::Timer1));
    QCOMPARE(probes(f.network), 2);
}

void TestMonitor::stopKeepsWhatTheLastCycleShowed() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.network.addressResult = QStringLiteral("localhost");
    f.form->Command1_Click();
    // Six texts are taken while the session runs and again after Stop, in the same order, so the
    // two lists can be compared as wholes. The later check on the first entry, Label9, makes sure
    // that the lists do not match merely because both are empty.
    const QStringList shown = {f.text(Control::Label9),  f.text(Control::Label2_0), f.text(Control::Label2_1),
                               f.text(Control::Label10), f.text(Control::Frame1),   f.form->windowTitle()};
    // With the default interval the counter stands at 1 after the first cycle. Moving it to 4 does
    // not start a probe, and the zero afterwards shows that Stop resets it.
    f.state().TickCounter = 4;
    f.form->Command1_Click();
    QCOMPARE(f.state().TickCounter, 0);
    QVERIFY(!f.state().SessionActive);
    QVERIFY(!f.form->timerEnabled(Timer::Timer1));
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Start"));
    QVERIFY(f.form->isEnabled(Control::Text1));
    QVERIFY(f.form->isEnabled(Control::Text2));
    QVERIFY(f.widget("Image1")->isHidden());
    const QStringList kept = {f.text(Control::Label9),  f.text(Control::Label2_0), f.text(Control::Label2_1),
                              f.text(Control::Label10), f.text(Control::Frame1),   f.form->windowTitle()};
    QCOMPARE(kept, shown);
    QCOMPARE(kept.first(), QStringLiteral("ONLINE"));
}

// Return and the keypad's Enter arrive as different Qt keys, and the test uses both: the first on
// an empty box, the second on a filled one. Text1 is disabled while a session runs, so the last
// two presses go straight to the handler, where 'a' changes nothing and 13 stops the session.
void TestMonitor::enterInHostBoxTogglesLikeTheButton() {
    WindowFixture f;
    QVERIFY(f.shown());
    auto* host = f.widget<QLineEdit>("Text1");
    host->setFocus();
    QTest::keyClick(host, Qt::Key_Return);
    QCOMPARE(f.toolkit.beeps, 1); // empty: refused as the button refuses it
    QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
    QTest::keyClick(host, Qt::Key_Enter);
    QVERIFY(f.state().SessionActive);
    QCOMPARE(probes(f.network), 1);
    QCOMPARE(host->text(), QStringLiteral("127.0.0.1")); // the key went on unchanged
    f.form->Text1_KeyPress('a');
    QVERIFY(f.state().SessionActive);
    f.form->Text1_KeyPress(13);
    QVERIFY(!f.state().SessionActive);
}

void TestMonitor::tickSchedule_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("ticks");
    // Each entry is the number of a tick during which the count of cycles rose. With interval 10
    // and 25 ticks that gives 0, 10 and 20, since tick 30 lies past the end of the run.
    QTest::addColumn<QList<int>>("probeTicks"); // tick 0 is the probe at Start
    QTest::newRow("interval 1 probes on every tick") << "1" << 5 << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("interval 10 probes on ticks 10 and 20") << "10" << 25 << QList<int>{0, 10, 20};
    QTest::newRow("interval 60 probes on ticks 60 and 120") << "60" << 130 << QList<int>{0, 60, 120};
}

void TestMonitor::tickSchedule() {
    QFETCH(QString, interval);
    QFETCH(int, ticks);
    QFETCH(QList<int>, probeTicks);
    WindowFixture f;
    f.form->setText(Control::Text2, interval);
    f.setHost(QStringLiteral("127.0.0.1"));
    QList<int> seen;
    f.form->Command1_Click();
    // A probe at Start happens inside the press itself, before any tick, and is noted as tick 0.
    if (probes(f.network) == 1)
        seen << 0;
    for (int tick = 1; tick <= ticks; ++tick) {
        // The count is read on both sides of a single tick, so a probe is credited to the tick
        // that caused it. In this fixture the cycle is over when Timer1_Timer returns.
        const int before = probes(f.network);
        f.session().Timer1_Timer();
        if (probes(f.network) > before)
            seen << tick;
        // The counter wraps before it reaches the interval, and zero marks the next probe moment.
        // For interval 10 it is 1 after Start, 9 after tick 8, 0 after tick 9, and tick 10 probes
        // and leaves 1. Interval 1 is exempt from this bound.
        QVERIFY(f.state().TickCounter < interval.toInt() || interval == "1");
    }
    QCOMPARE(seen, probeTicks);
}

void TestMonitor::ticksDuringABlockedCycleAreCountedNotNested() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    // The hook captures this by reference and counts it down to zero, so only the first echo hands
    // out ticks. The second probe's echo runs the hook again but skips the loop.
    int ticksDuringEcho = 3; // the echo blocks for three seconds
    // Calling the tick handler from inside the echo re-enters it while its own cycle is on the
    // stack. The handler may neither begin another cycle nor move the counter there: the counter
    // stays at 0 until the cycle ends, and the three ticks are added afterwards.
    f.network.duringEcho = [&] {
        for (; ticksDuringEcho > 0; --ticksDuringEcho)
            f.session().Timer1_Timer();
        QVERIFY(f.session().probeCycleRunning());
        QCOMPARE(f.state().TickCounter, 0);
    };
    f.form->Command1_Click();
    QCOMPARE(probes(f.network), 1);
    QCOMPARE(f.state().TickCounter, 4); // the probe's own tick and the three counted ones
    // The echo used up seconds 1 to 3, so these six ticks are seconds 4 to 9. They take the
    // counter from 4 through 9 and round to 0 without a probe, and the next tick is second 10.
    for (int tick = 4; tick < 10; ++tick)
        f.session().Timer1_Timer();
    QCOMPARE(probes(f.network), 1);
    f.session().Timer1_Timer(); // tick 10 in wall-clock seconds
    QCOMPARE(probes(f.network), 2);
}

// Ticks that fell due at once, while the UI thread was held (one call with several) or while a
// cycle's echo waited (kept until the cycle ends): all are counted, and only the latest may probe.
void TestMonitor::missedProbeMomentsAreSkippedNotBurst_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("owed");
    // False hands all owed ticks over in one call after the first cycle. True calls the handler
    // once per owed tick from inside the first echo, where they are kept until the cycle ends.
    // Both ways must follow the same counting rule.
    QTest::addColumn<bool>("duringTheCycle");
    QTest::addColumn<int>("probesAfter"); // the first probe's included
    QTest::addColumn<int>("counterAfter");
    QTest::newRow("interval 1, three ticks owed: one probe for the latest") << "1" << 3 << false << 2 << 0;
    // Start leaves the counter at 1. The first owed tick wraps it to 0, the second falls on the
    // probe moment but is not the latest and only raises it to 1, and the third wraps it to 0
    // again. One probe in all, and the next tick would probe.
    QTest::newRow("interval 2, three ticks owed: the passed probe moment is skipped")
        << "2" << 3 << false << 1 << 0;
    QTest::newRow("interval 10, three ticks owed: only counted") << "10" << 3 << false << 1 << 4;
    // Start leaves 1, nine owed ticks bring the counter round to 0, and the tenth, being the
    // latest, finds the probe moment and probes. That cycle's own tick leaves the counter at 1.
    QTest::newRow("interval 10, ten ticks owed: the latest probes") << "10" << 10 << false << 2 << 1;
    QTest::newRow("interval 1, one tick owed by a cycle: the next probe starts as it ends")
        << "1" << 1 << true << 2 << 0;
    QTest::newRow("interval 1, two ticks owed by a cycle: one probe for the latest")
        << "1" << 2 << true << 2 << 0;
    // The cycle's own tick makes the counter 1 and the owed tick wraps it to 0. That makes the
    // next tick the probe moment, so no second cycle starts here.
    QTest::newRow("interval 2, one tick owed by a cycle: counted, the probe waits for its moment")
        << "2" << 1 << true << 1 << 0;
}

void TestMonitor::missedProbeMomentsAreSkippedNotBurst() {
    QFETCH(QString, interval);
    QFETCH(int, owed);
    QFETCH(bool, duringTheCycle);
    QFETCH(int, probesAfter);
    QFETCH(int, counterAfter);
    WindowFixture f;
    f.form->setText(Control::Text2, interval);
    f.setHost(QStringLiteral("127.0.0.1"));
    // It reaches zero in the first echo, so a cycle started by an owed tick owes none of its own.
    // Without this the hook would feed new ticks to the follow-up cycle as well, and the expected
    // counts would not hold.
    int owedLeft = duringTheCycle ? owed : 0; // only the first cycle's echo takes that long
    f.network.duringEcho = [&] {
        for (; owedLeft > 0; --owedLeft)
            f.session().Timer1_Timer();
    };
    f.form->Command1_Click(); // probe at 0 s
    if (!duringTheCycle) {
        // This pins down the starting point before the owed ticks arrive: one probe so far, so any
        // further one comes from the call below.
        QCOMPARE(probes(f.network), 1);
        f.session().Timer1_Timer(owed); // the ticks that fell due while the UI thread was held
    }
    QCOMPARE(probes(f.network), probesAfter);
    QCOMPARE(int(f.state().TickCounter), counterAfter);
    QVERIFY(!f.session().probeCycleRunning());
}

namespace {
// A status line is the number, three blanks and the text in brackets. Rows that leave the status
// at 0 also leave this expected line at its default, so a row with another status has to name its
// own line.
const QString Success = QStringLiteral("0   [ ip success ]");
const QString TimedOut = QStringLiteral("11010   [ ip req timed out ]");
const QString BadFormat = QStringLiteral("-1   [ inet_addr: bad IP format ]");
} // namespace

// One probe cycle: what the network answers, and what the window shows afterwards.
struct ProbeCycleRow {
    // The rows use designated initializers, which C++ accepts only in the order of declaration. A
    // new field may go anywhere with a default, but moving an existing one stops rows that name it
    // out of order from compiling. The fields down to cleanupOk script the network, and those from
    // echoTarget on are what the test expects.
    QString host{};
    QString nameResult{};    // what the name lookup finds
    QString addressResult{}; // what the reverse lookup finds
    int status = 0;
    // This decides between ONLINE and OFFLINE, whatever the status says. It is kept apart from the
    // status so that a row can combine status 0 with a reply that brought no data.
    bool replyData = true; // the echo brought the payload back
    // With -1 no time is written into the record, and the round-trip line then stays empty. Zero
    // is a real time and shows as "0 ms".
    int rtt = -1;          // written into the record when >= 0
    bool cleanupOk = true;
    QString echoTarget{};
    QString verdict{};
    QColor colour{};
    QString statusLine = Success;
    QString rttLine{};
    QString resolvedLine{};
    QString history{}; // "online", "offline" or "" for neither
    // The tests start with the beep on ONLINE chosen, so rows that end ONLINE expect one beep and
    // the OFFLINE and NO DNS rows expect none.
    int beeps = 0;
    QStringList boxes{};
};
// This lets Qt's meta-type system carry the struct, which QTest::addColumn and QFETCH rely on to
// store a row and fetch it back. The macro specialises a Qt template and so stands at global
// scope.
Q_DECLARE_METATYPE(ProbeCycleRow)

void TestMonitor::probeCycle_data() {
    QTest::addColumn<ProbeCycleRow>("row");
    const auto add = [](const char* name, const ProbeCycleRow& row) { QTest::newRow(name) << row; };
    // clang-format off
    add("address path with a reverse name",
        {.host = "192.168.0.10", .addressResult = "gateway.lan", .rtt = 12, .echoTarget = "192.168.0.10",
         .verdict = "ONLINE", .colour = Green, .rttLine = "12 ms", .resolvedLine = "(gateway.lan)",
         .history = "online", .beeps = 1});
    // Start has emptied Label10 and the reverse lookup finds nothing, so the line is not written
    // and stays empty. The blanks around the host are gone from the echo target.
    add("address path without a reverse name keeps Label10",
        {.host = " 127.0.0.1 ", .rtt = 0, .echoTarget = "127.0.0.1",
         .verdict = "ONLINE", .colour = Green, .rttLine = "0 ms", .history = "online", .beeps = 1});
    add("name path echoes the address found",
        {.host = "router.example", .nameResult = "10.1.2.3", .rtt = 3, .echoTarget = "10.1.2.3",
         .verdict = "ONLINE", .colour = Green, .rttLine = "3 ms", .resolvedLine = "(10.1.2.3)",
         .history = "online", .beeps = 1});
    // The name result is a decoy. Had the text been taken for a name, the echo would have gone to
    // 2001:db8::99 instead of the address typed.
    add("IPv6 address takes the address path",
        {.host = "2001:db8::10", .nameResult = "2001:db8::99", .addressResult = "gateway6.lan", .rtt = 4,
         .echoTarget = "2001:db8::10", .verdict = "ONLINE", .colour = Green, .rttLine = "4 ms",
         .resolvedLine = "(gateway6.lan)", .history = "online", .beeps = 1});
    // Only the outer blanks are removed. The brackets go on to the echo as part of the target.
    add("IPv6 address in brackets takes the address path as typed",
        {.host = " [::1] ", .addressResult = "localhost", .rtt = 0, .echoTarget = "[::1]",
         .verdict = "ONLINE", .colour = Green, .rttLine = "0 ms", .resolvedLine = "(localhost)",
         .history = "online", .beeps = 1});
    add("link-local IPv6 address with its zone takes the address path",
        {.host = "fe80::1%lo", .status = 11010, .replyData = false, .echoTarget = "fe80::1%lo",
         .verdict = "OFFLINE", .colour = Red, .statusLine = TimedOut, .history = "offline"});
    add("name with an IPv6 address only echoes it and shows it",
        {.host = "six.example", .nameResult = "2001:db8::5", .rtt = 2, .echoTarget = "2001:db8::5",
         .verdict = "ONLINE", .colour = Green, .rttLine = "2 ms", .resolvedLine = "(2001:db8::5)",
         .history = "online", .beeps = 1});
    // No name result is scripted, so taking this text for a name would give NO DNS and an echo to
    // 127.0.0.1. The expected target and OFFLINE verdict show that an unusable zone does not turn
    // an address into a name.
    add("IPv6 text whose zone names no interface takes the address path and shows the bad address",
        {.host = "fe80::1%nosuch0", .status = -1, .replyData = false, .echoTarget = "fe80::1%nosuch0",
         .verdict = "OFFLINE", .colour = Red, .statusLine = BadFormat, .history = "offline"});
    // The echo still goes out, to loopback, and here it even succeeds in 1 ms. None of that is
    // shown: the round-trip line stays empty, no time is kept in the history, and there is no beep
    // although ONLINE would have beeped.
    add("unknown name is NO DNS after an echo to loopback",
        {.host = "nowhere.example", .rtt = 1, .echoTarget = "127.0.0.1",
         .verdict = "NO DNS", .colour = DarkBlue, .statusLine = "NO DNS ENTRY"});
    // Five groups of digits are no valid address, but digits and dots are enough for the address
    // path. The failure therefore shows up as OFFLINE with the bad format line, not as NO DNS.
    add("address that does not parse is OFFLINE",
        {.host = "1.2.3.4.5", .status = -1, .replyData = false, .echoTarget = "1.2.3.4.5",
         .verdict = "OFFLINE", .colour = Red, .statusLine = BadFormat, .history = "offline"});
    add("only blanks are trimmed: a tab stays part of the address",
        {.host = "  \t10.0.0.1 ", .status = -1, .replyData = false, .echoTarget = "\t10.0.0.1",
         .verdict = "OFFLINE", .colour = Red, .statusLine = BadFormat, .history = "offline"});
    // Status 0 keeps its success text and the 5 ms are shown, yet the verdict is OFFLINE. The two
    // lines report what the echo recorded, while the verdict follows the returned data alone.
    add("reply without data is OFFLINE whatever its status",
        {.host = "10.0.0.1", .replyData = false, .rtt = 5, .echoTarget = "10.0.0.1",
         .verdict = "OFFLINE", .colour = Red, .rttLine = "5 ms", .history = "offline"});
    add("timeout is OFFLINE with an empty round-trip line",
        {.host = "10.0.0.2", .status = 11010, .replyData = false, .echoTarget = "10.0.0.2",
         .verdict = "OFFLINE", .colour = Red, .statusLine = TimedOut, .history = "offline"});
    // Cleanup runs after the echo has been answered, so its failure can only add a message box.
    // The verdict, the history and the beep are the same as without it.
    add("cleanup failure warns and the verdict stands",
        {.host = "127.0.0.1", .rtt = 0, .cleanupOk = false, .echoTarget = "127.0.0.1",
         .verdict = "ONLINE", .colour = Green, .rttLine = "0 ms", .history = "online", .beeps = 1,
         .boxes = {"Windows Sockets error occurred in Cleanup."}});
    // clang-format on
}

void TestMonitor::probeCycle() {
    QFETCH(ProbeCycleRow, row);
    WindowFixture f;
    f.network.nameResult = row.nameResult;
    f.network.addressResult = row.addressResult;
    f.network.status = row.status;
    f.network.replyData = row.replyData;
    f.network.rtt = row.rtt;
    f.network.cleanupOk = row.cleanupOk;
    f.setHost(row.host);
    // This looks at the window in the middle of the cycle, when the echo is out and nothing has
    // been answered. The frame and the button already show the wait, while the first result line
    // is still empty.
    f.network.duringEcho = [&] {
        QCOMPARE(f.text(Control::Frame1), QStringLiteral("Checking"));
        QCOMPARE(f.foreColor(Control::Frame1), DarkBlue);
        QCOMPARE(f.text(Control::Command1), QStringLiteral("Busy"));
        QVERIFY(!f.form->isEnabled(Control::Command1));
        QCOMPARE(f.text(Control::Label2_0), QString()); // the results come after the waits
    };
    f.form->Command1_Click();

    // Comparing the whole list checks the number of echoes as well as the target: one cycle sends
    // exactly one.
    QCOMPARE(f.network.echoTargets, QStringList{row.echoTarget});
    QCOMPARE(f.network.calls.last(), QStringLiteral("SocketsCleanup"));
    // Startups and cleanups must balance. A cycle that returned without its cleanup would leave
    // the count above zero.
    QCOMPARE(f.network.openSessions, 0);
    QCOMPARE(f.text(Control::Label9), row.verdict);
    QCOMPARE(f.foreColor(Control::Label9), row.colour);
    QCOMPARE(f.form->windowTitle(), row.verdict + QStringLiteral(" - Tarvok by Olberin"));
    QCOMPARE(f.text(Control::Label2_0), row.statusLine);
    QCOMPARE(f.text(Control::Label2_1), row.rttLine);
    QCOMPARE(f.text(Control::Label10), row.resolvedLine);
    QCOMPARE(f.text(Control::Label7), QString()); // no opposite state seen yet
    QCOMPARE(f.text(Control::Frame1), QStringLiteral("Status"));
    QCOMPARE(f.foreColor(Control::Frame1), Black);
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Stop"));
    QVERIFY(f.form->isEnabled(Control::Command1));
    // The fake toolkit's clock stands still, so the expected stamp can be written out. Two blanks
    // follow the slash.
    const QString stamp = QStringLiteral("22/12/2026 /  13:05:09");
    // A verdict writes the time of its own state only: ONLINE leaves the offline text empty and
    // the other way round, and NO DNS leaves both empty. Label7 shows the opposite state's text,
    // which is why it is empty after a single cycle.
    QCOMPARE(f.state().LastOnlineText,
             row.history == QLatin1String("online") ? "Was online : " + stamp : QString());
    QCOMPARE(f.state().LastOfflineText,
             row.history == QLatin1String("offline") ? "Was offline : " + stamp : QString());
    QCOMPARE(f.toolkit.beeps, row.beeps);
    QStringList shownBoxes;
    for (const auto& box : f.toolkit.boxes)
        shownBoxes << box.text;
    QCOMPARE(shownBoxes, row.boxes);
    QVERIFY(!f.form->timerEnabled(Timer::Timer2)); // not minimized
    QVERIFY(f.toolkit.notifications.empty());
    QVERIFY(f.state().SessionActive);
    QCOMPARE(f.state().TickCounter, 1);
}

void TestMonitor::startupFailureLeavesAStoppableSession() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.network.addressResult = QStringLiteral("localhost");
    f.form->Command1_Click(); // a good cycle first
    f.network.startupOk = false;
    // Clearing the record of the good cycle lets the next comparison cover the failing one alone.
    f.network.calls.clear();
    // The good cycle left the counter at 1, so nine of these ticks only count and the tenth begins
    // a cycle. That gives one failed startup and one box, and the counter of 1 at the end shows
    // that a failed cycle still takes its tick.
    for (int tick = 1; tick <= 10; ++tick)
        f.session().Timer1_Timer();
    QCOMPARE(f.network.calls, QStringList{"SocketsStartup"}); // no lookup, no echo, no cleanup
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QCOMPARE(
        f.toolkit.boxes[0].text,
        QStringLiteral("Windows Sockets for 32 bit Windows environments is not successfully responding."));
    QCOMPARE(f.toolkit.boxes[0].icon, net::MessageIcon::None);
    QCOMPARE(f.toolkit.boxes[0].title, QString());
    // The earlier verdict stays; the button works again so that the session can be stopped.
    QCOMPARE(f.text(Control::Label9), QStringLiteral("ONLINE"));
    QCOMPARE(f.text(Control::Label10), QStringLiteral("(localhost)"));
    QCOMPARE(f.text(Control::Frame1), QStringLiteral("Status"));
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Stop"));
    QVERIFY(f.form->isEnabled(Control::Command1));
    QVERIFY(f.state().SessionActive);
    QCOMPARE(f.state().TickCounter, 1);
    f.form->Command1_Click();
    QVERIFY(!f.state().SessionActive);
}

// The clock moves by a second between cycles, so each stamp tells which cycle wrote it. Label7
// always takes the time of the opposite state: the second OFFLINE at 10:00:02 leaves the line
// alone, and its renewed time only appears once the host is ONLINE again.
void TestMonitor::historyAcrossCycles() {
    WindowFixture f;
    f.setInterval(1);
    f.setHost(QStringLiteral("127.0.0.1"));
    f.toolkit.time = QStringLiteral("10:00:00");
    f.form->Command1_Click(); // ONLINE
    QCOMPARE(f.text(Control::Label7), QString());
    f.network.replyData = false;
    f.toolkit.time = QStringLiteral("10:00:01");
    f.session().Timer1_Timer(); // OFFLINE
    QCOMPARE(f.text(Control::Label9), QStringLiteral("OFFLINE"));
    QCOMPARE(f.text(Control::Label7), QStringLiteral("Was online : 22/12/2026 /  10:00:00"));
    f.toolkit.time = QStringLiteral("10:00:02");
    f.session().Timer1_Timer(); // OFFLINE again: renews its own time only
    QCOMPARE(f.text(Control::Label7), QStringLiteral("Was online : 22/12/2026 /  10:00:00"));
    f.network.replyData = true;
    f.toolkit.time = QStringLiteral("10:00:03");
    f.session().Timer1_Timer(); // ONLINE
    QCOMPARE(f.text(Control::Label7), QStringLiteral("Was offline : 22/12/2026 /  10:00:02"));
    // The history survives Stop and Start with the same host.
    f.form->Command1_Click();
    // Start empties Label7, but the stored times stay. The OFFLINE verdict of the new session can
    // therefore still show the last ONLINE time, 10:00:03.
    f.network.replyData = false;
    f.form->Command1_Click();
    QCOMPARE(f.text(Control::Label7), QStringLiteral("Was online : 22/12/2026 /  10:00:03"));
}

// The second press stops the session, because the host box can be edited only between sessions.
// The next session is OFFLINE with an ONLINE time on record for the old host, and the empty Label7
// shows that this time was dropped. With an unchanged host it would have been shown.
void TestMonitor::hostChangeForgetsHistory() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.form->Command1_Click();
    f.form->Command1_Click();
    f.setHost(QStringLiteral("127.0.0.2"));
    f.network.replyData = false;
    f.form->Command1_Click();
    QCOMPARE(f.text(Control::Label9), QStringLiteral("OFFLINE"));
    QCOMPARE(f.text(Control::Label7), QString());
}

void TestMonitor::hostsBeyondTheFieldsAreNoDns_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("trimmed host of 255 characters") << QString(255, QLatin1Char('a'));
    // Digits and dots normally take the address path, as the 1.2.3.4.5 row of the probe cycle
    // shows. At 300 characters the text ends as NO DNS with the echo to loopback instead of
    // reaching the echo as typed.
    QTest::newRow("digits and dots beyond 254 characters") << QString(300, QLatin1Char('1'));
}

void TestMonitor::hostsBeyondTheFieldsAreNoDns() {
    QFETCH(QString, host);
    WindowFixture f;
    // The two blanks on either side make the typed text four characters longer than the host. They
    // are trimmed first, so the length that counts is the one named in the row.
    f.setHost(QStringLiteral("  ") + host + QStringLiteral("  "));
    f.form->Command1_Click();
    QCOMPARE(f.text(Control::Label9), QStringLiteral("NO DNS"));
    QCOMPARE(f.network.echoTargets, QStringList{"127.0.0.1"});
    QVERIFY(f.state().SessionActive);
}

// Check2 is the stop condition for OFFLINE and Option2 the beep for it, so this one verdict beeps,
// stops the session and brings the window back. The counter ends at 0 and not at 1, since the stop
// resets it and the cycle's own tick must not be added afterwards.
void TestMonitor::autoStopWhileMinimized() {
    WindowFixture f;
    QVERIFY(f.shown());
    f.widget<QCheckBox>("Check2")->setChecked(true);
    f.widget<QRadioButton>("Option2")->setChecked(true);
    f.setHost(QStringLiteral("10.9.9.9"));
    f.network.replyData = false;
    f.network.status = 11010;
    f.network.rtt = -1;
    QVERIFY(f.minimized());
    f.form->Command1_Click();
    QVERIFY(!f.form->isMinimized());
    QVERIFY(!f.state().SessionActive);
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Start"));
    QVERIFY(!f.form->timerEnabled(Timer::Timer1));
    QVERIFY(f.widget("Image1")->isHidden());
    QCOMPARE(f.state().TickCounter, 0); // the tick handling ended with the auto-stop
    QCOMPARE(f.text(Control::Label9), QStringLiteral("OFFLINE"));
    QCOMPARE(f.toolkit.beeps, 1);
    QCOMPARE(f.network.calls.last(), QStringLiteral("SocketsCleanup"));
    QCOMPARE(f.network.openSessions, 0);
}

void TestMonitor::beepWhileMinimizedStartsFlasher_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<bool>("flasher");
    QTest::newRow("beep on ONLINE, host online") << "Option1" << true << 1 << true;
    QTest::newRow("beep on ONLINE, host offline") << "Option1" << false << 0 << false;
    QTest::newRow("beep on OFFLINE, host offline") << "Option2" << false << 1 << true;
    // A beep is what starts the flasher. Even an ONLINE verdict in a minimized window leaves
    // Timer2 off when beeps are turned off.
    QTest::newRow("no beeps never flashes") << "Option3" << true << 0 << false;
}

void TestMonitor::beepWhileMinimizedStartsFlasher() {
    QFETCH(QString, option);
    QFETCH(bool, online);
    QFETCH(int, beeps);
    QFETCH(bool, flasher);
    WindowFixture f;
    QVERIFY(f.shown());
    // The column holds the object name of the button, so a row chooses its option by name. The
    // name has to match the window's, because findChild gives null when nothing matches and the
    // result is used at once.
    f.form->findChild<QRadioButton*>(option)->setChecked(true);
    f.network.replyData = online;
    f.setHost(QStringLiteral("127.0.0.1"));
    QVERIFY(f.minimized());
    f.form->Command1_Click();
    QCOMPARE(f.toolkit.beeps, beeps);
    QCOMPARE(f.form->timerEnabled(Timer::Timer2), flasher);
    // Notifications follow the state (the alerts), never the flasher.
    QVERIFY(f.toolkit.notifications.empty());
}

void TestMonitor::flasher_data() {
    // The value is compared with the number of ticks already given. Since that is at least 1 at
    // the comparison, 0 never matches, and -1 is handled before the loop starts.
    QTest::addColumn<int>("restoreAfterTick"); // 0: stays minimized
    QTest::addColumn<int>("flips");
    QTest::addColumn<int>("ticksUntilOff");
    QTest::newRow("minimized throughout flips twelve times") << 0 << 12 << 12;
    // The window comes back after tick 5. Tick 6 finds it restored, turns the timer off and flips
    // nothing, so six ticks make five flips.
    QTest::newRow("restored after five flips stops at the sixth tick") << 5 << 5 << 6;
    QTest::newRow("restored before the first tick") << -1 << 0 << 1;
}

void TestMonitor::flasher() {
    QFETCH(int, restoreAfterTick);
    QFETCH(int, flips);
    QFETCH(int, ticksUntilOff);
    WindowFixture f;
    QVERIFY(f.shown());
    QVERIFY(f.minimized());
    f.form->setTimerEnabled(Timer::Timer2, true);
    if (restoreAfterTick < 0)
        f.form->restore();
    int ticks = 0;
    // The flasher is expected to turn its own timer off. The limit of 50 ends the loop if it does
    // not, and the comparison of ticks below then fails instead of the test hanging.
    while (f.form->timerEnabled(Timer::Timer2) && ticks < 50) {
        f.session().Timer2_Timer();
        ++ticks;
        if (ticks == restoreAfterTick)
            f.form->restore();
    }
    QCOMPARE(f.toolkit.flashes, flips);
    QCOMPARE(ticks, ticksUntilOff);
    // The counter must return to zero however the run ended, or the next run would begin partway
    // and flip fewer times.
    QCOMPARE(f.state().FlashCounter, 0);
}

void TestMonitor::newBeepDoesNotRestartARunningFlasher() {
    WindowFixture f;
    QVERIFY(f.shown());
    f.setInterval(1);
    f.setHost(QStringLiteral("127.0.0.1"));
    QVERIFY(f.minimized());
    f.form->Command1_Click(); // ONLINE beeps and starts the flasher
    QVERIFY(f.form->timerEnabled(Timer::Timer2));
    // Seven flips are done when the next verdict beeps. The counter still reads 7 afterwards, and
    // the run ends at twelve flips in total. A restart at that point would have made it nineteen.
    for (int i = 0; i < 7; ++i)
        f.session().Timer2_Timer();
    f.session().Timer1_Timer(); // a further beeping verdict during the run
    QCOMPARE(f.toolkit.beeps, 2);
    QCOMPARE(f.state().FlashCounter, 7);
    QVERIFY(f.toolkit.notifications.empty()); // the flasher posts none
    while (f.form->timerEnabled(Timer::Timer2))
        f.session().Timer2_Timer();
    QCOMPARE(f.toolkit.flashes, 12);
}

// An ONLINE and then an OFFLINE cycle first fill both history texts, Label7 and Label10, so there
// is something for NO DNS to overwrite. The network still returns no data when the name vanishes,
// and with Check2 and Option2 set, a NO DNS handled like OFFLINE would both beep and stop the
// session.
void TestMonitor::noDnsLeavesHistoryLinesAndStopConditionsAlone() {
    WindowFixture f;
    QVERIFY(f.shown());
    f.setInterval(1);
    f.setHost(QStringLiteral("gateway.example"));
    f.network.nameResult = QStringLiteral("10.1.2.3");
    f.form->Command1_Click(); // ONLINE
    f.network.replyData = false;
    f.session().Timer1_Timer(); // OFFLINE: Label7 now tells when it was online
    const QString lastState = f.text(Control::Label7);
    const QString resolved = f.text(Control::Label10);
    const QString online = f.state().LastOnlineText;
    const QString offline = f.state().LastOfflineText;
    // If one of these were empty, the comparison after NO DNS could pass without having shown that
    // anything was kept.
    QVERIFY(!lastState.isEmpty() && !resolved.isEmpty() && !online.isEmpty() && !offline.isEmpty());
    // Both stop conditions ticked (the keyboard allows it) and beeps on either verdict.
    f.widget<QCheckBox>("Check1")->setChecked(true);
    f.widget<QCheckBox>("Check2")->setChecked(true);
    f.widget<QRadioButton>("Option2")->setChecked(true);
    const int beeps = f.toolkit.beeps;

    f.network.nameResult.clear();
    f.session().Timer1_Timer(); // NO DNS
    QCOMPARE(f.text(Control::Label9), QStringLiteral("NO DNS"));
    QCOMPARE(f.text(Control::Label7), lastState);
    QCOMPARE(f.text(Control::Label10), resolved);
    QCOMPARE(f.state().LastOnlineText, online);
    QCOMPARE(f.state().LastOfflineText, offline);
    QCOMPARE(f.toolkit.beeps, beeps);
    QVERIFY(f.state().SessionActive);
    QVERIFY(f.widget<QCheckBox>("Check1")->isChecked());
    QVERIFY(f.widget<QCheckBox>("Check2")->isChecked());
}

void TestMonitor::reverseLookupWithoutANameKeepsTheLastName() {
    WindowFixture f;
    f.setInterval(1);
    f.setHost(QStringLiteral("192.168.0.10"));
    f.network.addressResult = QStringLiteral("gateway.lan");
    f.form->Command1_Click();
    QCOMPARE(f.text(Control::Label10), QStringLiteral("(gateway.lan)"));
    f.network.addressResult.clear();
    f.session().Timer1_Timer();
    // Without this check an unchanged Label10 could simply mean that no second cycle took place.
    QCOMPARE(probes(f.network), 2);
    QCOMPARE(f.text(Control::Label10), QStringLiteral("(gateway.lan)"));
}

// The name of an address is for the last line, which nobody sees while the window is minimized:
// no lookup then, and the name comes once the window is back.
void TestMonitor::addressNameIsLookedUpOnlyWhileSeen() {
    WindowFixture f;
    QVERIFY(f.shown());
    f.setInterval(1);
    f.setHost(QStringLiteral("192.168.0.10"));
    f.network.addressResult = QStringLiteral("gateway.lan");
    // Only reverse lookups of this one address are counted, and they are counted apart from the
    // probes. The test can so show two cycles with no lookup at all.
    const auto lookups = [&f] {
        return int(f.network.calls.count(QStringLiteral("ResolveAddress:192.168.0.10")));
    };
    const QString before = f.text(Control::Label10);
    QVERIFY(f.minimized());
    f.form->Command1_Click();
    f.session().Timer1_Timer();
    // Both cycles ran in full while the window was minimized, so the missing lookups are not due
    // to missing probes.
    QCOMPARE(probes(f.network), 2);
    QCOMPARE(lookups(), 0);
    QCOMPARE(f.text(Control::Label10), before);
    // At once, before the window's own timer could start a probe that looks the name up.
    f.form->showNormal();
    // Restoring the window performs one lookup on its own, without a new cycle. The following tick
    // then probes as usual and adds the second.
    QVERIFY(!f.form->isMinimized());
    QCOMPARE(lookups(), 1);
    QCOMPARE(f.text(Control::Label10), QStringLiteral("(gateway.lan)"));
    f.session().Timer1_Timer();
    QCOMPARE(lookups(), 2);
}

// A minimized window's status frame and Start button do not flip to "Checking" and "Busy" and back
// at each probe; back on the screen while a probe still runs, they show them until the probe ends.
void TestMonitor::minimizedProbeShowsCheckingOnlyOnceBack() {
    WindowFixture f;
    QVERIFY(f.shown());
    f.setHost(QStringLiteral("127.0.0.1"));
    QVERIFY(f.minimized());
    QStringList duringEcho;
    bool busyWhileMinimized = false;
    // The captions are taken twice within one echo, before and after the window returns. The first
    // pair must still be the idle one, and the second must appear during showNormal, without
    // waiting for another cycle.
    f.network.duringEcho = [&] {
        duringEcho << f.text(Control::Frame1) << f.text(Control::Command1);
        // A press from the tray is still one to remember for the probe's end.
        busyWhileMinimized = !f.form->isEnabled(Control::Command1);
        f.form->showNormal();
        duringEcho << f.text(Control::Frame1) << f.text(Control::Command1);
        QCOMPARE(f.foreColor(Control::Frame1), DarkBlue);
    };
    f.form->Command1_Click();
    QCOMPARE(duringEcho, (QStringList{"Status", "Stop", "Checking", "Busy"}));
    QVERIFY(busyWhileMinimized);
    QCOMPARE(f.text(Control::Frame1), QStringLiteral("Status"));
    QCOMPARE(f.foreColor(Control::Frame1), Black);
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Stop"));
}

void TestMonitor::autoStopReadsTheVerdictsOwnCondition_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<bool>("stops");
    QTest::newRow("ONLINE with its own condition ticked stops") << true << "Check1" << true;
    QTest::newRow("ONLINE goes on with the OFFLINE condition ticked") << true << "Check2" << false;
    QTest::newRow("OFFLINE with its own condition ticked stops") << false << "Check2" << true;
    QTest::newRow("OFFLINE goes on with the ONLINE condition ticked") << false << "Check1" << false;
}

// The scripted reply decides the verdict and the row ticks one condition, so the four rows cover
// both verdicts against both boxes. A stopped session has its timer off and its counter at 0,
// while one that goes on has counted the cycle's own tick and stands at 1.
void TestMonitor::autoStopReadsTheVerdictsOwnCondition() {
    QFETCH(bool, online);
    QFETCH(QString, ticked);
    QFETCH(bool, stops);
    WindowFixture f;
    f.form->findChild<QCheckBox*>(ticked)->setChecked(true);
    f.network.replyData = online;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.form->Command1_Click();
    QCOMPARE(f.text(Control::Label9), online ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE"));
    QCOMPARE(f.state().SessionActive, !stops);
    QCOMPARE(f.text(Control::Command1), stops ? QStringLiteral("Start") : QStringLiteral("Stop"));
    QCOMPARE(f.form->timerEnabled(Timer::Timer1), !stops);
    QCOMPARE(f.state().TickCounter, stops ? 0 : 1);
}

// The window tells the session of each change; the session never reads the boxes back.
void TestMonitor::optionsChangedDuringASessionHoldFromTheNextVerdict() {
    WindowFixture f;
    f.setInterval(1);
    f.setHost(QStringLiteral("127.0.0.1"));
    f.form->Command1_Click(); // ONLINE with the design's beep on ONLINE
    QCOMPARE(f.toolkit.beeps, 1);

    f.widget<QRadioButton>("Option3")->setChecked(true);
    f.session().Timer1_Timer();
    QCOMPARE(f.toolkit.beeps, 1); // No Beeps holds at once
    f.widget<QRadioButton>("Option2")->setChecked(true);
    f.network.replyData = false;
    f.session().Timer1_Timer();
    QCOMPARE(f.toolkit.beeps, 2); // and beep on OFFLINE

    // The last verdict was OFFLINE, and ticking the box does not judge anything by itself: the
    // session is still active two lines below. It ends only when the next cycle brings ONLINE.
    f.widget<QCheckBox>("Check1")->setChecked(true);
    f.network.replyData = true;
    QVERIFY(f.state().SessionActive);
    f.session().Timer1_Timer();
    QCOMPARE(f.text(Control::Label9), QStringLiteral("ONLINE"));
    QVERIFY(!f.state().SessionActive); // the stop condition ticked mid-session stopped it
}

void TestMonitor::missingPingPermissionIsToldOnce_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("nameResult");
    QTest::addColumn<bool>("notPermitted");
    QTest::addColumn<int>("boxes");
    QTest::newRow("no right to ping: one box in the whole run") << "10.0.0.1"
                                                                << "" << true << 1;
    QTest::newRow("no right to ping on the NO DNS path too") << "nowhere.example"
                                                             << "" << true << 1;
    // The status and the missing data are the same as in the first row. Only the permission flag
    // differs, so the box must depend on that flag and not on the failed echo.
    QTest::newRow("a dead host with the right to ping: no box") << "10.0.0.1"
                                                                << "" << false << 0;
}

void TestMonitor::missingPingPermissionIsToldOnce() {
    QFETCH(QString, host);
    QFETCH(QString, nameResult);
    QFETCH(bool, notPermitted);
    QFETCH(int, boxes);
    WindowFixture f;
    f.setInterval(1);
    f.network.status = 11050;
    f.network.replyData = false;
    f.network.rtt = -1;
    f.network.nameResult = nameResult;
    f.network.echoNotPermitted = notPermitted;
    f.setHost(host);
    f.form->Command1_Click();
    for (int tick = 0; tick < 3; ++tick)
        f.session().Timer1_Timer();
    f.form->Command1_Click(); // Stop, and a new session in the same run
    f.form->Command1_Click();
    // With interval 1 this is one probe at the first Start, three from the ticks and one at the
    // second Start. At most one box after five probes and two sessions shows that the notice is
    // kept back for the whole run and not per session.
    QCOMPARE(probes(f.network), 5);
    QCOMPARE(int(f.toolkit.boxes.size()), boxes);
    if (boxes > 0) {
        const RecordedBox& box = f.toolkit.boxes.front();
        QVERIFY2(box.text.contains(QStringLiteral("net.ipv4.ping_group_range")), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("cap_net_raw")), qPrintable(box.text));
        // The raw socket right reads every ICMP packet from anyone: the box says when and for what.
        QVERIFY2(box.text.contains(QStringLiteral("only where ping sockets cannot be had")),
                 qPrintable(box.text));
        QCOMPARE(box.icon, net::MessageIcon::Warning);
    }
    // The verdict and the status line are as without the box.
    QCOMPARE(f.text(Control::Label9), nameResult.isEmpty() && host.contains(u'n')
                                          ? QStringLiteral("NO DNS")
                                          : QStringLiteral("OFFLINE"));
    QVERIFY(f.state().SessionActive);
}

namespace {
// Writes down what it hears, in order.
struct RecordingObserver final : monitor::ProbeObserver {
    // Starts, verdicts and stops go into one list, so a comparison checks their order and their
    // number together. The outcomes are copied beside it, because the reference is only passed in
    // for the length of the call.
    QStringList events;
    std::vector<monitor::ProbeOutcome> outcomes;
    void sessionStarted(const QString& host) override { events << QStringLiteral("started ") + host; }
    void sessionStopped() override { events << QStringLiteral("stopped"); }
    void probeFinished(const monitor::ProbeOutcome& outcome) override {
        events << QStringLiteral("probe ") + monitor::verdictWord(outcome.verdict);
        outcomes.push_back(outcome);
    }
};
} // namespace

void TestMonitor::outcomeReachesTheObservers_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("nameResult");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("replyData");
    QTest::addColumn<bool>("stopWhenOnline");
    QTest::addColumn<QString>("address");
    QTest::addColumn<qint64>("rttMicros"); // -1: none
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QStringList>("events");
    // What the echo's answer said: who sent it, its TTL (-1: none) and the echo's family (0: none).
    QTest::addColumn<QString>("echoResponder");
    QTest::addColumn<QString>("responder");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<int>("family");
    // The host is typed with blanks around it, but the observers hear it trimmed. The address is
    // the one the lookup found, and with no separate responder scripted, the responder is the
    // probed address.
    QTest::newRow("online name, the address probed and the micro round trip")
        << " example.test "
        << "10.0.0.9" << 0 << true << false << "10.0.0.9" << qint64(7250) << "0   [ ip success ]"
        << QStringList{"started example.test", "probe ONLINE"} << QString() << "10.0.0.9" << 64 << 4;
    QTest::newRow("offline address keeps no round trip")
        << "10.0.0.1" << QString() << 11010 << false << false << "10.0.0.1" << qint64(-1)
        << "11010   [ ip req timed out ]" << QStringList{"started 10.0.0.1", "probe OFFLINE"} << QString()
        << "10.0.0.1" << 64 << 4;
    // The address stays the one that was probed while the responder is another machine. The two
    // fields have to be kept apart, or an unreachable host would seem to have answered for itself.
    QTest::newRow("an error report names the router that sent it, without a round trip")
        << "10.0.0.1" << QString() << 11003 << false << false << "10.0.0.1" << qint64(-1)
        << "11003   [ ip dest host unreachable ]" << QStringList{"started 10.0.0.1", "probe OFFLINE"}
        << "10.0.0.254"
        << "10.0.0.254" << 64 << 4;
    QTest::newRow("an IPv6 echo says so")
        << "2001:db8::1" << QString() << 0 << true << false << "2001:db8::1" << qint64(7250)
        << "0   [ ip success ]" << QStringList{"started 2001:db8::1", "probe ONLINE"} << QString()
        << "2001:db8::1" << 64 << 6;
    // The echo to loopback succeeds with data, a time and a TTL, but none of it belongs to the
    // host. The outcome therefore leaves the address and the responder empty and has no round
    // trip, TTL or family.
    QTest::newRow("no dns has neither address nor round trip nor what the stand-in echo found")
        << "nowhere.test" << QString() << 0 << true << false << QString() << qint64(-1) << "NO DNS ENTRY"
        << QStringList{"started nowhere.test", "probe NO DNS"} << QString() << QString() << -1 << 0;
    // The stop is caused by the verdict, and observers must hear the verdict first. The other
    // order would give them a probe result for a session they already hold to be over.
    QTest::newRow("auto-stop: the outcome first, then the stop")
        << "10.0.0.1" << QString() << 0 << true << true << "10.0.0.1" << qint64(7250) << "0   [ ip success ]"
        << QStringList{"started 10.0.0.1", "probe ONLINE", "stopped"} << QString() << "10.0.0.1" << 64 << 4;
}

void TestMonitor::outcomeReachesTheObservers() {
    QFETCH(QString, host);
    QFETCH(QString, nameResult);
    QFETCH(int, status);
    QFETCH(bool, replyData);
    QFETCH(bool, stopWhenOnline);
    QFETCH(QString, address);
    QFETCH(qint64, rttMicros);
    QFETCH(QString, statusLine);
    QFETCH(QStringList, events);
    QFETCH(QString, echoResponder);
    QFETCH(QString, responder);
    QFETCH(int, ttl);
    QFETCH(int, family);

    WindowFixture f;
    f.network.responder = echoResponder;
    // Two observers are added so that the test also shows that each of them gets the full list of
    // events in the same order.
    RecordingObserver first;
    RecordingObserver second;
    f.session().addObserver(first);
    f.session().addObserver(second);
    f.network.nameResult = nameResult;
    f.network.status = status;
    f.network.replyData = replyData;
    f.widget<QCheckBox>("Check1")->setChecked(stopWhenOnline);
    f.setHost(host);
    const std::int64_t started = f.toolkit.nowMs;
    // The clock gains 40 ms within the echo. The outcome's start time must still equal the value
    // read before the press, so the stamp has to be taken before the echo and not when the result
    // arrives.
    f.network.duringEcho = [&] { f.toolkit.nowMs += 40; }; // the clock moves while the echo waits
    f.form->Command1_Click();

    QCOMPARE(first.events, events);
    QCOMPARE(second.events, events);
    QCOMPARE(first.outcomes.size(), std::size_t(1));
    const monitor::ProbeOutcome& outcome = first.outcomes.front();
    QCOMPARE(outcome.startedUtcMs, started);
    QCOMPARE(outcome.host, host.trimmed());
    QCOMPARE(outcome.address, address);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.statusLine, statusLine);
    // The missing values are turned into the numbers the table uses: -1 for no round trip or TTL,
    // and 0 for no family below. That way a single comparison covers both the value and its
    // absence.
    QCOMPARE(outcome.rttMicros.value_or(-1), rttMicros);
    QCOMPARE(outcome.responder, responder);
    QCOMPARE(outcome.ttl ? int(*outcome.ttl) : -1, ttl);
    // Read from the left: no family gives 0, IPv6 gives 6, and what remains gives 4.
    const int outcomeFamily = !outcome.family ? 0 : *outcome.family == Module1::Family::Ipv6 ? 6 : 4;
    QCOMPARE(outcomeFamily, family);
}

// Here the network calls block on a thread other than the window's. The press must return with the
// lookup still waiting, and the rest of the test uses the QTRY macros, which keep the event loop
// running while they wait for a condition.
void TestMonitor::windowLivesWhileACycleWaits() {
    ThreadedWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.form->setText(Control::Text2, QStringLiteral("1"));
    // A name: its lookup comes before the echo, and the cycle waits for it.
    w.network.nameResult = QStringLiteral("127.0.0.1");
    w.form->setText(Control::Text1, QStringLiteral("gateway.test"));
    PaintWatch checking(*w.form, Control::Frame1, QStringLiteral("Checking"));
    PaintWatch busy(*w.form, Control::Command1, QStringLiteral("Busy"));
    w.form->Command1_Click(); // returns while the name lookup still waits
    QVERIFY(w.form->session().probeCycleRunning());
    QTRY_VERIFY(w.waiting());

    // The event loop runs meanwhile: a timer fires, and "Checking" and "Busy" reach the screen
    // before any result does.
    bool fired = false;
    // A zero-length check would not prove much. This timer can fire only if the window's thread
    // gets back to its event loop while the network call is still blocked.
    QTimer::singleShot(20, w.form.get(), [&] { fired = true; });
    QTRY_VERIFY(fired);
    QTRY_VERIFY(checking.paints > 0);
    QTRY_VERIFY(busy.paints > 0);
    QCOMPARE(w.text(Control::Frame1), QStringLiteral("Checking"));
    QVERIFY(!w.form->isEnabled(Control::Command1));
    QVERIFY(!w.form->isEnabled(Control::Text1));
    QVERIFY(!w.form->isEnabled(Control::Text2));
    QCOMPARE(w.text(Control::Label2_0), QString());
    QCOMPARE(w.text(Control::Label9), QString());

    // Ticks that fall due meanwhile start no second cycle.
    for (int tick = 0; tick < 3; ++tick)
        w.form->session().Timer1_Timer();
    // With interval 1 each of these ticks falls on a probe moment. They are kept as owed, so there
    // is still one blocked call and one cycle.
    QCOMPARE(w.network.blocked.load(), 1);
    QCOMPARE(probes(w.network), 1);

    // A click on a control that stays enabled counts at the verdict.
    QTest::mouseClick(w.widget<QCheckBox>("Check1"), Qt::LeftButton);
    QVERIFY(w.widget<QCheckBox>("Check1")->isChecked());

    // This lets the waiting lookup and the echo after it go through. Three ticks are owed by now,
    // yet only one echo is counted below: the verdict stops the session, and a stopped session
    // starts no cycle for owed ticks.
    w.network.release();
    QTRY_VERIFY(!w.form->session().probeCycleRunning());
    QCOMPARE(w.network.echoes.load(), 1);
    QCOMPARE(w.text(Control::Label2_0), QStringLiteral("0   [ ip success ]"));
    QCOMPARE(w.text(Control::Label2_1), QStringLiteral("7 ms"));
    QCOMPARE(w.text(Control::Frame1), QStringLiteral("Status"));
    QCOMPARE(w.text(Control::Label9), QStringLiteral("ONLINE"));
    QVERIFY(!w.form->session().probeCycleRunning());
    // Check1, ticked during the wait, stopped the session at the ONLINE verdict.
    QVERIFY(!w.form->state().SessionActive);
    QCOMPARE(w.text(Control::Command1), QStringLiteral("Start"));
    QVERIFY(w.form->isEnabled(Control::Command1));
}

namespace {
// A name server that holds every reverse lookup until the test answers, while echoes go through
// at once.
class SilentReverseLookups final : public ScriptedNetwork {
public:
    // The worker thread writes these while the test reads them from the window's thread, hence the
    // atomics. The count includes lookups that are still held, and the flag is true only while one
    // is waiting.
    std::atomic<int> reverseLookups{0};
    std::atomic<bool> holding{false};

    QString ResolveAddress(const QString& address) override {
        ++reverseLookups;
        {
            std::unique_lock lock(mutex_);
            holding = true;
            // The wait gives up the mutex, so answer() can take it. The condition guards against
            // waking without cause and against an answer that comes before the wait begins, which
            // would otherwise be missed and leave the thread waiting for good.
            answered_.wait(lock, [this] { return answer_; });
            holding = false;
        }
        // The lock's scope has ended here, so the scripted lookup runs without holding the mutex.
        return ScriptedNetwork::ResolveAddress(address);
    }
    void answer() {
        {
            const std::lock_guard lock(mutex_);
            // The flag is set under the mutex, so a thread about to wait cannot miss it, and the
            // threads are woken after the mutex is released. It is never cleared: once answered,
            // later lookups pass straight through.
            answer_ = true;
        }
        answered_.notify_all();
    }
    // Giving up the waits counts as an answer, so a thread held in a lookup gets free when the
    // waits are abandoned.
    void AbandonWaits() override { answer(); }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool answer_ = false;
};
} // namespace

// The name of an address is for the last line only: the echo and the verdict go on while its
// lookup waits, the next cycle adds no second lookup, and the name goes onto the line when it comes.
void TestMonitor::verdictDoesNotWaitForTheNameOfAnAddress() {
    FakeToolkit toolkit;
    SilentReverseLookups network;
    network.addressResult = QStringLiteral("loopback.test");
    monitor::ProbeWorker worker{network};
    // Locals are destroyed in reverse order, and the order of declaration matters here: first the
    // form, then this guard, which frees a held lookup, then the worker, and last the network it
    // uses. The guard also runs when a failed check returns early. Declared before the worker, it
    // would act too late.
    const auto answerAtTheEnd = qScopeGuard([&] { network.answer(); }); // the worker must be free to end
    ui::Form1 form(toolkit, network, worker);
    form.setText(Control::Text2, QStringLiteral("1"));
    form.setText(Control::Text1, QStringLiteral("127.0.0.1"));

    form.Command1_Click();
    // Interval 1 would let the real timer start a cycle each second and upset the counts below.
    form.setTimerEnabled(Timer::Timer1, false); // the test gives the ticks
    QTRY_VERIFY(!form.session().probeCycleRunning());
    QCOMPARE(form.text(Control::Label9), QStringLiteral("ONLINE"));
    QCOMPARE(form.text(Control::Label2_0), QStringLiteral("0   [ ip success ]"));
    QTRY_VERIFY(network.holding); // the lookup, never answered, is still under way
    QCOMPARE(form.text(Control::Label10), QString());

    // A second cycle runs to its end while the first lookup is still held. Two echoes against one
    // reverse lookup show that the pending lookup is reused instead of a new one being queued
    // behind it.
    form.session().Timer1_Timer();
    QCOMPARE(probes(network), 2);
    QTRY_VERIFY(!form.session().probeCycleRunning());
    QCOMPARE(network.reverseLookups.load(), 1);
    QCOMPARE(network.echoTargets, (QStringList{"127.0.0.1", "127.0.0.1"}));

    network.answer();
    // The answer is given on this thread, but the lookup returns on the worker's. The name reaches
    // the line only after the event loop has run, so the comparison is retried.
    QTRY_COMPARE(form.text(Control::Label10), QStringLiteral("(loopback.test)"));
    QVERIFY(form.state().SessionActive);
}

void TestMonitor::pressOnBusyStopsTheSessionWhenTheCycleEnds_data() {
    QTest::addColumn<QString>("press"); // "", "mouse", "Return", "Enter", "Space"
    QTest::addColumn<bool>("stops");
    QTest::newRow("without a press the owed tick starts the next cycle at once") << "" << false;
    QTest::newRow("a click on Busy is kept until the cycle ends") << "mouse" << true;
    QTest::newRow("Return meant for the focused button is kept") << "Return" << true;
    QTest::newRow("Enter meant for the focused button is kept") << "Enter" << true;
    QTest::newRow("Space meant for the focused button is kept") << "Space" << true;
}

void TestMonitor::pressOnBusyStopsTheSessionWhenTheCycleEnds() {
    QFETCH(QString, press);
    QFETCH(bool, stops);
    ThreadedWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.form->setText(Control::Text2, QStringLiteral("1"));
    // A name: its lookup and then its echo wait, one after the other.
    w.network.nameResult = QStringLiteral("127.0.0.1");
    w.form->setText(Control::Text1, QStringLiteral("gateway.test"));
    auto* button = w.widget<QPushButton>("Command1");
    button->setFocus();
    // The session is started with the key on the focused button so that the focus is there when
    // the button becomes busy and disabled. The key rows depend on that.
    QTest::keyClick(button, Qt::Key_Space); // Start, from the keyboard
    QTRY_VERIFY(w.waiting());
    QVERIFY(!w.form->isEnabled(Control::Command1));

    if (press == "mouse") {
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (!press.isEmpty()) {
        const Qt::Key key = press == "Return"  ? Qt::Key_Return
                            : press == "Enter" ? Qt::Key_Enter
                                               : Qt::Key_Space;
        // The busy button keeps the focus, and the key is taken as its press.
        QCOMPARE(QApplication::focusWidget(), button);
        QTest::keyClick(button, key);
    }
    // The cycle takes as long as the interval: a tick falls due before it ends.
    w.form->session().Timer1_Timer();
    // The press is remembered but does not act yet, and the owed tick does not clear it. The
    // session stays active until the cycle has ended.
    QCOMPARE(w.form->session().stopPending(), stops);

    // Exactly two blocked calls are let go, so the current cycle can finish but a following one is
    // held in its lookup. That makes the follow-up cycle visible as a second lookup with no second
    // echo.
    w.network.letThrough(2); // this cycle's lookup and echo
    if (stops) {
        // Both a stop and an owed tick are waiting when the cycle ends. The stop comes first, so
        // no further cycle begins.
        QTRY_VERIFY(!w.form->session().probeCycleRunning());
    } else {
        QTRY_COMPARE(w.network.lookups.load(), 2); // the next cycle, waiting in its lookup
        QTRY_VERIFY(w.waiting());
    }
    QCOMPARE(w.network.echoes.load(), 1);
    // The bool counts as 0 or 1: one lookup when the press stopped the session, two when the next
    // cycle had begun.
    QCOMPARE(w.network.lookups.load(), 1 + !stops);
    QCOMPARE(w.form->state().SessionActive, !stops);
    QCOMPARE(w.form->timerEnabled(Timer::Timer1), !stops);
    if (stops) {
        QCOMPARE(w.text(Control::Command1), QStringLiteral("Start"));
        QVERIFY(button->isEnabled());
        QVERIFY(button->hasFocus());                                 // the focus stayed on the button
        QCOMPARE(w.text(Control::Label9), QStringLiteral("ONLINE")); // the verdict was still shown
    }
}

namespace {
// A network whose echoes from the event loop wait until the test answers them; a lookup or a
// blocking echo is recorded as ScriptedNetwork records it.
class HeldEventLoopEchoes final : public ScriptedNetwork {
public:
    void EchoFromEventLoop(const QString& host, const QString& data,
                           std::function<void(const Module1::EchoResult&)> done) override {
        record(QStringLiteral("EchoFromEventLoop:") + host);
        // The host and the data are captured by value, because the references may be gone by the
        // time the test answers. The echo itself is performed only then, so it uses the network's
        // settings at the time of the answer.
        held_.push_back([this, host, data, done = std::move(done)] { done(Echo(host, data)); });
    }
    int held() const { return static_cast<int>(held_.size()); }
    void answer() {
        // The list is moved out before the callbacks run. A callback can end a cycle and start the
        // next one, which adds a new echo to held_. Walking held_ itself would then break the
        // iteration, and this way the new echo stays held for a later answer. The clear() makes
        // the moved-from list surely empty.
        auto held = std::move(held_);
        held_.clear();
        for (const auto& answer : held)
            answer();
    }

private:
    std::vector<std::function<void()>> held_;
};
} // namespace

void TestMonitor::probesOnTheWindowThread_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("echoedAt");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("roundTripLine");
    // A lookup would find these, and the name of the address too.
    QTest::newRow("an address is echoed, and its name not looked up") << "192.0.2.7"
                                                                      << "192.0.2.7"
                                                                      << "ONLINE"
                                                                      << "7 ms";
    QTest::newRow("a name is not looked up, and reads NO DNS") << "gateway.test"
                                                               << "127.0.0.1"
                                                               << "NO DNS"
                                                               << "";
}

// Where the probes have no thread of their own, the cycle waits for nothing: it returns to the
// event loop with the echo out, and ends in showResults once the echo's answer comes from there.
void TestMonitor::probesOnTheWindowThread() {
    QFETCH(QString, host);
    QFETCH(QString, echoedAt);
    QFETCH(QString, verdict);
    QFETCH(QString, roundTripLine);
    FakeToolkit toolkit;
    HeldEventLoopEchoes network;
    // Both results are decoys. If either lookup were made, its address or name would show up in
    // the echo target or on Label10.
    network.nameResult = QStringLiteral("198.51.100.1");
    network.addressResult = QStringLiteral("named.test");
    monitor::WindowThreadProbes probes;
    ui::Form1 form(toolkit, network, probes);
    form.setText(Control::Text1, host);
    form.setText(Control::Text2, QStringLiteral("1"));

    form.Command1_Click();
    QVERIFY(form.session().probeCycleRunning());
    QCOMPARE(network.held(), 1);
    // The whole list is compared: after startup comes the echo and nothing else. A name goes
    // straight to the loopback echo, with no lookup recorded in between.
    QCOMPARE(network.calls, QStringList({QStringLiteral("SocketsStartup"),
                                         QStringLiteral("EchoFromEventLoop:") + echoedAt}));
    QCOMPARE(form.text(Control::Label9), QString());
    QCOMPARE(form.text(Control::Frame1), QStringLiteral("Checking"));
    // Ticks while the echo is out start no second one.
    form.session().Timer1_Timer();
    QCOMPARE(network.held(), 1);

    // The callbacks run inside this call, so the results are on the window when it returns and
    // plain comparisons are enough.
    network.answer();
    QCOMPARE(form.text(Control::Label9), verdict);
    QCOMPARE(form.text(Control::Label2_1), roundTripLine);
    QCOMPARE(form.text(Control::Label10), QString());
    QVERIFY(network.calls.filter(QStringLiteral("Resolve")).isEmpty());
    // One cleanup against the two startups below: the first cycle has closed its sockets, and the
    // second is still waiting for its echo.
    QCOMPARE(network.calls.count(QStringLiteral("SocketsCleanup")), 1);
    // The tick owed from the wait starts the next cycle, as after any cycle.
    QVERIFY(form.session().probeCycleRunning());
    QCOMPARE(network.held(), 1);
    QCOMPARE(network.calls.count(QStringLiteral("SocketsStartup")), 2);
    // Back from a minimized window, still no lookup.
    form.session().windowRestored();
    QVERIFY(network.calls.filter(QStringLiteral("Resolve")).isEmpty());
}

// This supplies main(), which sets up the application object and runs the test slots. The moc file
// has to be included below because the Q_OBJECT class is defined in a source file and not in a
// header. Without it the class's meta-object code is missing and the program does not link.
QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
