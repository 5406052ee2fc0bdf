// The history window offscreen: its ranges, its outage list and figures, following new probes,
// export, the way in from the main window, and the line that says history is not kept.
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "fakes/window_fixture.h"
#include "history/csv.h"
#include "history/places.h"
#include "history/store.h"
#include "history/writer.h"
#include "ui/history_plot.h"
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
    void pixelColumnsSumUpTheirProbes_data();
    void pixelColumnsSumUpTheirProbes();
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
    QCOMPARE(static_cast<int>(f.window->probes().size()), probes);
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
    w.form->control(monitor::Control::Text1)->setFocus();
    QTest::keyClick(w.form->control(monitor::Control::Text1), Qt::Key_H, Qt::ControlModifier);
    auto* history = w.form->findChild<ui::HistoryWindow*>();
    QVERIFY(history);
    QTRY_VERIFY(history->isVisible());
    QVERIFY(history->windowTitle().startsWith(QLatin1String("History")));
    QCOMPARE(history->host(), QStringLiteral("10.0.0.9"));
    QCOMPARE(w.text(monitor::Control::Text1),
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

QTEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
