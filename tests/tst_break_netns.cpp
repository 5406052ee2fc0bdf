// SPDX-License-Identifier: GPL-3.0-or-later
// Where the break is, end to end on a real path: this machine -> gateway -> host, veth pairs and
// forwarding in network namespaces of the test's own (documentation addresses only). The probes
// are scripted to fail as the broken path would make them; the diagnosis is the real engine's, and
// its line must reach the tooltip, the notification and the change command before the command's
// wait for it runs out.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "diagnosis/diagnosis.h"
#include "fakes/alerting_window.h"
#include "ui/break_finding.h"
#include "ui/engine_rounds.h"
#include "ui/path_window.h"
#include <QTableWidget>

namespace {

// The path, built afresh: me0 192.0.2.2 here, the gateway 192.0.2.1 / 198.51.100.1 in "gw", the
// host 203.0.113.9 behind 198.51.100.2 in "tgt".
const char* const BuildPath = R"(
set -e
mkdir -p /run/netns
# The names below are this test's own: a folder of them private to its mount namespace (the
# machine's /run/netns may already be a mount point, shared with every other namespace).
grep -q '^tarvok-netns /run/netns ' /proc/self/mounts || mount -t tmpfs tarvok-netns /run/netns
for ns in gw tgt; do
    ip netns add $ns
    ip -n $ns link set lo up
done
ip link add me0 type veth peer name gw0 netns gw
ip -n gw link add gw1 type veth peer name tgt0 netns tgt
ip addr add 192.0.2.2/24 dev me0
ip link set me0 up
ip route add default via 192.0.2.1
ip -n gw addr add 192.0.2.1/24 dev gw0
ip -n gw addr add 198.51.100.1/30 dev gw1
ip -n gw link set gw0 up
ip -n gw link set gw1 up
ip -n gw route add 203.0.113.9/32 via 198.51.100.2
ip netns exec gw sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
ip -n tgt addr add 198.51.100.2/30 dev tgt0
ip -n tgt addr add 203.0.113.9/32 dev lo
ip -n tgt link set tgt0 up
ip -n tgt route add default via 198.51.100.1
ip netns exec tgt sysctl -qw net.ipv4.icmp_ratelimit=0
ping -c 1 -W 2 203.0.113.9 >/dev/null
)";

const char* const TearDown = R"(
ip link del me0 2>/dev/null
for ns in gw tgt; do ip netns del $ns 2>/dev/null; done
true
)";

bool shell(const QString& script, QString* output = nullptr) {
    QProcess sh;
    sh.setProcessChannelMode(QProcess::MergedChannels);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    if (!sh.waitForFinished(30000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(sh.readAll());
    return sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestBreakNetns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void downStateNamedEverywhere_data();
    void downStateNamedEverywhere();
    void pathWindowShowsTheHopsMtrShows_data();
    void pathWindowShowsTheHopsMtrShows();
};

void TestBreakNetns::initTestCase() {
    // The test adds interfaces and routes: only ever in a network namespace of its own, where lo is
    // all there is (tests/netns-run makes one), never in the machine's.
    QFile devices(QStringLiteral("/proc/net/dev"));
    QVERIFY(devices.open(QIODevice::ReadOnly));
    QStringList interfaces;
    for (const QByteArray& line : devices.readAll().split('\n').mid(2))
        if (line.contains(':'))
            interfaces << QString::fromLatin1(line.left(line.indexOf(':')).trimmed());
    if (interfaces != QStringList{"lo"})
        QFAIL(qPrintable(
            QStringLiteral("not inside a private network namespace (interfaces: %1); refusing to run")
                .arg(interfaces.join(QLatin1Char(' ')))));
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
        QSKIP("needs ip and nft (packages iproute2, nftables)");
}

void TestBreakNetns::cleanup() {
    shell(QString::fromLatin1(TearDown));
}

void TestBreakNetns::downStateNamedEverywhere_data() {
    QTest::addColumn<QString>("breakIt");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("at");
    // A filter of its own in a namespace, at one hook, holding one rule.
    const auto filter = [](const char* ns, const char* hook, const char* rule) {
        return QStringLiteral(
                   "ip netns exec %1 nft add table inet b && "
                   "ip netns exec %1 nft add chain inet b %2 '{ type filter hook %2 priority 0; }' && "
                   "ip netns exec %1 nft add rule inet b %2 %3")
            .arg(QLatin1String(ns), QLatin1String(hook), QLatin1String(rule));
    };
    QTest::newRow("the gateway drops everything") << filter("gw", "prerouting", "drop") << "gateway"
                                                  << "192.0.2.1";
    QTest::newRow("the gateway forwards nothing") << filter("gw", "forward", "drop") << "path"
                                                  << "192.0.2.1";
    QTest::newRow("the host drops echoes but refuses datagrams")
        << filter("tgt", "input", "icmp type echo-request drop") << "host"
        << "203.0.113.9";
    QTest::newRow("this machine's link is down") << "ip link set me0 down"
                                                 << "link"
                                                 << "me0";
}

void TestBreakNetns::downStateNamedEverywhere() {
    QFETCH(QString, breakIt);
    QFETCH(QString, word);
    QFETCH(QString, at);
    QString output;
    QVERIFY2(shell(QString::fromLatin1(BuildPath), &output), qPrintable(output));

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log"));
    ui::Settings settings;
    settings.alerts.everyChange = true; // a notification at every change, so that its body is seen
    settings.alerts.commandLine =
        QStringLiteral("printf '%s|%s|%s|%s\\n' \"$TARVOK_STATE\" \"$TARVOK_BREAK\" \"$TARVOK_BREAK_AT\" "
                       "\"$TARVOK_BREAK_TEXT\" >>'%1'")
            .arg(log);
    const std::unique_ptr<diagnosis::Diagnoser> diagnoser = diagnosis::makeDiagnoser();
    AlertingWindow w(settings, std::nullopt, nullptr, diagnoser.get());
    w.address = QStringLiteral("203.0.113.9");
    w.setHost(QStringLiteral("far.test"));
    ui::BreakFinding& finding = *w.alerting->breakFinding();
    QSignalSpy found(&finding, &ui::BreakFinding::found);
    w.probe('o'); // the healthy path is learned first
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 15000);

    QVERIFY2(shell(breakIt, &output), qPrintable(output));
    QSignalSpy finished(&w.alerting->command(), &alerts::ChangeCommand::finished);
    w.probe('x');
    // The command waits at most 4 s for the finding; it has it when it names the break.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    const QStringList runs = QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(runs.size(), 1);
    const QStringList fields = runs.first().split(QLatin1Char('|'));
    const QString line = fields.value(3);
    qInfo("%s", qPrintable(line));
    QCOMPARE(fields.mid(0, 3), (QStringList{"down", word, at}));
    QVERIFY(!line.isEmpty());

    const QStringList tip = w.alerting->tray().icon().toolTip().split(QLatin1Char('\n'));
    const qsizetype status = tip.indexOf(QStringLiteral("11010 [ ip req timed out ]"));
    QVERIFY(status >= 0);
    QCOMPARE(tip.value(status + 1), line); // under the status
    QVERIFY(!w.f.toolkit.notifications.empty());
    QCOMPARE(w.f.toolkit.notifications.back().body.split(QLatin1Char('\n')).value(1), line);
}

// The Path window over the engine's rounds and mtr's report on the same path: the same hops answer,
// with the same addresses, and the same hops stay silent.
void TestBreakNetns::pathWindowShowsTheHopsMtrShows_data() {
    QTest::addColumn<QString>("breakIt");
    QTest::addColumn<QStringList>("answering"); // "hop address"
    const auto filter = [](const char* hook, const char* rule) {
        return QStringLiteral(
                   "ip netns exec gw nft add table inet b && "
                   "ip netns exec gw nft add chain inet b f '{ type filter hook %1 priority 0; }' && "
                   "ip netns exec gw nft add rule inet b f %2")
            .arg(QLatin1String(hook), QLatin1String(rule));
    };
    QTest::newRow("healthy") << "true" << QStringList{"1 192.0.2.1", "2 203.0.113.9"};
    QTest::newRow("the gateway drops its time-exceeded reports: a silent hop")
        << filter("output", "icmp type time-exceeded drop") << QStringList{"2 203.0.113.9"};
    QTest::newRow("the gateway forwards nothing") << filter("forward", "drop") << QStringList{"1 192.0.2.1"};
}

void TestBreakNetns::pathWindowShowsTheHopsMtrShows() {
    QFETCH(QString, breakIt);
    QFETCH(QStringList, answering);
    if (QStandardPaths::findExecutable(QStringLiteral("mtr")).isEmpty())
        QSKIP("needs mtr to compare with (package mtr-tiny)");
    QString output;
    QVERIFY2(shell(QString::fromLatin1(BuildPath), &output), qPrintable(output));
    QVERIFY2(shell(breakIt, &output), qPrintable(output));
    // mtr's report: one line a hop, "  1.|-- 192.0.2.1  0.0% ...", "???" for a silent hop.
    QString report;
    shell(QStringLiteral("mtr --report --no-dns -c 1 203.0.113.9"), &report);
    QStringList mtrAnswering;
    for (const QString& line : report.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("|--"))) {
            const QString address =
                line.section(QStringLiteral("|--"), 1).trimmed().section(QLatin1Char(' '), 0, 0);
            if (address != QLatin1String("???"))
                mtrAnswering << line.section(QLatin1Char('.'), 0, 0).trimmed() + QLatin1Char(' ') + address;
        }

    ui::EngineRounds rounds;
    ui::PathWindow window(rounds);
    window.target = [] {
        return ui::PathWindow::Target{QStringLiteral("far.test"), QStringLiteral("203.0.113.9")};
    };
    const auto shown = [&] {
        QStringList hops;
        for (int row = 0; row < window.hopTable().rowCount(); ++row)
            if (window.hopTable().item(row, 3)->text() != QLatin1String("100.0%"))
                hops << window.hopTable().item(row, 0)->text() + QLatin1Char(' ') +
                            window.hopTable().item(row, 1)->text();
        return hops;
    };
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(shown(), answering, 15000);
    QCOMPARE(mtrAnswering, shown());
}

QTEST_MAIN(TestBreakNetns)
#include "tst_break_netns.moc"
