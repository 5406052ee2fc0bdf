// SPDX-License-Identifier: GPL-3.0-or-later
// The network module's parts that need no network: status texts, the early returns of PingHost,
// the socket session, the reply record's buffer form and the locale conversions.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <net/if.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/echo_record.h"
#include "fakes/locale_scope.h"
#include "net/Module1.h"
#include "net/ipv6.h"
#include "net/locale_text.h"
#include "net/message_box.h"
#include "platform/winsock.h"

namespace {

// Stands in for real message boxes, so a test can assert on the warnings of SocketsCleanup without
// a display. Calls are appended in order and nothing is shown; an empty list therefore means that
// no warning was raised. The tests make an instance of their own, so their counts start at zero.
class RecordingBoxes : public net::MessageBoxes {
public:
    // The members keep the parameter order of MessageBox, because the braces in the append below
    // fill them by position.
    struct Shown {
        QString text;
        net::MessageIcon icon;
        QString title;
    };
    QList<Shown> shown;

    void MessageBox(const QString& text, net::MessageIcon icon, const QString& title) override {
        shown.append({text, icon, title});
    }
};

// A record as the probe cycle hands it in, with values that a stray write would change.
Module1::EchoReply presetRecord() {
    Module1::EchoReply reply;
    // This differs from both results the callers expect, -1 for a refused text and 0 for an
    // answered echo, so writing either one into the record would show.
    reply.Status = 4242;
    // The mapped-address test later requires a time below this value, which holds only if the echo
    // stored one.
    reply.RoundTripTime = Module1::NoReplyRtt;
    // A payload starting with Echo cannot pass by accident when the area begins with k. Writing to
    // index 0 relies on a new record having a data area that is not empty.
    reply.DataArea[0] = u'k';
    return reply;
}

// Brings lo of this process's network namespace up or down.
bool setLoopbackUp(bool up) {
    // The socket is only a handle for the interface ioctls; nothing is bound or sent. It belongs
    // to the network namespace the process is in when it is opened, so the change reaches that
    // namespace's lo and no other.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Zeroing the request first guarantees a terminated name, since the copy below stops at
    // IFNAMSIZ - 1 bytes.
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first because SIOCSIFFLAGS takes the whole flag word; setting
    // IFF_UP alone would ask for the other flags to be cleared.
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        // Reusing done makes the result cover both steps: true means that the flags were read and
        // also written back.
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

// Qt Test runs initTestCase first, then the other slots in declaration order; a slot ending in
// _data fills the table for the test of the same name and is not a test itself. The tests share
// process-wide state: the network namespace, the count behind WSAStartCount, the locale and the
// two flags that initTestCase sets. A test that leaves one of these changed can affect those after
// it.
class NetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void statusText_data();
    void statusText();

    void pingHostRefusesTextsThatAreNoAddress_data();
    void pingHostRefusesTextsThatAreNoAddress();
    void ipv6Literal_data();
    void ipv6Literal();
    void pingHostSendsTheMappedFormAsIpv4();

    void startupAndCleanupPairsLeaveTheCountAsFound_data();
    void startupAndCleanupPairsLeaveTheCountAsFound();
    void cleanupWithoutStartupWarns();
    void failedStartupOpensNoSession();
    void failedCleanupWarnsAndKeepsTheSession();
    void startupAcceptsVersionsOneZeroToTwoTwo_data();
    void startupAcceptsVersionsOneZeroToTwoTwo();

    void dataAreaKeepsItsWidth_data();
    void dataAreaKeepsItsWidth();

    void toLocaleEncoding_data();
    void toLocaleEncoding();
    void fromLocaleEncoding_data();
    void fromLocaleEncoding();

private:
    // The column name must stay "locale", because the tests fetch it by that name through QFETCH.
    void addLocaleColumn();
    // Returns false when the row's locale cannot be used here; the caller then skips the row
    // instead of failing it.
    bool enterLocale(std::optional<LocaleScope>& scope, const QByteArray& locale);

    // Holds the compiled Latin-1 locale and is deleted with the test object, so it outlives the
    // LocaleScope objects, which are local to the test functions.
    QTemporaryDir localeDir_;
    // Stays false if localedef is missing, fails or takes too long; the Latin-1 rows are then
    // skipped.
    bool latin1Available_ = false;
    // Stays false if the process may not create a namespace; the tests that call PingHost are then
    // skipped, so no echo can reach a real network.
    bool networkFenced_ = false;
};

// Neither a refused namespace nor a failed localedef fails the run; each only clears a flag that
// the tests consult. An unusable temporary directory does fail here, and Qt Test then runs none of
// the tests.
void NetTest::initTestCase() {
    // Every PingHost below should return before anything is opened. Should one not, its packet
    // must stay inside an empty network namespace of our own rather than leave this machine.
    networkFenced_ = unshare(CLONE_NEWNET) == 0;

    // No Latin-1 locale ships compiled here; build one of our own so that a single-byte
    // encoding other than ASCII is covered too.
    QVERIFY(localeDir_.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                     QStringLiteral("ISO-8859-1"), localeDir_.filePath(QStringLiteral("en_US.ISO-8859-1"))});
    // The order matters: waitForFinished is false when the program could not start or ran past 60
    // seconds, and an exit code means something only after a normal exit. Any nonzero code counts
    // as no locale.
    latin1Available_ = localedef.waitForFinished(60000) && localedef.exitStatus() == QProcess::NormalExit &&
                       localedef.exitCode() == 0;
}

void NetTest::addLocaleColumn() {
    QTest::addColumn<QByteArray>("locale");
}

// The scope is built inside the caller's optional, so the locale lasts until the test function
// returns instead of ending with this helper.
bool NetTest::enterLocale(std::optional<LocaleScope>& scope, const QByteArray& locale) {
    if (locale == "en_US.ISO-8859-1") {
        // Returning before emplace leaves the optional empty, so the process locale has not been
        // touched when the caller skips.
        if (!latin1Available_)
            return false;
        scope.emplace(locale.constData(), localeDir_.path().toLocal8Bit());
    } else {
        scope.emplace(locale.constData());
    }
    // Construction alone does not show that the locale was entered, so the scope itself is asked.
    return scope->active();
}

// The rows sit on both sides of the edges of the known codes, for example 11000 and 11001, 11023
// and 11024, or 11049, 11050 and 11051, so a range that is one too wide or too narrow fails. The
// whole string is compared, including the three blanks after the number and the double blank in
// the unknown text.
void NetTest::statusText_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    QTest::newRow("-1, the address that did not parse") << -1 << "-1   [ inet_addr: bad IP format ]";
    QTest::newRow("0, success") << 0 << "0   [ ip success ]";
    QTest::newRow("1, between success and the timeout, is unknown") << 1 << "1   [ unknown  msg returned ]";
    QTest::newRow("3000, the ping timeout") << 3000 << "3000   [ ping timeout ]";
    QTest::newRow("11000, just below the platform codes, is unknown")
        << 11000 << "11000   [ unknown  msg returned ]";
    QTest::newRow("11001, first of the platform codes") << 11001 << "11001   [ ip buf too_small ]";
    QTest::newRow("11010, the request timed out") << 11010 << "11010   [ ip req timed out ]";
    QTest::newRow("11013, ttl expired in transit") << 11013 << "11013   [ ip ttl expired transit ]";
    QTest::newRow("11023, last of the run from 11001") << 11023 << "11023   [ ip addr added ]";
    QTest::newRow("11024, just past that run, is unknown") << 11024 << "11024   [ unknown  msg returned ]";
    QTest::newRow("11049, just below general failure, is unknown")
        << 11049 << "11049   [ unknown  msg returned ]";
    QTest::newRow("11050, general failure") << 11050 << "11050   [ ip general failure ]";
    QTest::newRow("11051, just above general failure, is unknown")
        << 11051 << "11051   [ unknown  msg returned ]";
    QTest::newRow("11254, just below pending, is unknown") << 11254 << "11254   [ unknown  msg returned ]";
    QTest::newRow("11255, pending") << 11255 << "11255   [ ip pending ]";
    QTest::newRow("11256, above the last code, is unknown") << 11256 << "11256   [ unknown  msg returned ]";
    QTest::newRow("-2, below the parse failure, is unknown") << -2 << "-2   [ unknown  msg returned ]";
    // The lowest int has no positive counterpart, so formatting by negating the number first would
    // overflow on this row.
    QTest::newRow("lowest 32-bit code keeps sign and every digit")
        << std::numeric_limits<int>::min() << "-2147483648   [ unknown  msg returned ]";
}

void NetTest::statusText() {
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE(Module1::StatusText(code), expected);
}

void NetTest::pingHostRefusesTextsThatAreNoAddress_data() {
    QTest::addColumn<QString>("host");

    QTest::newRow("a host name") << "localhost";
    // inet_addr returns 0xFFFFFFFF both for text it cannot parse and for this valid broadcast
    // address, so a result of that kind cannot tell the two apart.
    QTest::newRow("255.255.255.255 parses to the same all-ones value") << "255.255.255.255";
    QTest::newRow("empty text") << "";
    QTest::newRow("a number above 255") << "256.1.1.1";
    QTest::newRow("a letter among the numbers") << "10.0.x.1";
    QTest::newRow("leading blank") << " 10.0.0.1";
    QTest::newRow("IPv6 address with a zone that names no interface") << "fe80::1%nosuch0";
    // A numeric zone is an interface index, and the fresh namespace holds only lo, so 99 matches
    // nothing.
    QTest::newRow("IPv6 address with a zone number that names no interface") << "fe80::1%99";
    QTest::newRow("IPv6 zone with a colon, which Linux reads as an alias") << "::1%lo:80";
    QTest::newRow("IPv6 zone with a colon inside brackets") << "[fe80::1%lo:x]";
    QTest::newRow("the unspecified IPv6 address") << "::";
    QTest::newRow("the unspecified IPv6 address in brackets") << "[::]";
    // The fe80 range exists on each link separately, so without a zone the address does not say
    // which interface to use.
    QTest::newRow("link-local IPv6 address without its zone") << "fe80::1";
    QTest::newRow("link-local multicast group without its zone") << "ff02::1";
    // The e in ff0e marks global scope, yet a zone is still demanded: being multicast is enough
    // for a refusal.
    QTest::newRow("global multicast group without its zone") << "ff0e::1";
    // Unwrapped, this is the same all-ones IPv4 value as in the row above, so the mapped notation
    // must not get round that refusal.
    QTest::newRow("IPv4-mapped all-ones address, as 255.255.255.255") << "::ffff:255.255.255.255";
    QTest::newRow("IPv6 address with its bracket not closed") << "[::1";
    QTest::newRow("IPv6 address with a port") << "[::1]:7";
    // Each double colon stands for a run of zero groups of unstated length, so two of them leave
    // the address ambiguous.
    QTest::newRow("IPv6 address with two double colons") << "2001:db8::1::2";
    QTest::newRow("IPv6 address with a blank behind it") << "::1 ";
}

// The rows tell three outcomes apart: no IPv6 literal at all, a literal that yields an address,
// and a literal whose zone cannot be resolved. In the last case literal is true while address is
// empty, so the text still counts as an address rather than as a host name.
void NetTest::ipv6Literal_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("literal");    // goes the address path as an IPv6 address
    QTest::addColumn<QString>("address"); // empty: ParseIpv6Literal reads no address
    QTest::addColumn<uint>("scope");

    // initTestCase left this process in a network namespace of its own, where lo is the only interface.
    const uint lo = if_nametoindex("lo");
    // The host is a QString because one row is built from the index of lo and another contains a
    // NUL, at which a C string would end. The zone 4294967296 is 2 to the power of 32; cut down to
    // 32 bits it would become 0, which reads as no zone, so it has to be rejected instead of
    // wrapped.
    const struct {
        const char* name;
        QString host;
        bool literal;
        const char* address;
        uint scope;
    } rows[] = {
        {"loopback", "::1", true, "::1", 0},
        {"documentation address", "2001:db8::1", true, "2001:db8::1", 0},
        {"full form", "2001:0DB8:0000:0000:0000:0000:0000:0001", true, "2001:db8::1", 0},
        {"in brackets", "[::1]", true, "::1", 0},
        {"link-local with an interface name as zone", "fe80::1%lo", true, "fe80::1", lo},
        {"link-local with an interface number as zone", "fe80::1%" + QString::number(lo), true, "fe80::1",
         lo},
        {"zone inside the brackets", "[fe80::1%lo]", true, "fe80::1", lo},
        {"zone with the dot, dash and underscore of interface names, naming none", "fe80::1%a.b-c_d", true,
         "", 0},
        {"IPv4-mapped form", "::ffff:127.0.0.1", true, "::ffff:127.0.0.1", 0},
        {"the unspecified address is read; the echo refuses it", "::", true, "::", 0},
        {"dotted IPv4 address is no IPv6 address", "127.0.0.1", false, "", 0},
        {"1.2.3.4.5 stays an IPv4 matter", "1.2.3.4.5", false, "", 0},
        {"host name", "localhost", false, "", 0},
        {"empty text", "", false, "", 0},
        {"empty brackets", "[]", false, "", 0},
        {"closing bracket alone", "::1]", false, "", 0},
        {"leading blank", " ::1", false, "", 0},
        {"group of five digits", "12345::1", false, "", 0},
        {"letter that is no hex digit", "::g", false, "", 0},
        {"NUL behind the address", QStringLiteral("::1") + QChar(0) + QStringLiteral("x"), false, "", 0},
        // An address with a zone that is no interface here is still written as an address.
        {"empty zone", "fe80::1%", true, "", 0},
        {"zone that names no interface", "fe80::1%nosuch0", true, "", 0},
        {"zone number that names no interface", "fe80::1%99", true, "", 0},
        {"zone number beyond 32 bits", "fe80::1%4294967296", true, "", 0},
        {"two zones", "fe80::1%lo%lo", true, "", 0},
        {"zone with a colon, an alias of lo to Linux", "::1%lo:80", true, "", 0},
        {"zone with a colon inside brackets", "[fe80::1%lo:x]", true, "", 0},
        {"zone with a blank", "fe80::1%l o", true, "", 0},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.host << row.literal << QString::fromLatin1(row.address) << row.scope;
}

void NetTest::ipv6Literal() {
    QFETCH(QString, host);
    QFETCH(bool, literal);
    QFETCH(QString, address);
    QFETCH(uint, scope);

    const auto parsed = net::ParseIpv6Literal(host);
    // Checked before the branch below, so the literal verdict is tested also for rows that yield
    // no address.
    QCOMPARE(net::IsIpv6Literal(host), literal);
    // An empty expected address means that parsing must give nothing; returning here keeps the
    // later lines from reading an empty optional.
    if (address.isEmpty()) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    char text[INET6_ADDRSTRLEN] = {};
    // Comparing the text from inet_ntop makes notation irrelevant: the full form
    // 2001:0DB8:0000:...:0001 comes back as 2001:db8::1.
    QVERIFY(inet_ntop(AF_INET6, &parsed->sin6_addr, text, sizeof text));
    QCOMPARE(QString::fromLatin1(text), address);
    QCOMPARE(parsed->sin6_family, sa_family_t{AF_INET6});
    QCOMPARE(parsed->sin6_port, in_port_t{0});
    // The scope is 0 without a zone and the index of lo with one, whether the zone was given as a
    // name or as a number.
    QCOMPARE(uint(parsed->sin6_scope_id), scope);
}

void NetTest::pingHostRefusesTextsThatAreNoAddress() {
    QFETCH(QString, host);
    // Without the namespace, a text wrongly accepted as an address could send a real packet, so
    // the row is skipped before PingHost is called.
    if (!networkFenced_)
        QSKIP("cannot make a network namespace to hold a stray echo (needs CAP_SYS_ADMIN)");
    const Module1::EchoReply before = presetRecord();
    Module1::EchoReply reply = before;

    // The -1 here is the code that StatusText renders as a bad IP format.
    QCOMPARE(Module1::PingHost(host, QStringLiteral("Echo"), reply), -1);
    QVERIFY2(sameRecord(reply, before), "the record changed on the early return");
    // The typed result says the same: nothing was sent, so no family, time or responder.
    const Module1::EchoResult echo = Module1::Echo(host, QStringLiteral("Echo"));
    QCOMPARE(echo.status, -1);
    QVERIFY(!echo.family);
    QVERIFY(!echo.echoReply && !echo.roundTripMicros && echo.responder.isEmpty());
}

// With lo up in the namespace of initTestCase for this test alone: ::ffff:127.0.0.1 is the IPv4 host,
// so the echo is an IPv4 one and the record names the sender as an IPv4 echo does; an IPv6 echo would
// leave Address as it was.
void NetTest::pingHostSendsTheMappedFormAsIpv4() {
    if (!networkFenced_)
        QSKIP("cannot make a network namespace to send the echo in (needs CAP_SYS_ADMIN)");
    QVERIFY(setLoopbackUp(true));
    const Module1::EchoResult echo =
        Module1::Echo(QStringLiteral("::ffff:127.0.0.1"), QStringLiteral("Echo"));
    Module1::EchoReply reply = presetRecord();
    const std::int32_t status =
        Module1::PingHost(QStringLiteral("::ffff:127.0.0.1"), QStringLiteral("Echo"), reply);
    // Both echoes are done, and lo goes down before their results are compared: a failing QCOMPARE
    // returns from the function at once and would leave lo up for later tests.
    QVERIFY(setLoopbackUp(false));

    QCOMPARE(echo.status, 0);
    QVERIFY(echo.echoReply);
    // QCOMPARE wants the same type on both sides, hence the optional around the expected family.
    QCOMPARE(echo.family, std::optional(Module1::Family::Ipv4));
    QCOMPARE(echo.responder, QStringLiteral("127.0.0.1"));
    QVERIFY(echo.roundTripMicros);
    QCOMPARE(status, 0);
    // The record keeps the address in network byte order, while INADDR_LOOPBACK is the host-order
    // number 0x7F000001.
    QCOMPARE(reply.Address, htonl(INADDR_LOOPBACK));
    QVERIFY(reply.RoundTripTime >= 0 && reply.RoundTripTime < Module1::NoReplyRtt);
    // Only the start is compared, because the data area has a fixed width and continues after the
    // payload.
    QVERIFY(reply.DataArea.startsWith(QStringLiteral("Echo")));
}

void NetTest::startupAndCleanupPairsLeaveTheCountAsFound_data() {
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("sessionsPerCycle");

    QTest::newRow("one probe cycle") << 1 << 1;
    QTest::newRow("twenty probe cycles in a row") << 20 << 1;
    QTest::newRow("two sessions open at once") << 1 << 2;
}

void NetTest::startupAndCleanupPairsLeaveTheCountAsFound() {
    QFETCH(int, cycles);
    QFETCH(int, sessionsPerCycle);
    RecordingBoxes boxes;
    // Counts are checked relative to this starting value, so the test does not depend on sessions
    // that others left open.
    const int countBefore = platform::WSAStartCount();

    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int i = 0; i < sessionsPerCycle; ++i)
            QVERIFY(Module1::SocketsStartup());
        // With two sessions per cycle, a starting count of n must read n + 2 here and n again
        // after the cleanups; a startup that merely set an open flag would fail that row.
        QCOMPARE(platform::WSAStartCount(), countBefore + sessionsPerCycle);
        for (int i = 0; i < sessionsPerCycle; ++i)
            Module1::SocketsCleanup(boxes);
        QCOMPARE(platform::WSAStartCount(), countBefore);
    }
    QCOMPARE(boxes.shown.size(), 0);
}

void NetTest::cleanupWithoutStartupWarns() {
    // Closes whatever is still open, since the warning is expected only when no session exists.
    // Unlike the other session tests, this one ends at zero and not at the count it found.
    while (platform::WSAStartCount() > 0)
        platform::WSACleanup();
    RecordingBoxes boxes;

    Module1::SocketsCleanup(boxes);

    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, QStringLiteral("Windows Sockets error occurred in Cleanup."));
    QCOMPARE(boxes.shown[0].icon, net::MessageIcon::Warning);
    QVERIFY2(boxes.shown[0].title.isEmpty(), "the warning must carry the application's title, not its own");
    // The failed cleanup must not push the count below zero, or the next startup would be
    // cancelled out.
    QCOMPARE(platform::WSAStartCount(), 0);
}

void NetTest::failedStartupOpensNoSession() {
    const int countBefore = platform::WSAStartCount();

    // Arms a failure that the next startup uses up, so it must come directly before the call meant
    // to fail.
    platform::testing::FailNextWSAStartup();
    QVERIFY(!Module1::SocketsStartup());
    QCOMPARE(platform::WSAStartCount(), countBefore);

    // The failure is for one call only; the next probe cycle starts normally.
    QVERIFY(Module1::SocketsStartup());
    // Exactly one more than at the start: the failed attempt added nothing and the second one
    // added one. The cleanup below then gives that session back.
    QCOMPARE(platform::WSAStartCount(), countBefore + 1);
    RecordingBoxes boxes;
    Module1::SocketsCleanup(boxes);
    QCOMPARE(boxes.shown.size(), 0);
}

void NetTest::failedCleanupWarnsAndKeepsTheSession() {
    const int countBefore = platform::WSAStartCount();
    RecordingBoxes boxes;
    QVERIFY(Module1::SocketsStartup());

    // Armed after the startup, so that a session really is open when its cleanup fails.
    platform::testing::FailNextWSACleanup();
    Module1::SocketsCleanup(boxes);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].icon, net::MessageIcon::Warning);
    // The session still counts as open after the failure, which is what allows the second cleanup
    // below to close it.
    QCOMPARE(platform::WSAStartCount(), countBefore + 1);

    Module1::SocketsCleanup(boxes);
    // Still one box, the one from the failed attempt: the successful cleanup adds no warning.
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(platform::WSAStartCount(), countBefore);
}

void NetTest::startupAcceptsVersionsOneZeroToTwoTwo_data() {
    QTest::addColumn<quint16>("version"); // major in the low byte, minor in the high byte
    QTest::addColumn<bool>("accepted");

    QTest::newRow("1.0, the lowest") << quint16(0x0001) << true;
    QTest::newRow("1.1, the program's own") << quint16(0x0101) << true;
    QTest::newRow("2.2, the highest") << quint16(0x0202) << true;
    // Read as a plain number, 0x0301 is larger than 0x0202 and would be refused; compared by major
    // number first, 1.3 lies below 2.2 and is accepted.
    QTest::newRow("1.3 has its minor number in the high byte") << quint16(0x0301) << true;
    // The reverse trap: 0x0103 is smaller than 0x0202 as a plain number, but its low byte makes it
    // major version 3.
    QTest::newRow("3.1 has its major number in the low byte") << quint16(0x0103) << false;
    QTest::newRow("2.3, just above the highest") << quint16(0x0302) << false;
    QTest::newRow("0.9, below the lowest") << quint16(0x0900) << false;
    QTest::newRow("0.0") << quint16(0x0000) << false;
}

void NetTest::startupAcceptsVersionsOneZeroToTwoTwo() {
    QFETCH(quint16, version);
    QFETCH(bool, accepted);
    const int countBefore = platform::WSAStartCount();
    platform::WSADATA data;
    // A marker that no row requests, so the checks below can tell a field that was written from
    // one left alone.
    data.wVersion = 0xBEEF;
    data.wHighVersion = 0xBEEF;

    const int result = platform::WSAStartup(version, &data);

    if (accepted) {
        QCOMPARE(result, 0);
        QCOMPARE(platform::WSAStartCount(), countBefore + 1);
        QCOMPARE(data.wVersion, version);
        // The highest supported version is reported as 2.2 whatever was asked for, while wVersion
        // repeats the request.
        QCOMPARE(data.wHighVersion, quint16(0x0202));
        QCOMPARE(platform::WSACleanup(), 0);
    } else {
        QVERIFY(result != 0);
        QCOMPARE(platform::WSAStartCount(), countBefore);
        // A refused request must leave wVersion untouched; wHighVersion is not checked in this
        // case.
        QCOMPARE(data.wVersion, quint16(0xBEEF));
    }
    QCOMPARE(platform::WSAStartCount(), countBefore);
}

void NetTest::dataAreaKeepsItsWidth_data() {
    addLocaleColumn();
    QTest::addColumn<QByteArray>("replyData");
    QTest::addColumn<QString>("expectedStart");

    QTest::newRow("ASCII payload in the C locale") << QByteArray("C") << QByteArray("Echo") << "Echo";
    // The hex escape ends at o, which is no hex digit, so the data is two bytes, of which the
    // first is replaced by U+FFFD and the second kept.
    QTest::newRow("byte without a character in ASCII") << QByteArray("C") << QByteArray("\xE9o") << "\uFFFDo";
    QTest::newRow("sequence cut off in UTF-8") << QByteArray("C.UTF-8") << QByteArray("\xC3") << "\uFFFD";
    QTest::newRow("two bytes making one character in UTF-8")
        << QByteArray("C.UTF-8") << QByteArray("\xC3\xA9!") << "\u00E9!";
    QTest::newRow("one byte one character in Latin-1")
        << QByteArray("en_US.ISO-8859-1") << QByteArray("\xE9!") << "\u00E9!";
    // The boundary case: no padding is left, so the count of NUL characters expected by the test
    // is zero.
    QTest::newRow("data area filled to the last byte")
        << QByteArray("C") << QByteArray(Module1::DataAreaLength, 'x')
        << QString(Module1::DataAreaLength, u'x');
}

void NetTest::dataAreaKeepsItsWidth() {
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, replyData);
    QFETCH(QString, expectedStart);
    std::optional<LocaleScope> scope;
    if (!enterLocale(scope, locale))
        QSKIP("this locale is not available here (Latin-1 is built with localedef from the locales sources)");

    QByteArray area = replyData;
    // Pads the payload with NUL bytes to the full area, so that short replies reach the conversion
    // at full length.
    area.resize(Module1::DataAreaLength, '\0');
    Module1::EchoReply reply;
    reply.DataArea = net::fromLocaleFixedWidth(area, Module1::DataAreaLength);

    QCOMPARE(reply.DataArea.size(), Module1::DataAreaLength);
    QCOMPARE(reply.DataArea.left(expectedStart.size()), expectedStart);
    // The width is counted in characters, not bytes. In UTF-8 the three bytes C3 A9 21 become two
    // characters, so the result needs one NUL more than the byte area had to keep its length.
    QCOMPARE(reply.DataArea.mid(expectedStart.size()).count(QChar(0)),
             Module1::DataAreaLength - expectedStart.size());
}

void NetTest::toLocaleEncoding_data() {
    addLocaleColumn();
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("convertible");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ASCII name in the C locale")
        << QByteArray("C") << "host.test" << true << QByteArray("host.test");
    QTest::newRow("accented letter has no form in ASCII")
        << QByteArray("C") << "h\u00F4te" << false << QByteArray();
    QTest::newRow("accented letter as two bytes in UTF-8")
        << QByteArray("C.UTF-8") << "h\u00F4te" << true << QByteArray("h\xC3\xB4te");
    QTest::newRow("accented letter as one byte in Latin-1")
        << QByteArray("en_US.ISO-8859-1") << "h\u00F4te" << true << QByteArray("h\xF4te");
    QTest::newRow("euro sign has no form in Latin-1")
        << QByteArray("en_US.ISO-8859-1") << "\u20AC1" << false << QByteArray();
    // U+D800 is half of a UTF-16 pair and encodes nothing alone, so even an encoding that covers
    // all of Unicode must refuse it.
    QTest::newRow("lone surrogate is no character, even for UTF-8")
        << QByteArray("C.UTF-8") << QString(QChar(0xD800)) + u'x' << false << QByteArray();
}

void NetTest::toLocaleEncoding() {
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    QFETCH(bool, convertible);
    QFETCH(QByteArray, expected);
    std::optional<LocaleScope> scope;
    if (!enterLocale(scope, locale))
        QSKIP("this locale is not available here (Latin-1 is built with localedef from the locales sources)");

    const auto bytes = net::toLocaleEncoding(text);
    // A mismatch ends the test here, so the dereference below is reached only when a value is
    // present.
    QCOMPARE(bytes.has_value(), convertible);
    if (convertible)
        QCOMPARE(*bytes, expected);
    // A text that cannot be converted is no C string either; one that can is, when free of NUL.
    QCOMPARE(net::toLocaleCString(text).has_value(), convertible);
    // Holds for all rows: convertible text is refused for the embedded NUL, at which a C string
    // would end early, and the rest is refused by the conversion already.
    QVERIFY(!net::toLocaleCString(text + QChar(0) + u'x').has_value());
}

// The bytes of h F4 t e appear under three locales and are accepted only in Latin-1. ASCII has no
// F4, and in UTF-8 it opens a four-byte sequence that t cannot continue. Where
// fromLocaleFixedWidth substitutes U+FFFD, this conversion gives no text at all.
void NetTest::fromLocaleEncoding_data() {
    addLocaleColumn();
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("convertible");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ASCII in the C locale") << QByteArray("C") << QByteArray("gw.test") << true << "gw.test";
    QTest::newRow("high byte is no ASCII") << QByteArray("C") << QByteArray("h\xF4te") << false << QString();
    QTest::newRow("UTF-8 sequence") << QByteArray("C.UTF-8") << QByteArray("h\xC3\xB4te") << true
                                    << "h\u00F4te";
    QTest::newRow("broken UTF-8") << QByteArray("C.UTF-8") << QByteArray("h\xF4te") << false << QString();
    QTest::newRow("Latin-1 byte") << QByteArray("en_US.ISO-8859-1") << QByteArray("h\xF4te") << true
                                  << "h\u00F4te";
}

void NetTest::fromLocaleEncoding() {
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, convertible);
    QFETCH(QString, expected);
    std::optional<LocaleScope> scope;
    if (!enterLocale(scope, locale))
        QSKIP("this locale is not available here (Latin-1 is built with localedef from the locales sources)");

    const auto text = net::fromLocaleEncoding(bytes);
    // As in the opposite direction, this check guards the dereference that follows.
    QCOMPARE(text.has_value(), convertible);
    if (convertible)
        QCOMPARE(*text, expected);
}

// The guiless main creates a core application without a window system, so the test also runs where
// there is no display.
QTEST_GUILESS_MAIN(NetTest)
#include "tst_net.moc"
