// SPDX-License-Identifier: GPL-3.0-or-later
// The history window offscreen: its ranges, its outage list and figures, following new probes,
// export, the way in from the main window, and the line that says history is not kept.
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QThreadPool>
#include <QtTest>

#include "fakes/window_fixture.h"
#include "history/csv.h"
#include "history/places.h"
#include "history/store.h"
#include "history/writer.h"
#include "ui/history_plot.h"
#include "ui/history_table.h"
#include "ui/history_text.h"
#include "ui/history_window.h"

using history::Probe;
using monitor::Verdict;

namespace {

constexpr qint64 Minute = 60 * 1000;
const QString Host = QStringLiteral("10.0.0.1");

Probe online(std::int64_t timeMs, std::int64_t rttMicros = 1000) {
    return Probe{timeMs, Host, Host, Verdict::Online, 0, rttMicros};
}
Probe offline(std::int64_t timeMs) {
    return Probe{timeMs, Host, Host, Verdict::Offline, 11010, {}};
}
Probe noDns(std::int64_t timeMs) {
    return Probe{timeMs, Host, QString(), Verdict::NoDns, 11010, {}};
}

// A store with the given probes, a writer on it and a history window of Host on a clock the
// test moves.
struct HistoryFixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    std::int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
    std::unique_ptr<history::Writer> writer;
    std::unique_ptr<ui::HistoryWindow> window;

    explicit HistoryFixture(const std::vector<Probe>& probes = {}) {
        QString error;
        if (!probes.empty())
            history::Store::open(path, history::Store::Mode::Write, &error)->append(probes);
        writer = std::make_unique<history::Writer>(path, history::DefaultKeepDays);
        window =
            std::make_unique<ui::HistoryWindow>(path, writer.get(), Host, nullptr, [this] { return nowMs; });
    }
    bool loaded() const { return !window->loading(); }
    QString cell(int row, int column) const { return window->outageTable().item(row, column)->text(); }
    // The figure of that caption, by the name a screen reader reads: caption and value.
    QLabel* figure(const char* name) const {
        for (QLabel* label : window->figureLabels())
            if (label->accessibleName().startsWith(QLatin1String(name) + QLatin1String(": ")))
                return label;
        return nullptr;
    }
};

// A store at path with one session of Host over probes, alive until aliveMs and stopped at
// stoppedMs where it was, and the finding of where its break was.
bool writeSession(const QString& path, const std::vector<Probe>& probes, std::int64_t aliveMs,
                  std::optional<std::int64_t> stoppedMs, const history::Finding& finding) {
    QString error;
    const std::unique_ptr<history::Store> store =
        history::Store::open(path, history::Store::Mode::Write, &error);
    const std::int64_t start = probes.front().timeMs, last = probes.back().timeMs;
    if (!store) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return store->startSession(Host, start) && store->append(probes) &&
           store->updateSession(Host, start, last, aliveMs, stoppedMs) && store->addFinding(Host, finding);
}

QAbstractButton* buttonOf(QWidget& window, const QString& text) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void rangeButtonsShowTheirSpan_data();
    void rangeButtonsShowTheirSpan();
    void outageListNewestFirstWithFigures();
    void followsNewProbes();
    void exportWritesTheRangeAsCsv();
    void ctrlHAndTheContextMenuOpenIt();
    void withoutAHostItShowsTheFirstOfTheHistory();
    void problemLineSaysWhyHistoryIsNotKept();
    void outagesPastTheViewAreWhole();
    void outageEndsWhereWatchingEnded_data();
    void outageEndsWhereWatchingEnded();
    void screenReaderAndKeyboard();
    void hostListSaysEachHostAndFindsOneByTyping();
    void reloadsWhenTheStoreChangesUnderIt();
    void wallClockSetBackShowsWhatWasFiledSince();
    void longRangeShowsItsRollupsFirst();
    void rangeChosenWhileTheLastIsReadShowsItsOwn();
    void plotAxesFitTheData_data();
    void plotAxesFitTheData();
    void plotDrawsOutagesAndGapsInItsOwnColours();
    void pixelColumnsSumUpTheirProbes_data();
    void pixelColumnsSumUpTheirProbes();
    void longRangeHeldAsSummaryGivesTheFiguresOfEveryProbe_data();
    void longRangeHeldAsSummaryGivesTheFiguresOfEveryProbe();
    void longRangeFollowedGivesTheFiguresOfEveryProbe();
    void summaryColumnsFollowedAreThoseSummedAfresh();
    void outageCellsReadWholeUnderReverse_data();
    void outageCellsReadWholeUnderReverse();
    void typicalOutageRowFitsAtTheDefaultSize();
};

void TestHistoryWindow::rangeButtonsShowTheirSpan_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<int>("probes");
    QTest::newRow("5 min") << "5 min" << 5 * Minute << 1;
    QTest::newRow("1 h") << "1 h" << 60 * Minute << 2;
    QTest::newRow("24 h") << "24 h" << 24 * 60 * Minute << 3;
    QTest::newRow("7 days") << "7 days" << 7 * 24 * 60 * Minute << 4;
    QTest::newRow("31 days") << "31 days" << 31 * 24 * 60 * Minute << 5;
}

void TestHistoryWindow::rangeButtonsShowTheirSpan() {
    QFETCH(QString, button);
    QFETCH(qint64, spanMs);
    QFETCH(int, probes);
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // One probe in each range and not in the one below it.
    HistoryFixture f({online(now - 30 * 24 * 60 * Minute), online(now - 3 * 24 * 60 * Minute),
                      online(now - 12 * 60 * Minute), online(now - 30 * Minute), online(now - 2 * Minute)});
    f.nowMs = now;
    QTRY_VERIFY(f.loaded());
    QAbstractButton* rangeButton = buttonOf(*f.window, button);
    QVERIFY(rangeButton);
    // On the button's circle: a radio button takes clicks on its circle and its text only.
    QTest::mouseClick(rangeButton, Qt::LeftButton, {}, QPoint(6, rangeButton->height() / 2));
    QVERIFY(rangeButton->isChecked());
    QTRY_VERIFY(f.loaded());
    QCOMPARE(f.window->probesRead(), probes);
    QCOMPARE(f.window->plot().viewTo(), now);
    QCOMPARE(f.window->plot().viewTo() - f.window->plot().viewFrom(), spanMs);
    QCOMPARE(f.window->figures().probes, probes);
}

void TestHistoryWindow::outageListNewestFirstWithFigures() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 10 * Minute;
    HistoryFixture f({online(t, 1000), offline(t + 1000), offline(t + 2000), online(t + 3000, 3000),
                      noDns(t + 4000), offline(t + 5000)});
    f.nowMs = t + 8000;
    f.window->selectRange(1);
    QTRY_VERIFY(f.loaded());
    QTableWidget& table = f.window->outageTable();
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(f.cell(0, 0), ui::historyTimeText(t + 4000));
    // Nobody watches the host now: the outage ended at its last probe, not "ongoing".
    QCOMPARE(f.cell(0, 1), ui::historyTimeText(t + 5000) + QStringLiteral(", then not watched"));
    QCOMPARE(f.cell(0, 2), QStringLiteral("1 s"));
    QCOMPARE(f.cell(0, 3), QStringLiteral("NO DNS 1 s + OFFLINE 11010   [ ip req timed out ] 0 s"));
    QCOMPARE(f.cell(1, 1), ui::historyTimeText(t + 3000));
    QCOMPARE(f.cell(1, 2), QStringLiteral("2 s"));
    QCOMPARE(f.cell(1, 3), QStringLiteral("11010   [ ip req timed out ]"));
    // A screen reader reads the list as a table of cells, and each figure by its caption and value.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&table);
    QVERIFY(list && list->tableInterface());
    QCOMPARE(list->tableInterface()->cellAt(1, 3)->text(QAccessible::Name),
             QStringLiteral("11010   [ ip req timed out ]"));
    QCOMPARE(f.figure("Probes")->text(), QStringLiteral("6"));
    QCOMPARE(QAccessible::queryAccessibleInterface(f.figure("Probes"))->text(QAccessible::Name),
             QStringLiteral("Probes: 6"));
    QCOMPARE(f.figure("Echoes lost")->text(), QStringLiteral("3 of 5 (60.0 %)"));
    QCOMPARE(f.figure("NO DNS, no echo sent")->text(), QStringLiteral("1"));
    QCOMPARE(f.figure("Down time")->text(), QStringLiteral("3 s of 5 s watched"));
    QCOMPARE(f.figure("Uptime")->text(), QStringLiteral("40.00 %")); // 2 of 5 s
    QCOMPARE(f.figure("Round trip")->text(), QStringLiteral("min/avg/max/mdev = 1.000/2.000/3.000/1.000 ms"));
    QCOMPARE(f.figure("Longest outage")->text(), QStringLiteral("2 s (11010   [ ip req timed out ])"));
    QSignalSpy copied(f.window.get(), &ui::HistoryWindow::figuresCopied);
    QTest::mouseClick(buttonOf(*f.window, QStringLiteral("&Copy figures")), Qt::LeftButton);
    QCOMPARE(copied.count(), 1);
    QCOMPARE(f.window->noteLine().text(), QStringLiteral("Copied the figures of 10.0.0.1"));
    const QStringList copiedLines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(copiedLines.first(),
             QStringLiteral("History of 10.0.0.1 from %1 to %2")
                 .arg(ui::historyTimeText(t + 8000 - 60 * Minute), ui::historyTimeText(t + 8000)));
    QCOMPARE(
        copiedLines.mid(1).join(QLatin1Char('|')),
        QStringLiteral("Probes: 6|Echoes lost: 3 of 5 (60.0 %)|NO DNS, no echo sent: 1|Down time: 3 s of 5 s "
                       "watched|Uptime: 40.00 %|Round trip: min/avg/max/mdev = 1.000/2.000/3.000/1.000 "
                       "ms|Longest outage: 2 s (11010   [ ip req timed out ])"));
    // Each probe that was not ONLINE is counted in its pixel column.
    int offlineColumns = 0, noDnsColumns = 0;
    for (const auto& column : f.window->plot().columns()) {
        offlineColumns += column.offline > 0;
        noDnsColumns += column.noDns > 0;
    }
    QVERIFY(offlineColumns >= 1);
    QCOMPARE(noDnsColumns, 1);
}

void TestHistoryWindow::followsNewProbes() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - Minute;
    HistoryFixture f({online(t)});
    f.nowMs = t + 1000;
    f.window->selectRange(0);
    QTRY_VERIFY(f.loaded());
    QSignalSpy refreshed(f.window.get(), &ui::HistoryWindow::refreshed);
    f.nowMs = t + 2000;
    monitor::ProbeOutcome down{t + 2000, Host, Host, Verdict::Offline, 11010, QString(), {}};
    f.writer->probeFinished(down);
    QTRY_VERIFY(refreshed.count() > 0);
    QCOMPARE(f.window->figures().probes, 2);
    QCOMPARE(f.window->plot().viewTo(), t + 2001);
    QCOMPARE(f.window->outageTable().rowCount(), 1);
    QCOMPARE(f.cell(0, 1), QStringLiteral("ongoing"));
    // Probes of another host are not this window's, but its host list learns of them.
    f.writer->probeFinished(monitor::ProbeOutcome{
        t + 2500, QStringLiteral("other.test"), QString(), Verdict::NoDns, 11010, QString(), {}});
    QCOMPARE(f.window->probes().size(), std::size_t{2});
    QVERIFY(
        f.window->findChild<QComboBox*>(QStringLiteral("hosts"))->findData(QStringLiteral("other.test")) >=
        0);
    // And what the window followed is in the store.
    QVERIFY(f.writer->flush(std::chrono::seconds(30)));
    QString error;
    QCOMPARE(
        history::Store::open(f.path, history::Store::Mode::Read, &error)->probes(t + 2000, t + 2001, Host),
        std::vector<Probe>{offline(t + 2000)});
}

void TestHistoryWindow::exportWritesTheRangeAsCsv() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 10 * Minute;
    const std::vector<Probe> probes{online(t - 2 * 60 * Minute), online(t, 45), noDns(t + 1000)};
    HistoryFixture f(probes);
    f.nowMs = t + 2000;
    f.window->selectRange(1);
    QTRY_VERIFY(f.loaded());
    const QString out = f.dir.filePath(QStringLiteral("out.csv"));
    f.window->askExportPath = [&] { return out; };
    QSignalSpy exported(f.window.get(), &ui::HistoryWindow::exported);
    QTest::mouseClick(buttonOf(*f.window, QStringLiteral("&Export CSV…")), Qt::LeftButton);
    QTRY_COMPARE(exported.count(), 1);
    QCOMPARE(exported.first().first().toString(), QString());
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("time,host,address,verdict,status,rtt_ms\r\n") +
                                 history::csvRecord(probes[1]) + history::csvRecord(probes[2]));
}

void TestHistoryWindow::ctrlHAndTheContextMenuOpenIt() {
    QTemporaryDir dir;
    WindowFixture w;
    history::Writer writer(dir.filePath(QStringLiteral("h.sqlite3")), history::DefaultKeepDays);
    w.form->contextMenu().addAction(QStringLiteral("About"));
    ui::addHistoryWindow(*w.form, writer.path(), writer);
    QCOMPARE(w.form->contextMenu().actions().first()->text(), QStringLiteral("History…"));
    w.form->show();
    // A window shortcut goes to the active window only.
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.setHost(QStringLiteral("  10.0.0.9 "));
    w.form->control(ui::Control::Text1)->setFocus();
    QTest::keyClick(w.form->control(ui::Control::Text1), Qt::Key_H, Qt::ControlModifier);
    auto* history = w.form->findChild<ui::HistoryWindow*>();
    QVERIFY(history);
    QTRY_VERIFY(history->isVisible());
    QVERIFY(history->windowTitle().startsWith(QLatin1String("History")));
    QCOMPARE(history->host(), QStringLiteral("10.0.0.9"));
    QCOMPARE(w.text(ui::Control::Text1),
             QStringLiteral("  10.0.0.9 ")); // the key went to the shortcut alone
    // The menu entry opens the same window, now for the host being watched.
    w.setHost(QStringLiteral("10.0.0.8"));
    w.form->contextMenu().actions().first()->trigger();
    QCOMPARE(w.form->findChildren<ui::HistoryWindow*>().size(), 1);
    QCOMPARE(history->host(), QStringLiteral("10.0.0.8"));
}

void TestHistoryWindow::withoutAHostItShowsTheFirstOfTheHistory() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - Minute;
    HistoryFixture f({online(t), noDns(t + 1000)});
    ui::HistoryWindow window(f.path, nullptr, QString());
    QTRY_COMPARE(window.host(), Host);
    QTRY_COMPARE(window.probes().size(), std::size_t{2});
    QVERIFY(window.windowTitle().startsWith(QLatin1String("History of 10.0.0.1")));
}

void TestHistoryWindow::problemLineSaysWhyHistoryIsNotKept() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("state")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString path = dir.filePath(QStringLiteral("state/tarvok/history.sqlite3"));
    history::Writer writer(path, history::DefaultKeepDays);
    ui::HistoryWindow window(path, &writer, Host);
    writer.record(online(QDateTime::currentMSecsSinceEpoch()));
    QTRY_VERIFY(window.problemLine().isVisibleTo(&window));
    QVERIFY2(window.problemLine().text().startsWith(
                 QLatin1String("History is not being kept: cannot make the folder")),
             qPrintable(window.problemLine().text()));
    QCOMPARE(window.problemLine().text().count(QLatin1Char('\n')), 0);
    QTRY_COMPARE(window.probes().size(), std::size_t{1}); // the window shows the probe all the same
}

// Probes every 30 s over the last 80 minutes: down from 70 to 50 minutes ago, from 20 to 10, and
// one lost probe 5 minutes ago.
static std::vector<Probe> halfMinuteProbes(std::int64_t now) {
    std::vector<Probe> probes;
    for (std::int64_t ago = 80 * Minute; ago > 0; ago -= Minute / 2) {
        const bool down = (ago <= 70 * Minute && ago > 50 * Minute) ||
                          (ago <= 20 * Minute && ago > 10 * Minute) || ago == 5 * Minute;
        probes.push_back(down ? offline(now - ago) : online(now - ago));
    }
    return probes;
}

// Outages reaching past the view are shown whole and marked there; the table sorts by a header
// click, selecting a row zooms the plot to it, and blips can be hidden.
void TestHistoryWindow::outagesPastTheViewAreWhole() {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    HistoryFixture f(halfMinuteProbes(now));
    f.nowMs = now;
    f.window->selectRange(1);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QTRY_VERIFY(f.loaded());
    QTableWidget& table = f.window->outageTable();
    QCOMPARE(table.rowCount(), 3);
    // Begun before the hour shown: read back to its start, 20 minutes long.
    QVERIFY(f.window->probes().front().timeMs <= now - 70 * Minute);
    QCOMPARE(f.cell(2, 0), QStringLiteral("◂ ") + ui::historyTimeText(now - 70 * Minute));
    QCOMPARE(f.cell(2, 1), ui::historyTimeText(now - 50 * Minute));
    QCOMPARE(f.cell(2, 2), QStringLiteral("20 min"));
    QCOMPARE(f.cell(1, 0), ui::historyTimeText(now - 20 * Minute));
    QCOMPARE(f.cell(0, 2), QStringLiteral("30 s"));

    // A view that ends inside a past outage: its end is marked, never "ongoing".
    QSignalSpy refreshed(f.window.get(), &ui::HistoryWindow::refreshed);
    f.window->plot().zoomTo(now - 40 * Minute, now - 15 * Minute);
    QTRY_VERIFY(refreshed.count() > 0);
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(f.cell(0, 1), ui::historyTimeText(now - 10 * Minute) + QStringLiteral(" ▸"));
    QCOMPARE(f.cell(0, 2), QStringLiteral("10 min"));
    // The column keeps the width of the times first shown, unmarked: the mark's cell may be elided,
    // and its tooltip and the name a screen reader reads hold it whole.
    QCOMPARE(table.item(0, 1)->toolTip(), f.cell(0, 1) + QStringLiteral("\nLasted past the time shown"));
    QCOMPARE(QAccessible::queryAccessibleInterface(&table)->tableInterface()->cellAt(0, 1)->text(
                 QAccessible::Name),
             f.cell(0, 1));
    QCOMPARE(f.window->figures().downMs, 5 * Minute); // its own time counts only what is shown

    f.window->selectRange(1);
    QTRY_COMPARE(table.rowCount(), 3);
    QHeaderView* header = table.horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 4, 4));
    const QStringList byLength{table.item(0, 2)->text(), table.item(1, 2)->text(), table.item(2, 2)->text()};
    QVERIFY2(byLength == QStringList({"30 s", "10 min", "20 min"}) ||
                 byLength == QStringList({"20 min", "10 min", "30 s"}),
             qPrintable(byLength.join(QLatin1Char(','))));

    // Selecting the 20 minutes zooms the plot to them.
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.item(row, 2)->text() == QLatin1String("20 min"))
            table.selectRow(row);
    QVERIFY(f.window->plot().viewFrom() <= now - 70 * Minute);
    QVERIFY(f.window->plot().viewTo() >= now - 50 * Minute);
    QVERIFY(f.window->plot().viewTo() - f.window->plot().viewFrom() < 40 * Minute);
    // The table is refreshed as new probes come; the outage stays selected.
    refreshed.clear();
    f.writer->record(online(now));
    QTRY_VERIFY(refreshed.count() > 0);
    const QList<QTableWidgetItem*> selected = table.selectedItems();
    QCOMPARE(selected.size(), 5);
    QCOMPARE(table.item(selected.front()->row(), 2)->text(), QStringLiteral("20 min"));

    f.window->selectRange(1);
    QTRY_COMPARE(table.rowCount(), 3);
    f.window->hideBlips(2); // shorter than a minute
    QTRY_COMPARE(table.rowCount(), 2);
    f.window->hideBlips(4); // shorter than an hour
    QTRY_COMPARE(table.rowCount(), 0);
}

void TestHistoryWindow::outageEndsWhereWatchingEnded_data() {
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("range");
    QTest::newRow("the session stopped half a second after its last probe") << true << "stop" << 1;
    QTest::newRow("another program's session still runs") << false << "ongoing" << 1;
    // Held as a summary, its outages found as the probes are read.
    QTest::newRow("a week, the session stopped") << true << "stop" << 3;
    QTest::newRow("a week, another program's session still runs") << false << "ongoing" << 3;
}

// Down when a session stopped: the outage ends at the stop. Down while another program watches:
// ongoing. The finding of where the break was stands beside it.
void TestHistoryWindow::outageEndsWhereWatchingEnded() {
    QFETCH(bool, stopped);
    QFETCH(QString, end);
    QFETCH(int, range);
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 10 * Minute;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    QVERIFY(writeSession(path, {online(t), offline(t + 1000), offline(t + 2000)}, t + 2500,
                         stopped ? std::optional<std::int64_t>(t + 2500) : std::nullopt,
                         history::Finding{t + 1500, QStringLiteral("OFFLINE"), QStringLiteral("192.0.2.1"),
                                          QStringLiteral("Hop 2, 192.0.2.1, answers; nothing after it")}));
    const std::int64_t now = t + 2600;
    ui::HistoryWindow window(path, nullptr, Host, nullptr, [now] { return now; });
    window.selectRange(static_cast<std::size_t>(range));
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.summarised(), range > 2);
    QTRY_COMPARE(window.outageTable().rowCount(), 1);
    const QString endCell = window.outageTable().item(0, 1)->text();
    if (end == QLatin1String("stop")) {
        QCOMPARE(endCell, ui::historyTimeText(t + 2500) + QStringLiteral(", then not watched"));
        QCOMPARE(window.outages().front().endMs, t + 2500);
        QCOMPARE(window.outageTable().item(0, 2)->text(), QStringLiteral("1 s"));
    } else {
        QCOMPARE(endCell, QStringLiteral("ongoing"));
    }
    QTableWidgetItem* where = window.outageTable().item(0, 4);
    QCOMPARE(where->text(), QStringLiteral("Hop 2, 192.0.2.1, answers; nothing after it"));
    QCOMPARE(where->toolTip(), where->text());
}

// What a screen reader and the keyboard meet: the range buttons are a group of radio buttons
// whose accessible action switches the range, the figures say "Loading…" until the new range is
// read, the host box is named with its host, and Escape closes the window.
void TestHistoryWindow::screenReaderAndKeyboard() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - Minute;
    HistoryFixture f({online(t), online(t + 1000)});
    f.nowMs = t + 2000;
    QTRY_VERIFY(f.loaded());
    QAccessibleInterface* hostBox = QAccessible::queryAccessibleInterface(&f.window->hostBox());
    QVERIFY2(hostBox->text(QAccessible::Name).startsWith(Host), qPrintable(hostBox->text(QAccessible::Name)));
    QCOMPARE(hostBox->relations(QAccessible::Label).size(), 1); // "Host:"
    QAbstractButton* days = f.window->rangeButtons().button(4);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(days);
    QCOMPARE(button->role(), QAccessible::RadioButton);
    QVERIFY(button->actionInterface());
    QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(days->isChecked());
    QVERIFY(f.window->loading());
    QCOMPARE(f.figure("Probes")->text(), QStringLiteral("Loading…"));
    QVERIFY(f.window->plot().isLoading());
    QCOMPARE(QAccessible::queryAccessibleInterface(f.figure("Uptime"))->text(QAccessible::Name),
             QStringLiteral("Uptime: Loading…"));
    QTRY_VERIFY(f.loaded());
    QCOMPARE(f.window->plot().viewTo() - f.window->plot().viewFrom(), ui::HistoryRanges[4].ms);
    QCOMPARE(f.figure("Probes")->text(), QStringLiteral("2"));
    QVERIFY(!f.window->plot().isLoading());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QTest::keyClick(f.window.get(), Qt::Key_Escape);
    QVERIFY(!f.window->isVisible());
}

// The host list says how each host is now and its uptime over the range, and typing finds a host.
void TestHistoryWindow::hostListSaysEachHostAndFindsOneByTyping() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - Minute;
    HistoryFixture f({online(t), offline(t + 1000), online(t + 2000),
                      Probe{t + 500, QStringLiteral("other.test"), QString(), Verdict::NoDns, 11010, {}}});
    f.nowMs = t + 3000;
    QComboBox& hosts = f.window->hostBox();
    // As the figures count it: no program watches the host now, so its last probe holds no further
    // than itself.
    QTRY_COMPARE(hosts.itemText(hosts.findData(Host)), QStringLiteral("10.0.0.1 – ONLINE, up 50.00 %"));
    QTRY_VERIFY(f.window->figures().uptime);
    QCOMPARE(*f.window->figures().uptime, 0.5);
    // One probe and nothing watched after it: no uptime to show.
    QTRY_COMPARE(hosts.itemText(hosts.findData(QStringLiteral("other.test"))),
                 QStringLiteral("other.test – NO DNS"));
    // A week's uptime, mostly from the store's roll-ups, is the same.
    f.window->selectRange(3);
    QTRY_COMPARE(hosts.itemText(hosts.findData(Host)), QStringLiteral("10.0.0.1 – ONLINE, up 50.00 %"));
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    hosts.setFocus();
    QTest::keyClicks(&hosts, QStringLiteral("oth"));
    QTRY_COMPARE(f.window->host(), QStringLiteral("other.test"));
}

// A step of the wall clock or a store replaced under the window: it reads the store again.
void TestHistoryWindow::reloadsWhenTheStoreChangesUnderIt() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - Minute;
    HistoryFixture f({online(t)});
    f.nowMs = t + 2000;
    QTRY_VERIFY(f.loaded());
    QCOMPARE(f.window->probes().size(), std::size_t{1});
    QString error;
    QVERIFY(history::Store::open(f.path, history::Store::Mode::Write, &error)
                ->append(std::vector<Probe>{offline(t - 30'000), online(t + 1000)}));
    emit f.writer->storeChanged();
    QTRY_COMPARE(f.window->probes().size(), std::size_t{3});
    QTRY_VERIFY(f.loaded());
    QCOMPARE(f.window->outageTable().rowCount(), 1);
}

// The wall clock set back an hour while the window is open: it shows the probes filed since, on
// the time line the writer keeps, and the host as watched, rather than the hour before the step.
void TestHistoryWindow::wallClockSetBackShowsWhatWasFiledSince() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    std::int64_t wall = QDateTime::currentMSecsSinceEpoch() - 10 * Minute, steady = 5000;
    history::Writer writer(
        path, [] { return 36500; }, nullptr, history::Clocks{[&] { return wall; }, [&] { return steady; }});
    writer.sessionStarted(Host);
    ui::HistoryWindow window(path, &writer, Host, nullptr, [&] { return wall; });
    const auto tick = [&] {
        writer.record(online(wall));
        wall += 1000;
        steady += 1000;
    };
    for (int i = 0; i < 3; ++i)
        tick();
    wall -= 60 * Minute;
    for (int i = 0; i < 3; ++i)
        tick();
    QVERIFY(writer.flush(std::chrono::seconds(30)));
    QTRY_VERIFY(!window.loading());
    QTRY_COMPARE(window.probes().size(), std::size_t{6});
    QTRY_VERIFY2(window.hostBox().currentText().contains(QLatin1String("ONLINE")), qPrintable(window.hostBox().currentText()));
}

// A week shows its figures from the store's roll-ups while its probes are read: all but the
// longest outage, which says "Loading…" until the probes are there.
void TestHistoryWindow::longRangeShowsItsRollupsFirst() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 2 * 24 * 60 * Minute;
    HistoryFixture f({online(t), offline(t + 30'000), online(t + 60'000)});
    f.nowMs = t + 2 * 24 * 60 * Minute;
    QTRY_VERIFY(f.loaded());
    // One thread: the roll-ups, asked for first, are read and taken before the probes.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QStringList seen;
    connect(f.window.get(), &ui::HistoryWindow::figuresShown, this, [&] {
        seen << QStringLiteral("%1: %2, %3")
                    .arg(f.window->loading() ? "loading" : "loaded", f.figure("Probes")->text(),
                         f.figure("Longest outage")->text());
    });
    f.window->selectRange(3);
    QTRY_VERIFY(f.loaded());
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    QCOMPARE(seen, QStringList({"loading: 3, Loading…", "loaded: 3, 30 s (11010   [ ip req timed out ])"}));
}

// A week chosen while the hour opened is still being read: what the hour's read finds is not
// taken for the week's.
void TestHistoryWindow::rangeChosenWhileTheLastIsReadShowsItsOwn() {
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1); // the hour's read first, then the week's
    const auto back = qScopeGuard([threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 2 * 24 * 60 * Minute;
    HistoryFixture f({online(t), offline(t + 30'000), online(t + 60'000)});
    f.nowMs = t + 2 * 24 * 60 * Minute;
    f.window->selectRange(3);
    QList<std::int64_t> shown; // the probes read, at each refresh
    connect(f.window.get(), &ui::HistoryWindow::refreshed, this,
            [&] { shown << (f.window->summarised() ? f.window->probesRead() : -1); });
    QTRY_VERIFY(f.loaded() && !shown.isEmpty() && shown.last() == 3);
    QCOMPARE(shown, QList<std::int64_t>{3});
    QCOMPARE(f.window->outageTable().rowCount(), 1);
}

void TestHistoryWindow::plotAxesFitTheData_data() {
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<qint64>("stepMs"); // the least step the ticks may take
    QTest::addColumn<QString>("label"); // the form of a tick's label
    QTest::newRow("5 minutes: half minutes or minutes")
        << 5 * Minute << 30'000LL << "^\\d\\d:\\d\\d(:\\d\\d)?$";
    QTest::newRow("24 hours: whole hours") << 24 * 60 * Minute << 60 * Minute << "^\\d\\d:00$";
    QTest::newRow("31 days: days") << 31 * 24 * 60 * Minute << 24 * 60 * Minute << "^[A-Z][a-z]+ \\d+$";
}

// Ticks at natural steps on the local clock, and a y axis that reaches just over the round trips.
void TestHistoryWindow::plotAxesFitTheData() {
    QFETCH(qint64, spanMs);
    QFETCH(qint64, stepMs);
    QFETCH(QString, label);
    const std::int64_t to = 1'800'000'000'000; // 2027-01-15 08:00 UTC
    std::vector<history::Sample> probes;
    for (std::int64_t ms = to - spanMs; ms < to; ms += spanMs / 500)
        probes.push_back(history::Sample{ms, 0, 50, Verdict::Online}); // 50 µs, a LAN's round trip
    std::vector<history::Tally> runs;
    history::extendRuns(probes, runs);
    ui::HistoryPlot plot;
    plot.resize(900, 240);
    plot.setTimeZone(QTimeZone(3600)); // an hour ahead of UTC
    plot.setProbes(&probes, &runs);
    plot.setView(to - spanMs, to);
    QVERIFY2(plot.axisTop() >= 55 && plot.axisTop() <= 100, qPrintable(QString::number(plot.axisTop())));
    const std::vector<ui::HistoryPlot::Tick> ticks = plot.timeTicks();
    QVERIFY2(ticks.size() >= 3 && ticks.size() <= 16, qPrintable(QString::number(ticks.size())));
    const std::int64_t step = ticks[1].ms - ticks[0].ms;
    QVERIFY(step >= stepMs);
    for (const auto& tick : ticks) {
        QVERIFY2((tick.ms + 3'600'000) % std::min<std::int64_t>(step, 24 * 60 * Minute) == 0,
                 qPrintable(tick.label));
        QVERIFY2(QRegularExpression(label).match(tick.label).hasMatch(), qPrintable(tick.label));
    }
}

// The plot is a chart in its own colours: on a dark palette and under -reverse its background
// stays white, its labels dark, an outage a red band where it was in time (the left half for the
// first half of the view), and time nobody watched shaded.
void TestHistoryWindow::plotDrawsOutagesAndGapsInItsOwnColours() {
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20)); // unreadable if the plot took it
    dark.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    std::vector<history::Sample> probes;
    for (std::int64_t s = 0; s < 600; ++s) {
        if (s >= 400 && s < 500)
            continue; // 100 s unwatched
        const bool down = s >= 100 && s < 200;
        probes.push_back(history::Sample{s * 1000, down ? 11010 : 0, down ? history::Sample::NoReply : 2000,
                                         down ? Verdict::Offline : Verdict::Online});
    }
    std::vector<history::Tally> runs;
    history::extendRuns(probes, runs);
    ui::HistoryPlot plot;
    plot.resize(800, 240);
    plot.setProbes(&probes, &runs);
    plot.setView(0, 600'000);
    plot.setOutages(history::outagesOf(probes, runs, 600'000, true));
    const QImage image = plot.grab().toImage();
    QApplication::setPalette(before);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    const QRect area = plot.plotArea();
    const auto xAt = [&](std::int64_t ms) { return area.left() + int(ms * area.width() / 600'000); };
    const int y = area.top() + area.height() / 2;
    const auto reddish = [](QColor c) { return c.red() > c.green() + 40 && c.red() > c.blue() + 40; };
    QVERIFY(reddish(image.pixelColor(xAt(150'000), y)));
    QVERIFY(!reddish(image.pixelColor(xAt(450'000), y)));
    QVERIFY(!reddish(image.pixelColor(xAt(300'000), y)));
    QCOMPARE(plot.unwatched().size(), std::size_t{1});
    QCOMPARE(plot.unwatched().front(), std::make_pair(std::int64_t{399'000}, std::int64_t{500'000}));
    // Its hatching runs unbroken from the top of the plot to the bottom: a line in every row, and
    // each line going on up to the right, with no break or shift along the way.
    const QColor hatch(0x90, 0x90, 0x90), shade(0xF0, 0xF0, 0xF0);
    int rowsWithout = 0, broken = 0;
    for (int yy = area.top() + 2; yy < area.bottom() - 1; ++yy) {
        bool hatched = false;
        for (int x = xAt(420'000); x < xAt(480'000); ++x) {
            if (image.pixelColor(x, yy) != hatch)
                continue;
            hatched = true;
            broken += image.pixelColor(x + 1, yy - 1) == shade;
        }
        rowsWithout += !hatched && image.pixelColor(xAt(450'000), yy) == shade;
    }
    QVERIFY(area.height() > 100); // taller than one patterned fill
    QCOMPARE(rowsWithout, 0);
    QCOMPARE(broken, 0);
    // Background white; in the left margin, the y axis's labels in a dark colour.
    QCOMPARE(image.pixelColor(xAt(300'000), y), QColor(Qt::white));
    int darkPixels = 0;
    for (int x = 0; x < area.left(); ++x)
        for (int yy = area.top(); yy < area.bottom(); ++yy)
            darkPixels += image.pixelColor(x, yy).lightness() < 100;
    QVERIFY(darkPixels > 20);
    QCOMPARE(image.pixelColor(2, area.bottom() - 2).lightness() > 200, true);
    // The legend's line ends with the zone at the right, as left to right.
    int zonePixels = 0;
    for (int x = area.right() - 30; x <= area.right(); ++x)
        for (int yy = 0; yy < area.top(); ++yy)
            zonePixels += image.pixelColor(x, yy).lightness() < 100;
    QVERIFY(zonePixels > 10);
    // A session stopped half a second after a probe and started again 30 s later (a gap the
    // probes alone would take for watched): shaded from the stop to the next probe, in one span
    // with the long gap it meets.
    plot.setWatchingEnds({250'500, 399'200});
    const std::vector<std::pair<std::int64_t, std::int64_t>> spans{{250'500, 251'000}, {399'000, 500'000}};
    QCOMPARE(plot.unwatched(), spans);
}

void TestHistoryWindow::pixelColumnsSumUpTheirProbes_data() {
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<int>("width");
    QTest::newRow("many runs of probes to a column") << 0LL << 20000 * 1000LL << 150;
    QTest::newRow("a few probes to a column, runs split between columns")
        << 3000 * 1000LL << 6000 * 1000LL << 700;
    QTest::newRow("columns between probes") << 100 * 1000LL << 250 * 1000LL << 700;
}

// The plot sums up runs of probes ahead; each column must come out as if summed probe by probe.
void TestHistoryWindow::pixelColumnsSumUpTheirProbes() {
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(int, width);
    std::vector<history::Sample> probes;
    for (std::int64_t i = 0; i < 20000; ++i) {
        const Verdict verdict = i % 997 < 3     ? Verdict::Offline
                                : i % 1999 == 5 ? Verdict::NoDns
                                                : Verdict::Online;
        probes.push_back(history::Sample{i * 1000, verdict == Verdict::Online ? 0 : 11010,
                                         verdict == Verdict::Online
                                             ? static_cast<std::int32_t>(i * 7919 % 5000)
                                             : history::Sample::NoReply,
                                         verdict});
    }
    std::vector<history::Tally> runs;
    history::extendRuns(probes, runs);
    ui::HistoryPlot plot;
    plot.setMinimumSize(0, 0);
    plot.resize(width, 200);
    plot.setProbes(&probes, &runs);
    plot.setView(fromMs, toMs);
    const auto& columns = plot.columns();
    std::vector<history::Tally> expected(columns.size());
    const double perPixel = static_cast<double>(toMs - fromMs) / static_cast<double>(columns.size());
    for (const history::Sample& p : probes) {
        if (p.timeMs < fromMs || p.timeMs >= toMs)
            continue;
        history::add(
            expected[std::min(columns.size() - 1, static_cast<std::size_t>((p.timeMs - fromMs) / perPixel))],
            p);
    }
    for (std::size_t x = 0; x < columns.size(); ++x) {
        const auto &got = columns[x], &want = expected[x];
        QVERIFY2(got == want,
                 qPrintable(QStringLiteral("column %1: %2 probes, %3..%4 µs; expected %5 probes, %6..%7 µs")
                                .arg(x)
                                .arg(got.probes)
                                .arg(got.minRtt)
                                .arg(got.maxRtt)
                                .arg(want.probes)
                                .arg(want.minRtt)
                                .arg(want.maxRtt)));
    }
}

// Three days every 20 s from startMs: outages of 10 min, of NO DNS then OFFLINE, one that ends
// where watching ended before 2 h 13 min nobody watched, and one of 66 min across hours.
static std::vector<Probe> threeDays(std::int64_t startMs) {
    std::vector<Probe> probes;
    for (std::int64_t i = 0; i < 3 * 24 * 180; ++i) {
        if (i >= 5000 && i < 5400)
            continue;
        const std::int64_t t = startMs + i * 20'000;
        if ((i >= 1000 && i < 1030) || (i >= 3010 && i < 3015) || (i >= 4990 && i < 5000) ||
            (i >= 8000 && i < 8200))
            probes.push_back(offline(t));
        else if (i >= 3000 && i < 3010)
            probes.push_back(noDns(t));
        else
            probes.push_back(online(t, 1000 + i * 7919 % 5000));
    }
    return probes;
}

static std::vector<history::Sample> samplesOf(const std::vector<Probe>& probes) {
    std::vector<history::Sample> samples;
    for (const Probe& probe : probes)
        samples.push_back(history::sampleOf(probe));
    return samples;
}

void TestHistoryWindow::longRangeHeldAsSummaryGivesTheFiguresOfEveryProbe_data() {
    QTest::addColumn<qint64>("fromS"); // from the first probe; -1 for the range as opened
    QTest::addColumn<qint64>("toS");
    QTest::newRow("the week as opened") << -1LL << -1LL;
    QTest::newRow("edges within hours, in the past") << 20 * 3600LL + 17 * 60 + 3 << 49 * 3600LL + 41 * 60;
    QTest::newRow("starting in the time nobody watched") << 5200 * 20LL << 5200 * 20LL + 10 * 3600;
    QTest::newRow("ending within an outage, drawn probe by probe") << 8000 * 20LL - 600 << 8100 * 20LL;
    QTest::newRow("within one hour") << 30 * 3600LL + 300 << 30 * 3600LL + 3000;
}

// A week or a month is held as sums of its hours and minutes with the probes of a few hours: its
// outages and the figures of any view equal those of every probe, and a view short enough is
// drawn probe by probe.
void TestHistoryWindow::longRangeHeldAsSummaryGivesTheFiguresOfEveryProbe() {
    QFETCH(qint64, fromS);
    QFETCH(qint64, toS);
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 3 * 24 * 60 * Minute - 7'777;
    const std::vector<Probe> probes = threeDays(start);
    HistoryFixture f(probes);
    f.nowMs = probes.back().timeMs + 30'000;
    // Stopped 5 s after a probe and started again 10 s later: those 15 s were not watched.
    const std::int64_t stop = start + 6000 * 20'000 + 5000;
    QString error;
    {
        const auto store = history::Store::open(f.path, history::Store::Mode::Write, &error);
        QVERIFY(store && store->startSession(Host, start) && store->startSession(Host, stop + 10'000));
        QVERIFY(store->updateSession(Host, start, stop - 5000, stop, stop));
    }
    const std::vector<std::int64_t> ends =
        history::Store::open(f.path, history::Store::Mode::Read, &error)
            ->watchingEnds(Host, 0, std::numeric_limits<std::int64_t>::max());
    QCOMPARE(ends, std::vector<std::int64_t>{stop});
    f.window->resize(980, 620);
    f.window->selectRange(3);
    QTRY_VERIFY(f.loaded());
    QVERIFY(f.window->summarised());
    QCOMPARE(f.window->probesRead(), static_cast<std::int64_t>(probes.size()));
    QVERIFY(f.window->probes().empty());
    QVERIFY2(f.window->summary().heldProbes() * 4 < probes.size(),
             qPrintable(QString::number(f.window->summary().heldProbes())));

    const std::vector<history::Sample> samples = samplesOf(probes);
    std::vector<history::Tally> runs;
    history::extendRuns(samples, runs);
    const std::vector<history::Outage> outages = history::outagesOf(samples, runs, f.nowMs, false);
    QCOMPARE(outages.size(), std::size_t{4});
    QCOMPARE(f.window->outages(), outages);

    ui::HistoryPlot& plot = f.window->plot();
    if (fromS >= 0)
        plot.zoomTo(start + fromS * 1000, start + toS * 1000);
    const std::int64_t from = plot.viewFrom(), to = plot.viewTo();
    if (fromS >= 0)
        QCOMPARE(to - from, (toS - fromS) * 1000);
    const history::Figures expected =
        history::figuresOf(samples, runs, from, to, samples.back().timeMs, outages, ends);
    QVERIFY(expected.probes > 0);
    QTRY_VERIFY(f.window->figures() == expected);
    QCOMPARE(f.window->figures().longest, expected.longest);
    QCOMPARE(f.window->figures().watchedMs, expected.watchedMs);
    // The 15 s from the stop to the next probe are shaded as unwatched.
    if (stop >= from && stop < to) {
        const auto spans = plot.unwatched();
        QVERIFY(std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return span.first <= stop && span.second >= std::min(stop + 15'000, to);
        }));
    }

    // Short enough, each column sums up its own probes, not its minutes.
    if (plot.wantsFullResolution()) {
        QVERIFY(plot.holdsProbes());
        const std::vector<history::Tally>& columns = plot.columns();
        std::vector<history::Tally> columnsExpected(columns.size());
        const double perPixel = static_cast<double>(to - from) / static_cast<double>(columns.size());
        for (const history::Sample& p : samples)
            if (p.timeMs >= from && p.timeMs < to)
                history::add(columnsExpected[std::min(
                                 columns.size() - 1, static_cast<std::size_t>((p.timeMs - from) / perPixel))],
                             p);
        QVERIFY(columns == columnsExpected);
    }
}

// Following a summarised range: each new probe comes into its outages and figures as if all
// were read again.
void TestHistoryWindow::longRangeFollowedGivesTheFiguresOfEveryProbe() {
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 3 * 24 * 60 * Minute - 7'777;
    std::vector<Probe> probes = threeDays(start);
    HistoryFixture f(probes);
    f.nowMs = probes.back().timeMs + 1000;
    f.window->selectRange(4);
    QTRY_VERIFY(f.loaded());
    QVERIFY(f.window->summarised());
    QSignalSpy refreshed(f.window.get(), &ui::HistoryWindow::refreshed);
    // Down, then up again across the hour's end, then down and still so.
    std::int64_t t = probes.back().timeMs;
    for (int i = 0; i < 400; ++i) {
        t += 20'000;
        probes.push_back(i >= 10 && i < 200 ? offline(t) : i >= 390 ? offline(t) : online(t, 400 + i));
    }
    for (std::size_t i = probes.size() - 400; i < probes.size(); ++i) {
        f.nowMs = probes[i].timeMs + 500;
        f.writer->record(probes[i]);
        QTRY_COMPARE(refreshed.count(), static_cast<int>(i - (probes.size() - 400)) + 1);
    }
    const std::vector<history::Sample> samples = samplesOf(probes);
    std::vector<history::Tally> runs;
    history::extendRuns(samples, runs);
    const std::vector<history::Outage> outages = history::outagesOf(samples, runs, f.nowMs, true);
    QCOMPARE(outages.back().end, history::Outage::End::Ongoing);
    QCOMPARE(f.window->outages(), outages);
    const std::int64_t from = f.window->plot().viewFrom(), to = f.window->plot().viewTo();
    QCOMPARE(to, f.nowMs);
    QVERIFY(f.window->figures() == history::figuresOf(samples, runs, from, to, f.nowMs, outages));
    QCOMPARE(f.window->probesRead(), static_cast<std::int64_t>(probes.size()));
}

// A summary followed: the last columns the plot brings up to date probe by probe, while the view
// moves on by less than a column, are those it sums up afresh.
void TestHistoryWindow::summaryColumnsFollowedAreThoseSummedAfresh() {
    const std::int64_t hour = 3'600'000;
    const auto sample = [](std::int64_t i) {
        const bool down = i % 500 < 20;
        return history::Sample{i * 7000, down ? 11010 : 0,
                               down ? history::Sample::NoReply
                                    : static_cast<std::int32_t>(100 + i * 7919 % 900),
                               down ? Verdict::Offline : Verdict::Online};
    };
    history::Summary summary;
    std::int64_t i = 0;
    for (; i * 7000 < 20 * hour; ++i)
        summary.add(sample(i));
    ui::HistoryPlot plot;
    plot.resize(700, 200);
    plot.setSummary(&summary);
    plot.setView(0, 24 * hour);
    QVERIFY(plot.columns().size() > 600);
    for (; i * 7000 < 22 * hour; ++i) {
        summary.add(sample(i));
        plot.probesAppended();
        if (i % 100 == 0)
            plot.setView(i, 24 * hour + i); // on by less than a column
    }
    ui::HistoryPlot fresh;
    fresh.resize(700, 200);
    fresh.setSummary(&summary);
    fresh.setView(0, 24 * hour);
    QCOMPARE(plot.columns().size(), fresh.columns().size());
    for (std::size_t x = 0; x < fresh.columns().size(); ++x)
        QVERIFY2(plot.columns()[x] == fresh.columns()[x], qPrintable(QString::number(x)));
}

void TestHistoryWindow::outageCellsReadWholeUnderReverse_data() {
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("left to right") << Qt::LeftToRight;
    QTest::newRow("right to left, as under -reverse") << Qt::RightToLeft;
}

// The outage table's columns and the side each cell keeps to follow the layout; each cell's text
// reads left to right, whole: "◂ 2026-03-29 02:55:00 +01:00" is never laid out in reordered pieces.
void TestHistoryWindow::outageCellsReadWholeUnderReverse() {
    QFETCH(Qt::LayoutDirection, direction);
    QApplication::setLayoutDirection(direction);
    const auto back = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    HistoryFixture f(halfMinuteProbes(now));
    f.nowMs = now;
    f.window->selectRange(1);
    QTRY_VERIFY(f.loaded());
    QTableWidget& table = f.window->outageTable();
    QCOMPARE(table.layoutDirection(), direction);
    QCOMPARE(table.rowCount(), 3);
    table.resize(900, 300);
    const int marked = 2; // the oldest, begun before the hour shown
    QVERIFY(f.cell(marked, 0).startsWith(QStringLiteral("◂ ")));
    // The first column at the layout's leading side.
    const QRect first = table.visualRect(table.model()->index(marked, 0));
    const QRect last = table.visualRect(table.model()->index(marked, 3));
    QCOMPARE(first.x() < last.x(), direction == Qt::LeftToRight);
    auto* delegate = dynamic_cast<ui::WholeTextDelegate*>(table.itemDelegate());
    QVERIFY(delegate);
    for (int column = 0; column < table.columnCount(); ++column) {
        const QModelIndex index = table.model()->index(marked, column);
        QStyleOptionViewItem option;
        option.initFrom(&table);
        delegate->initStyleOption(&option, index);
        QCOMPARE(bool(option.displayAlignment & Qt::AlignRight), direction == Qt::RightToLeft);
        // Laid out as the style lays out the cell: each character right of the one before it.
        QTextLayout layout(option.text, option.font);
        QTextOption textOption(option.displayAlignment);
        textOption.setTextDirection(option.direction);
        layout.setTextOption(textOption);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        for (int i = 0; i + 1 < option.text.size(); ++i)
            QVERIFY2(line.cursorToX(i) <= line.cursorToX(i + 1),
                     qPrintable(QStringLiteral("%1 at %2").arg(option.text).arg(i)));
    }
}

// At the size the window opens at, a typical outage (a timed-out echo for a few minutes, its break
// at the gateway) reads whole across the table, with no scrolling sideways.
void TestHistoryWindow::typicalOutageRowFitsAtTheDefaultSize() {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 10 * Minute;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
    std::vector<Probe> probes{online(t)};
    for (std::int64_t at = t + 1000; at < t + 193'000; at += 1000)
        probes.push_back(offline(at));
    probes.push_back(online(t + 193'000));
    QVERIFY(
        writeSession(path, probes, t + 193'500, std::nullopt,
                     history::Finding{t + 5000, QStringLiteral("gateway"), QStringLiteral("203.0.113.254"),
                                      QStringLiteral("the gateway 203.0.113.254 does not answer")}));
    const std::int64_t now = t + 194'000;
    ui::HistoryWindow window(path, nullptr, Host, nullptr, [now] { return now; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!window.loading());
    QTableWidget& table = window.outageTable();
    QTRY_COMPARE(table.rowCount(), 1);
    QCOMPARE(table.item(0, 3)->text(), QStringLiteral("11010   [ ip req timed out ]"));
    QCOMPARE(table.item(0, 4)->text(), QStringLiteral("the gateway 203.0.113.254 does not answer"));
    // Each cell as wide as its text needs, as the delegate lays it out, and all of them within the
    // table's width.
    QStyleOptionViewItem option;
    option.initFrom(&table);
    int widths = 0;
    for (int column = 0; column < table.columnCount(); ++column) {
        const QString text = table.item(0, column)->text();
        const int needed = table.itemDelegate()->sizeHint(option, table.model()->index(0, column)).width();
        QVERIFY2(needed <= table.columnWidth(column), qPrintable(QStringLiteral("\"%1\" needs %2 px of %3")
                                                                     .arg(text)
                                                                     .arg(needed)
                                                                     .arg(table.columnWidth(column))));
        widths += table.columnWidth(column);
    }
    QVERIFY2(widths <= table.viewport()->width(),
             qPrintable(QStringLiteral("%1 px of columns in %2").arg(widths).arg(table.viewport()->width())));
    QCOMPARE(table.horizontalScrollBar()->maximum(), 0);
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
