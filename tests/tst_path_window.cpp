// SPDX-License-Identifier: GPL-3.0-or-later
// The Path window over rounds the test hands out: the hops added up as the table shows them, the
// break the alerts found marked on its hop, rounds only while the window is open and at most one a
// second by the test's clock, one window however often it is asked for.
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>

#include "fakes/alerting_window.h"
#include "fakes/fake_diagnoser.h"
#include "fakes/fake_round_source.h"
#include "fakes/manual_deadline.h"
#include "ui/engine_rounds.h"
#include "ui/path_window.h"

using diagnosis::Hop;

Q_DECLARE_METATYPE(std::vector<Hop>)

namespace {

// "address" answered `received` of `sent` with these round trips in ms; an empty address is silent.
Hop hop(int number, const QString& address, int sent, std::vector<double> rttsMs, bool isTarget = false) {
    Hop h;
    h.number = number;
    h.address = address;
    h.sent = sent;
    h.received = static_cast<int>(rttsMs.size());
    h.isTarget = isTarget;
    for (double ms : rttsMs) {
        const auto us = static_cast<std::int64_t>(ms * 1000);
        h.lastMicros = us;
        h.bestMicros = h.bestMicros ? std::min(*h.bestMicros, us) : us;
        h.worstMicros = h.worstMicros ? std::max(*h.worstMicros, us) : us;
        h.sumMicros += us;
    }
    return h;
}

// A row as the table shows it: hop, address, loss, sent, last, avg, best, worst.
QString rowText(const QTableWidget& table, int row) {
    QStringList cells;
    for (int column : {0, 1, 3, 4, 5, 6, 7, 8})
        cells << table.item(row, column)->text();
    return cells.join(QLatin1Char(' '));
}

struct PathFixture {
    FakeRoundSource source;
    ManualDeadline pacing;
    std::int64_t nowMs = 1'766'408'709'000;
    std::optional<diagnosis::Finding> finding;
    ui::PathWindow window{source, nullptr, [this] { return nowMs; }, &pacing};

    PathFixture() {
        window.target = [] { return ui::PathWindow::Target{"far.test", "203.0.113.9"}; };
        window.finding = [this] { return finding; };
    }
};

} // namespace

class TestPathWindow : public QObject {
    Q_OBJECT
private slots:
    void roundsAddUp_data();
    void roundsAddUp();
    void breakIsMarkedOnItsHop_data();
    void breakIsMarkedOnItsHop();
    void roundsOnlyWhileOpenAtMostOneASecond();
    void oneWindowFromEveryEntry();
    void engineSumsBecomeEachRoundsOwn();
};

void TestPathWindow::roundsAddUp_data() {
    QTest::addColumn<std::vector<std::vector<Hop>>>("rounds");
    QTest::addColumn<QStringList>("rows");
    const QString gw = QStringLiteral("192.0.2.1"), isp = QStringLiteral("198.51.100.1"),
                  host = QStringLiteral("203.0.113.9");
    QTest::newRow("two rounds: loss, last, average, best and worst over both")
        << std::vector<std::vector<Hop>>{{hop(1, gw, 3, {1.0, 3.0, 2.0}),
                                          hop(2, host, 3, {10.0, 12.0}, true)},
                                         {hop(1, gw, 3, {4.0, 1.5, 0.5}), hop(2, host, 3, {20.0}, true)}}
        << QStringList{"1 192.0.2.1 0.0% 6 0.5 2.0 0.5 4.0", "2 203.0.113.9 50.0% 6 20.0 14.0 10.0 20.0"};
    QTest::newRow("a silent hop is * with all lost, and no times")
        << std::vector<std::vector<Hop>>{{hop(1, gw, 1, {1.0}), hop(2, QString(), 3, {}),
                                          hop(3, host, 1, {9.0}, true)}}
        << QStringList{"1 192.0.2.1 0.0% 1 1.0 1.0 1.0 1.0", "2 * 100.0% 3    ",
                       "3 203.0.113.9 0.0% 1 9.0 9.0 9.0 9.0"};
    QTest::newRow("a hop silent this round keeps who answered before")
        << std::vector<std::vector<Hop>>{{hop(1, gw, 1, {1.0}), hop(2, isp, 1, {5.0})},
                                         {hop(1, gw, 1, {1.0}), hop(2, QString(), 1, {})}}
        << QStringList{"1 192.0.2.1 0.0% 2 1.0 1.0 1.0 1.0", "2 198.51.100.1 50.0% 2 5.0 5.0 5.0 5.0"};
    QTest::newRow("the host answering nearer drops the hops past it")
        << std::vector<std::vector<Hop>>{{hop(1, gw, 1, {1.0}), hop(2, isp, 1, {2.0}),
                                          hop(3, QString(), 1, {})},
                                         {hop(1, gw, 1, {1.0}), hop(2, host, 1, {3.0}, true)}}
        << QStringList{"1 192.0.2.1 0.0% 2 1.0 1.0 1.0 1.0", "2 203.0.113.9 0.0% 2 3.0 2.5 2.0 3.0"};
}

void TestPathWindow::roundsAddUp() {
    QFETCH(std::vector<std::vector<Hop>>, rounds);
    QFETCH(QStringList, rows);
    PathFixture p;
    p.window.show();
    for (const std::vector<Hop>& round : rounds) {
        QVERIFY(p.source.underway());
        p.source.answer(round);
        p.nowMs += 1000;
        p.pacing.fallDue();
    }
    QTableWidget& table = p.window.hopTable();
    QStringList got;
    for (int row = 0; row < table.rowCount(); ++row)
        got << rowText(table, row);
    QCOMPARE(got, rows);
}

void TestPathWindow::breakIsMarkedOnItsHop_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("note");
    QTest::newRow("the gateway, on the first hop though it never answered")
        << int(diagnosis::Break::Gateway) << "192.0.2.1" << 0 << "the gateway does not answer";
    QTest::newRow("the path, on the last hop that answers")
        << int(diagnosis::Break::Path) << "198.51.100.1" << 1 << "the path stops after this hop";
    QTest::newRow("the host, on its own row")
        << int(diagnosis::Break::Host) << "203.0.113.9" << 3 << "the host does not answer";
    QTest::newRow("the link: no hop of the table") << int(diagnosis::Break::Link) << "veth0" << -1 << "";
    QTest::newRow("nothing found: no hop marked") << int(diagnosis::Break::Unknown) << "" << -1 << "";
}

// The line itself shows above the table, and the row of the break says so in words and in bold,
// never by a colour of its own.
void TestPathWindow::breakIsMarkedOnItsHop() {
    QFETCH(int, kind);
    QFETCH(QString, at);
    QFETCH(int, row);
    QFETCH(QString, note);
    PathFixture p;
    p.finding =
        diagnosis::Finding{static_cast<diagnosis::Break>(kind), at, QStringLiteral("the line"), {}, 0};
    p.window.show();
    p.source.answer({hop(1, QString(), 3, {}), hop(2, QStringLiteral("198.51.100.1"), 3, {4.0}),
                     hop(3, QString(), 3, {}), hop(4, QStringLiteral("203.0.113.9"), 3, {}, true)});
    QCOMPARE(p.window.markedRow().value_or(-1), row);
    QTableWidget& table = p.window.hopTable();
    const int breakColumn = static_cast<int>(ui::PathWindow::columns().size()) - 1;
    for (int r = 0; r < table.rowCount(); ++r) {
        QCOMPARE(table.item(r, breakColumn)->text(), r == row ? note : QString());
        QCOMPARE(table.item(r, 1)->font().bold(), r == row);
        QVERIFY(!table.item(r, 1)->data(Qt::ForegroundRole).isValid());
    }
    QCOMPARE(p.window.breakLine().isVisibleTo(&p.window), true);
    QCOMPARE(p.window.breakLine().text(), QStringLiteral("the line"));

    p.finding.reset(); // the host is up again: the next round shows no break
    p.nowMs += 1000;
    p.pacing.fallDue();
    p.source.answer({hop(1, QStringLiteral("192.0.2.1"), 1, {1.0})});
    QCOMPARE(p.window.markedRow(), std::nullopt);
    QVERIFY(!p.window.breakLine().isVisibleTo(&p.window));
}

// A round starts at the opening; the next waits until a second has passed since the one before
// began, or starts at once after a round that took longer. Hidden, nothing is under way or due.
void TestPathWindow::roundsOnlyWhileOpenAtMostOneASecond() {
    PathFixture p;
    QVERIFY(p.source.targets.isEmpty()); // made, not shown: no round
    p.window.show();
    QCOMPARE(p.source.targets, QStringList{"203.0.113.9"});

    p.nowMs += 200;
    p.source.answer({hop(1, QStringLiteral("192.0.2.1"), 1, {1.0})});
    QCOMPARE(p.source.targets.size(), 1); // waits for the rest of the second
    QCOMPARE(p.pacing.armed.back(), std::chrono::milliseconds(800));
    p.nowMs += 800;
    p.pacing.fallDue();
    QCOMPARE(p.source.targets.size(), 2);

    p.nowMs += 1500; // a slow round: the next follows at once
    const std::size_t arms = p.pacing.armed.size();
    p.source.answer({hop(1, QStringLiteral("192.0.2.1"), 1, {1.0})});
    QCOMPARE(p.source.targets.size(), 3);
    QCOMPARE(p.pacing.armed.size(), arms);

    p.window.hide(); // the round under way is cancelled, and no other comes
    QCOMPARE(p.source.cancels, 1);
    QVERIFY(!p.source.underway());
    p.nowMs += 5000;
    p.pacing.fallDue();
    QCOMPARE(p.source.targets.size(), 3);

    p.window.show();
    QCOMPARE(p.source.targets.size(), 4);
    p.source.answer({});
    p.window.hide(); // hidden while waiting for the second to pass
    QVERIFY(!p.pacing.pending());
    QCOMPARE(p.source.targets.size(), 4);
}

// Ctrl+P, the window's context menu and the tray menu open the same one window, raised again; its
// controls are named for screen readers as they are captioned; Escape closes it.
void TestPathWindow::oneWindowFromEveryEntry() {
    FakeDiagnoser diagnoser;
    AlertingWindow w({}, std::nullopt, nullptr, &diagnoser);
    FakeRoundSource source;
    QAction* entry = ui::addPathWindow(*w.f.form, *w.alerting, source);
    QCOMPARE(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    QVERIFY(w.f.form->contextMenu().actions().contains(entry));
    QAction* trayEntry = nullptr;
    for (QAction* action : w.alerting->tray().menu().actions())
        if (action->text() == QStringLiteral("Path…"))
            trayEntry = action;
    QVERIFY(trayEntry);

    w.probe('x'); // watching: the rounds go to the address probed
    trayEntry->trigger();
    const QList<ui::PathWindow*> windows = w.f.form->findChildren<ui::PathWindow*>();
    QCOMPARE(windows.size(), 1);
    ui::PathWindow* window = windows.first();
    QTRY_VERIFY(window->isVisible());
    QCOMPARE(source.targets, QStringList{"10.0.0.2"});
    entry->trigger();
    QCOMPARE(w.f.form->findChildren<ui::PathWindow*>().size(), 1);
    QCOMPARE(source.targets.size(), 1); // raised, not a second round at once

    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("heading"))->text(),
             QStringLiteral("Hops to gateway.test (10.0.0.2)"));
    for (QWidget* widget : {static_cast<QWidget*>(window->findChild<QLabel*>(QStringLiteral("heading"))),
                            static_cast<QWidget*>(&window->hopTable())}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Hops to gateway.test (10.0.0.2)"));
    }
    QTableWidget& table = window->hopTable();
    for (int column = 0; column < table.columnCount(); ++column)
        QCOMPARE(table.horizontalHeaderItem(column)->text(), ui::PathWindow::columns()[column]);

    // Escape closes it, and closing ends it and its rounds.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(w.f.form->findChildren<ui::PathWindow*>().isEmpty());
    QVERIFY(!source.underway());
}

// The engine's rounds hold the sums of every round so far; the window adds up rounds itself, so it
// gets each round's own counts, and adding them up gives the engine's sums back.
void TestPathWindow::engineSumsBecomeEachRoundsOwn() {
    const QString gw = QStringLiteral("192.0.2.1"), host = QStringLiteral("203.0.113.9");
    const std::vector<Hop> first{hop(1, gw, 3, {1.0, 3.0}), hop(2, host, 3, {10.0}, true)};
    std::vector<Hop> second{hop(1, gw, 6, {1.0, 3.0, 0.5}), hop(2, host, 6, {10.0}, true),
                            hop(3, QString(), 3, {})};
    second[1].lastMicros = 10'000; // the engine keeps the last answer of an earlier round
    const std::vector<Hop> own = ui::EngineRounds::thisRound(second, first);
    QCOMPARE(own.size(), 3u);
    QCOMPARE(own[0].sent, 3);
    QCOMPARE(own[0].received, 1);
    QCOMPARE(own[0].sumMicros, 500);
    QCOMPARE(own[0].lastMicros, std::optional<std::int64_t>(500));
    QCOMPARE(own[1].received, 0);
    QCOMPARE(own[1].lastMicros, std::nullopt); // nothing came back this round
    QCOMPARE(own[2].sent, 3);                  // a hop new in this round is all its own

    ui::PathTally tally;
    tally.add(ui::EngineRounds::thisRound(first, {}));
    tally.add(own);
    for (std::size_t i = 0; i < second.size(); ++i) {
        QCOMPARE(tally.hops()[i].sent, second[i].sent);
        QCOMPARE(tally.hops()[i].received, second[i].received);
        QCOMPARE(ui::PathTally::averageMicros(tally.hops()[i]), ui::PathTally::averageMicros(second[i]));
        QCOMPARE(tally.hops()[i].bestMicros, second[i].bestMicros);
        QCOMPARE(tally.hops()[i].worstMicros, second[i].worstMicros);
    }
}

QTEST_MAIN(TestPathWindow)
#include "tst_path_window.moc"
