// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor end to end with the real echo and lookups, inside the private network namespace
// that the test's runner made: only lo exists, every packet goes to 127.0.0.0/8, to ::1 or to the
// 2001:db8:: addresses this test puts on lo, and this test's own hosts file, resolv.conf and nft
// rules stand in for a network.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include "fakes/fake_toolkit.h"
#include "monitor/probe_worker.h"
#include "ui/Form1.h"

using ui::Control;

namespace {

// Echo requests to this address are dropped on arrival by the rule below, as by a host that is
// down; dropped on the way out, the send itself would fail at once.
const QString DroppedHost = QStringLiteral("127.0.0.2");
// The IPv6 ones, on lo: dropped, rejected as address unreachable, as port unreachable, answering.
const char* const AddressesOnLo6[] = {"2001:db8::2", "2001:db8::3", "2001:db8::4", "2001:db8::5"};

// The verdict, the status line and the round-trip line of the cycle just ended.
void checkLines(const ui::Form1& form, const QString& verdict, const QString& statusLine, bool hasRtt) {
    QCOMPARE(form.text(Control::Label9), verdict);
    QCOMPARE(form.windowTitle(), verdict + QStringLiteral(" - Tarvok by Olberin"));
    QCOMPARE(form.text(Control::Label2_0), statusLine);
    const QString rtt = form.text(Control::Label2_1);
    if (hasRtt) {
        // Loopback answers within the first millisecond; a loaded machine may take one more.
        QVERIFY2(rtt == QStringLiteral("0 ms") || rtt == QStringLiteral("1 ms"), qPrintable(rtt));
    } else {
        QCOMPARE(rtt, QString());
    }
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

class TestMonitorLoopback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void verdictOnTheWire_data();
    void verdictOnTheWire();
    void verdictOnTheWindowThread_data();
    void verdictOnTheWindowThread();

private:
    QTemporaryDir files_;
};

void TestMonitorLoopback::initTestCase() {
    QVERIFY2(::geteuid() == 0, "needs root in its namespace for sysctls, nft and mounts");
    QFile devices(QStringLiteral("/proc/net/dev"));
    QVERIFY(devices.open(QIODevice::ReadOnly));
    QVERIFY2(devices.readAll().count(':') == 1, "must run in a private network namespace with lo alone");

    QVERIFY(writeFile(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"), "0 2147483647\n"));
    QVERIFY(writeFile(QStringLiteral("/proc/sys/net/ipv6/icmp/ratelimit"), "0\n"));
    for (const char* address : AddressesOnLo6) {
        QProcess ip;
        ip.start(QStringLiteral("ip"),
                 {QStringLiteral("-6"), QStringLiteral("address"), QStringLiteral("replace"),
                  QLatin1String(address) + QStringLiteral("/128"), QStringLiteral("dev"),
                  QStringLiteral("lo"), QStringLiteral("nodad")});
        QVERIFY(ip.waitForFinished());
        QVERIFY2(ip.exitCode() == 0, ip.readAllStandardError().constData());
    }
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    QVERIFY(nft.waitForStarted());
    nft.write(QStringLiteral("table inet loopback_faults {\n"
                             "  chain in { type filter hook input priority 0;\n"
                             "    ip daddr %1 icmp type echo-request drop\n"
                             "    ip6 daddr 2001:db8::2 icmpv6 type echo-request drop\n"
                             "    ip6 daddr 2001:db8::3 icmpv6 type echo-request reject with icmpv6 type "
                             "addr-unreachable\n"
                             "    ip6 daddr 2001:db8::4 icmpv6 type echo-request reject with icmpv6 type "
                             "port-unreachable\n"
                             "  }\n"
                             "}\n")
                  .arg(DroppedHost)
                  .toLatin1());
    nft.closeWriteChannel();
    QVERIFY(nft.waitForFinished());
    QVERIFY2(nft.exitCode() == 0, nft.readAllStandardError().constData());

    // Our own name sources: a hosts file, and a name server on loopback where nothing listens, so
    // that an unknown name fails at once and no query can leave the namespace.
    QVERIFY(files_.isValid());
    QVERIFY(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    const QString hosts = files_.filePath(QStringLiteral("hosts"));
    const QString resolv = files_.filePath(QStringLiteral("resolv.conf"));
    QVERIFY(writeFile(hosts, "127.0.0.1 localhost\n127.0.0.2 down.test\n"
                             "::1 ip6-localhost\n2001:db8::2 down6.test\n2001:db8::5 six.test\n"
                             "127.0.0.1 both.test\n2001:db8::5 both.test\n"));
    QVERIFY(writeFile(resolv, "nameserver 127.0.0.1\n"));
    for (auto [source, target] : {std::pair{hosts, "/etc/hosts"}, std::pair{resolv, "/etc/resolv.conf"}})
        QVERIFY2(mount(QFile::encodeName(source).constData(), target, nullptr, MS_BIND, nullptr) == 0,
                 std::strerror(errno));
}

void TestMonitorLoopback::verdictOnTheWire_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<bool>("hasRtt");
    QTest::addColumn<QString>("resolvedLine");
    QTest::newRow("loopback answers: ONLINE") << "127.0.0.1"
                                              << "ONLINE"
                                              << "0   [ ip success ]" << true << "(localhost)";
    QTest::newRow("dropped echo: OFFLINE after the timeout")
        << DroppedHost << "OFFLINE"
        << "11010   [ ip req timed out ]" << false << "(down.test)";
    QTest::newRow("name from the hosts file is echoed at its address")
        << "localhost"
        << "ONLINE"
        << "0   [ ip success ]" << true << "(127.0.0.1)";
    QTest::newRow("IPv6 loopback answers: ONLINE") << "::1"
                                                   << "ONLINE"
                                                   << "0   [ ip success ]" << true << "(ip6-localhost)";
    QTest::newRow("dropped IPv6 echo: OFFLINE after the timeout")
        << "2001:db8::2"
        << "OFFLINE"
        << "11010   [ ip req timed out ]" << false << "(down6.test)";
    QTest::newRow("IPv6 address unreachable: OFFLINE with its code")
        << "2001:db8::3"
        << "OFFLINE"
        << "11003   [ ip dest host unreachable ]" << true << "";
    QTest::newRow("IPv6 port unreachable: OFFLINE with its code")
        << "2001:db8::4"
        << "OFFLINE"
        << "11005   [ ip dest port unreachable ]" << true << "";
    QTest::newRow("name with an IPv6 address only is echoed there and shows it")
        << "six.test"
        << "ONLINE"
        << "0   [ ip success ]" << true << "(2001:db8::5)";
    QTest::newRow("name with both addresses goes IPv4") << "both.test"
                                                        << "ONLINE"
                                                        << "0   [ ip success ]" << true << "(127.0.0.1)";
    QTest::newRow("unknown name: NO DNS") << "nowhere.invalid"
                                          << "NO DNS"
                                          << "NO DNS ENTRY" << false << "";
}

void TestMonitorLoopback::verdictOnTheWire() {
    QFETCH(QString, host);
    QFETCH(QString, verdict);
    QFETCH(QString, statusLine);
    QFETCH(bool, hasRtt);
    QFETCH(QString, resolvedLine);
    FakeToolkit toolkit;
    monitor::Module1Network network;
    monitor::ProbeWorker worker(network);
    ui::Form1 form(toolkit, network, worker);
    form.setText(Control::Text1, host);
    form.Command1_Click();
    // The cycle waits on the window's worker thread; a dropped echo takes its whole timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!form.session().probeCycleRunning(), 15000);
    checkLines(form, verdict, statusLine, hasRtt);
    // The name of an address is looked up beside its echo and may come in after the verdict.
    QTRY_COMPARE_WITH_TIMEOUT(form.text(Control::Label10), resolvedLine, 5000);
    QVERIFY(toolkit.boxes.empty()); // the socket session started and ended cleanly
    QVERIFY(form.state().SessionActive);
}

void TestMonitorLoopback::verdictOnTheWindowThread_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<bool>("hasRtt");
    QTest::newRow("loopback answers: ONLINE") << "127.0.0.1"
                                              << "ONLINE"
                                              << "0   [ ip success ]" << true;
    QTest::newRow("dropped echo: OFFLINE after the timeout") << DroppedHost << "OFFLINE"
                                                             << "11010   [ ip req timed out ]" << false;
    // A ping socket hears of the error through its error queue alone, which wakes it with POLLERR.
    QTest::newRow("IPv6 address unreachable: OFFLINE with its code")
        << "2001:db8::3"
        << "OFFLINE"
        << "11003   [ ip dest host unreachable ]" << true;
    QTest::newRow("name from the hosts file is not looked up: NO DNS") << "localhost"
                                                                       << "NO DNS"
                                                                       << "NO DNS ENTRY" << false;
}

// Where no thread can be had for the probes: the same lines from the real echo awaited through the
// window's event loop, and no name for an address.
void TestMonitorLoopback::verdictOnTheWindowThread() {
    QFETCH(QString, host);
    QFETCH(QString, verdict);
    QFETCH(QString, statusLine);
    QFETCH(bool, hasRtt);
    FakeToolkit toolkit;
    monitor::Module1Network network;
    monitor::WindowThreadProbes probes;
    ui::Form1 form(toolkit, network, probes);
    form.setText(Control::Text1, host);
    form.Command1_Click();
    QVERIFY(form.session().probeCycleRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!form.session().probeCycleRunning(), 15000);
    checkLines(form, verdict, statusLine, hasRtt);
    QCOMPARE(form.text(Control::Label10), QString());
    QVERIFY(toolkit.boxes.empty());
}

QTEST_MAIN(TestMonitorLoopback)
#include "tst_monitor_loopback.moc"
