// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's threads over loopback, in a private network namespace: a finding comes back on the
// thread that asked, a diagnosis overtaken by the next one never reports, and the Path window's rounds
// add up and keep a second apart.
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include "diagnosis/diagnosis.h"

using diagnosis::Break;
using diagnosis::Finding;
using diagnosis::Request;

namespace {

Request loopback() {
    Request request;
    request.host = QStringLiteral("127.0.0.1");
    request.address = QStringLiteral("127.0.0.1");
    return request;
}

// A host on a link of the test's own that never answers: its diagnosis waits for the probes' whole wait.
Request silent() {
    Request request;
    request.host = QStringLiteral("192.0.2.5");
    request.address = QStringLiteral("192.0.2.5");
    return request;
}

} // namespace

class TestDiagnosisLoopback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void findingComesBackOnTheAskingThread();
    void overtakenDiagnosisNeverReports();
    void cancelledDiagnosisNeverReports();
    void roundsAddUpASecondApart();
};

void TestDiagnosisLoopback::initTestCase() {
    // A veth pair with 192.0.2.2/24 on one end and nothing on the other: a link where nobody answers
    // for 192.0.2.5.
    const QList<QStringList> commands{{"link", "add", "tvd0", "type", "veth", "peer", "name", "tvd1"},
                                      {"addr", "add", "192.0.2.2/24", "dev", "tvd0"},
                                      {"link", "set", "tvd0", "up"},
                                      {"link", "set", "tvd1", "up"}};
    for (const auto& arguments : commands)
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), arguments), 0);
}

void TestDiagnosisLoopback::findingComesBackOnTheAskingThread() {
    auto diagnoser = diagnosis::makeDiagnoser();
    std::optional<Finding> found;
    QThread* ranOn = nullptr;
    diagnoser->diagnose(loopback(), [&](const Finding& finding) {
        found = finding;
        ranOn = QThread::currentThread();
    });
    QVERIFY(!found); // never from inside diagnose()
    QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), 10000);
    QCOMPARE(ranOn, QThread::currentThread());
    QCOMPARE(found->kind, Break::None);
    QCOMPARE(found->text, QStringLiteral("the host answers"));
    QCOMPARE(found->hops.size(), std::size_t(1));
    QVERIFY(found->hops.front().isTarget);
    QCOMPARE(found->hops.front().address, QStringLiteral("127.0.0.1"));
    QVERIFY(found->finishedUtcMs > 0);
}

void TestDiagnosisLoopback::overtakenDiagnosisNeverReports() {
    auto diagnoser = diagnosis::makeDiagnoser();
    int first = 0, second = 0;
    diagnoser->diagnose(silent(), [&](const Finding&) { ++first; });
    QTest::qWait(300); // long enough for the engine to be waiting on the silent host's answers
    diagnoser->diagnose(loopback(), [&](const Finding&) { ++second; });
    // One thread runs them in order: the first one's report, had it one, would come before this.
    QTRY_COMPARE_WITH_TIMEOUT(second, 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(first, 0);
}

void TestDiagnosisLoopback::cancelledDiagnosisNeverReports() {
    int reports = 0;
    {
        auto diagnoser = diagnosis::makeDiagnoser();
        diagnoser->diagnose(silent(), [&](const Finding&) { ++reports; });
        QTest::qWait(300);
        diagnoser->cancel();
        // A later request still reports: cancel() ends only what was asked before it.
        diagnoser->diagnose(loopback(), [&](const Finding&) { reports += 10; });
        QTRY_COMPARE_WITH_TIMEOUT(reports, 10, 10000);
        diagnoser->diagnose(silent(), [&](const Finding&) { ++reports; });
        QTest::qWait(300);
    } // destroyed while it runs: its thread has ended here, and what it posted must not report
    QCoreApplication::processEvents();
    QCOMPARE(reports, 10);
}

void TestDiagnosisLoopback::roundsAddUpASecondApart() {
    diagnosis::PathRounds rounds(QStringLiteral("127.0.0.1"));
    const auto once = rounds.next();
    QCOMPARE(once.size(), std::size_t(1));
    QElapsedTimer sinceFirstEnded;
    sinceFirstEnded.start();
    const auto twice = rounds.next();
    // The second round waited for the rest of the second: a lower bound, which no load can miss.
    QVERIFY(sinceFirstEnded.elapsed() >= 900);
    QCOMPARE(twice.size(), std::size_t(1));
    const auto& hop = twice.front();
    QVERIFY(hop.isTarget);
    QCOMPARE(hop.sent, 2 * once.front().sent);
    QCOMPARE(hop.received, 2 * once.front().received);
    QVERIFY(hop.bestMicros && hop.worstMicros && *hop.bestMicros <= *hop.worstMicros);
}

QTEST_GUILESS_MAIN(TestDiagnosisLoopback)
#include "tst_diagnosis_loopback.moc"
