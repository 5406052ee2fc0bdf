// SPDX-License-Identifier: GPL-3.0-or-later
// When the alerts ask where the break is: at the turn to down, every minute while down, once at
// recovery and at a session's first up state to learn the path, and never else while up.
#include <QtTest>

#include "diagnosis/schedule.h"

using diagnosis::Schedule;

namespace {

QString reasonWord(Schedule::Reason reason) {
    switch (reason) {
    case Schedule::Reason::WentDown:
        return QStringLiteral("down");
    case Schedule::Reason::StillDown:
        return QStringLiteral("again");
    case Schedule::Reason::Recovered:
        return QStringLiteral("recovered");
    case Schedule::Reason::FirstOnline:
        return QStringLiteral("first");
    }
    return QString();
}

} // namespace

class TestDiagnosisSchedule : public QObject {
    Q_OBJECT
private slots:
    void whatIsDue_data();
    void whatIsDue();
    void nextDueFollowsTheLastDiagnosis();
};

void TestDiagnosisSchedule::whatIsDue_data() {
    // Events, at seconds of the test's clock: "start", "stop", "u@S" / "d@S" the state after a
    // probe (up / down), "t@S" the timer came round. Each diagnosis due is "reason@S", with "+learn"
    // where it only learns the path.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("due");
    QTest::newRow("up all along: only the first up state learns")
        << "start u@0 u@1 u@2 t@61 u@120" << QStringList{"first@0+learn"};
    QTest::newRow("turns down, recovers: the recovery learns")
        << "start u@0 d@5 d@6 u@9" << QStringList{"first@0+learn", "down@5", "recovered@9+learn"};
    QTest::newRow("down for minutes: again each minute after the last, by timer or probe")
        << "start u@0 d@10 t@69 t@70 d@100 d@129 d@130 t@189 t@190"
        << QStringList{"first@0+learn", "down@10", "again@70", "again@130", "again@190"};
    QTest::newRow("a session's first state down is looked at at once")
        << "start d@0 d@30 t@60" << QStringList{"down@0", "again@60"};
    QTest::newRow("flapping: each turn down asks, the minute starts afresh")
        << "start u@0 d@10 u@20 d@50 t@70 t@110"
        << QStringList{"first@0+learn", "down@10", "recovered@20+learn", "down@50", "again@110"};
    QTest::newRow("stopped: nothing, even while down; a new session learns again")
        << "start u@0 d@5 stop t@65 d@70 start u@80 u@81"
        << QStringList{"first@0+learn", "down@5", "first@80+learn"};
    QTest::newRow("before any session: nothing") << "d@0 t@60 u@61" << QStringList{};
}

void TestDiagnosisSchedule::whatIsDue() {
    QFETCH(QString, events);
    QFETCH(QStringList, due);
    Schedule schedule;
    QStringList got;
    for (const QString& event : events.split(QLatin1Char(' '))) {
        std::optional<Schedule::Due> d;
        if (event == QLatin1String("start")) {
            schedule.sessionStarted();
            continue;
        }
        if (event == QLatin1String("stop")) {
            schedule.sessionStopped();
            continue;
        }
        const std::int64_t ms = event.mid(2).toLongLong() * 1000;
        if (event.startsWith(QLatin1Char('t')))
            d = schedule.tick(ms);
        else
            d = schedule.stateSeen(event.startsWith(QLatin1Char('d')), ms);
        if (d)
            got << reasonWord(d->reason) + QLatin1Char('@') + event.mid(2) +
                       (d->learnOnly ? QStringLiteral("+learn") : QString());
    }
    QCOMPARE(got, due);
}

// The window's timer is armed for nextDueMs(): a minute after the last diagnosis while down,
// never while up or stopped.
void TestDiagnosisSchedule::nextDueFollowsTheLastDiagnosis() {
    Schedule schedule;
    QCOMPARE(schedule.nextDueMs(), std::nullopt);
    schedule.sessionStarted();
    schedule.stateSeen(false, 1000);
    QCOMPARE(schedule.nextDueMs(), std::nullopt);
    schedule.stateSeen(true, 5000);
    QCOMPARE(schedule.nextDueMs(), std::optional<std::int64_t>(65'000));
    schedule.stateSeen(true, 64'999);
    QCOMPARE(schedule.nextDueMs(), std::optional<std::int64_t>(65'000));
    QVERIFY(schedule.tick(65'500));
    QCOMPARE(schedule.nextDueMs(), std::optional<std::int64_t>(125'500));
    schedule.sessionStopped();
    QCOMPARE(schedule.nextDueMs(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestDiagnosisSchedule)
#include "tst_diagnosis_schedule.moc"
