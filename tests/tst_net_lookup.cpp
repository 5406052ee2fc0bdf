// Lookups and echoes against this test's own hosts file, resolver configuration and loopback,
// inside the private network and mount namespace that the test runner made for it.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <thread>
#include <vector>

#include "fakes/echo_record.h"
#include "fakes/locale_scope.h"
#include "net/Module1.h"
#include "net/bounded_lookup.h"
#include "net/resolver_bound.h"

namespace {

// Room for the work around the resolver's waits on a busy machine.
constexpr qint64 BoundSlackMs = 250;
// What "instant" means for an answer from the hosts file.
constexpr qint64 HostsFileMs = 500;
// Kills the test instead of letting a lookup hang it until the CTest timeout.
constexpr unsigned WatchdogSeconds = 20;

bool onlyLoopback() {
    struct if_nameindex* interfaces = if_nameindex();
    if (interfaces == nullptr)
        return false;
    bool onlyLo = true;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i)
        onlyLo = onlyLo && std::strcmp(i->if_name, "lo") == 0;
    if_freenameindex(interfaces);
    return onlyLo;
}

// Rewrites the file in place: a bind mount keeps pointing at the inode, so no rename.
bool overwrite(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// A name of exactly length characters, in labels DNS would accept, ending in ".test".
QString nameOfLength(int length) {
    QString name;
    const int body = length - 5;
    for (int i = 0; i < body; ++i)
        name += i % 50 == 49 ? QChar(u'.') : QChar(u'a' + i % 26);
    if (name.endsWith(u'.'))
        name.back() = u'z';
    return name + QStringLiteral(".test");
}

QString withNul(const QString& before, const QString& after) {
    return before + QChar(0) + after;
}

// The hosts file every test starts from.
QByteArray hostsFile() {
    QByteArray hosts = "127.0.0.1 localhost\n"
                       // 10.1.2.3 is unreachable in the namespace, so RFC 6724 sorting would put
                       // 127.0.0.5 first; the file lists 10.1.2.3 first.
                       "10.1.2.3 multi.test\n"
                       "127.0.0.5 multi.test\n"
                       "192.168.0.1 router.test\n"
                       "10.9.8.7 named.test alias.test\n"
                       "255.255.255.255 all-ones.test\n"
                       // The same host name in UTF-8, and the two forms a careless conversion
                       // could make of it in ASCII.
                       "10.0.0.77 h\xC3\xB4te.test\n"
                       "10.0.0.78 h?te.test\n"
                       "10.0.0.79 hte.test\n"
                       // Names with IPv6 addresses only, one of them written out in full; a name
                       // with both; two IPv6 addresses for one name, the file's first one not the
                       // first that RFC 6724 sorting would choose (fe80::1 on lo is reachable).
                       "2001:db8::5 six.test\n"
                       "2001:0db8:0000:0000:0000:0000:00ab:0000 long-six.test\n"
                       "127.0.0.9 both.test\n"
                       "2001:db8::9 both.test\n"
                       "fe80::1 link.test\n"
                       "2001:db8::e six-multi.test\n"
                       "fe80::1 six-multi.test\n";
    for (const int length : {64, 200, 253, 254})
        hosts += "10.0." + QByteArray::number(length % 256) + ".1 " + nameOfLength(length).toLatin1() + "\n";
    hosts += "10.9.8.1 " + nameOfLength(255).toLatin1() + "\n";
    hosts += "10.9.8.2 " + nameOfLength(256).toLatin1() + "\n";
    return hosts;
}

// Nothing listens on 127.0.0.1:53, so a query is refused at once and a name that the hosts
// file lacks is simply not found.
const QByteArray RefusingResolvConf = "nameserver 127.0.0.1\n";

// The test's name servers close the connections they took, so the port they listen on is left
// with connections in TIME_WAIT; the next test's server must be able to listen there at once.
int nameServerTcpSocket(int flags) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    const int on = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

// A name server that takes every query and never answers: datagrams just queue on its socket,
// and TCP connections complete in the backlog but are never accepted.
class SilentNameServer {
public:
    explicit SilentNameServer(const char* address) : address_(address) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        inet_pton(AF_INET, address, &where.sin_addr);
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Non-blocking, so that counting the connections waiting in its backlog never waits.
        tcp_ = nameServerTcpSocket(SOCK_NONBLOCK);
        const auto* sa = reinterpret_cast<const sockaddr*>(&where);
        ok_ = udp_ >= 0 && tcp_ >= 0 && bind(udp_, sa, sizeof where) == 0 &&
              bind(tcp_, sa, sizeof where) == 0 && listen(tcp_, 16) == 0;
    }
    ~SilentNameServer() {
        if (udp_ >= 0)
            close(udp_);
        if (tcp_ >= 0)
            close(tcp_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ok() const { return ok_; }
    QByteArray resolvConfLine() const { return QByteArray("nameserver ") + address_ + "\n"; }

    // Datagrams queued, and TCP connections made (each carries its query).
    int queriesReceived() const {
        int count = 0;
        char datagram[1500];
        while (recv(udp_, datagram, sizeof datagram, MSG_DONTWAIT) >= 0)
            ++count;
        for (int connection;
             (connection = accept4(tcp_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            close(connection);
            ++count;
        }
        return count;
    }

private:
    const char* address_;
    int udp_ = -1;
    int tcp_ = -1;
    bool ok_ = false;
};

// A name server that answers every query over UDP at once, with the truncation bit set and no
// answer, so that the resolver asks again over TCP; there it takes the connection and never
// answers.
class TruncatingNameServer {
public:
    explicit TruncatingNameServer(const char* address) : address_(address) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        inet_pton(AF_INET, address, &where.sin_addr);
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tcp_ = nameServerTcpSocket(0);
        const auto* sa = reinterpret_cast<const sockaddr*>(&where);
        ok_ = udp_ >= 0 && tcp_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0 && bind(udp_, sa, sizeof where) == 0 &&
              bind(tcp_, sa, sizeof where) == 0 && listen(tcp_, 64) == 0;
        if (ok_)
            serving_ = std::thread([this] { serve(); });
    }
    ~TruncatingNameServer() {
        if (serving_.joinable()) {
            const char one = 1;
            (void)write(stop_[1], &one, 1);
            serving_.join();
        }
        for (int fd : held_)
            close(fd);
        for (int fd : {udp_, tcp_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    TruncatingNameServer(const TruncatingNameServer&) = delete;
    TruncatingNameServer& operator=(const TruncatingNameServer&) = delete;

    bool ok() const { return ok_; }
    QByteArray resolvConfLine() const { return QByteArray("nameserver ") + address_ + "\n"; }
    int truncatedAnswers() const { return truncated_; }
    int stalledConnections() const { return stalled_; }

private:
    void serve() {
        for (;;) {
            std::vector<pollfd> polls = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            for (int fd : held_)
                polls.push_back({fd, POLLIN, 0});
            if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR)
                return;
            if (polls[2].revents != 0)
                return;
            if (polls[0].revents & POLLIN)
                answerTruncated();
            if (polls[1].revents & POLLIN) {
                const int connection = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection >= 0) {
                    held_.push_back(connection);
                    ++stalled_;
                }
            }
            // Queries that come over TCP are read and never answered; a connection is closed only
            // once its client has given up on it, so that it counts against the client alone.
            for (std::size_t i = 3; i < polls.size(); ++i) {
                if (polls[i].revents == 0)
                    continue;
                char discard[512];
                if (read(polls[i].fd, discard, sizeof discard) > 0)
                    continue;
                close(polls[i].fd);
                held_.erase(std::find(held_.begin(), held_.end(), polls[i].fd));
            }
        }
    }

    void answerTruncated() {
        std::uint8_t query[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(udp_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 12)
            return;
        query[2] |= 0x80 | 0x02;      // QR: a response; TC: truncated
        query[3] = 0x80;              // RA, no error: the resolver skips a server without recursion
        std::memset(query + 6, 0, 6); // no answer, authority or additional records
        sendto(udp_, query, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        ++truncated_;
    }

    const char* address_;
    int udp_ = -1;
    int tcp_ = -1;
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    std::vector<int> held_;
    std::atomic<int> truncated_{0};
    std::atomic<int> stalled_{0};
    std::thread serving_;
};

// One lookup under the watchdog; how long it took goes to the log and to ms.
QString timedLookup(bool reverse, const QString& query, qint64& ms) {
    QElapsedTimer elapsed;
    alarm(WatchdogSeconds);
    elapsed.start();
    const QString result = reverse ? Module1::ResolveAddress(query) : Module1::ResolveName(query);
    ms = elapsed.elapsed();
    alarm(0);
    qInfo("gave up after %lld ms", static_cast<long long>(ms));
    return result;
}

int entriesIn(const char* directory) {
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()));
}

// count lookups in a row, of name(i), none of which finds anything: each ends within the bound,
// and the abandoned ones never hold more than MaxStragglers threads (and, when fdsBefore is
// given, two descriptors each).
void lookUpNothingWithinTheBound(int count, const std::function<QString(int)>& name, int threadsBefore,
                                 std::optional<int> fdsBefore = std::nullopt) {
    alarm(WatchdogSeconds * 4);
    for (int i = 0; i < count; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(Module1::ResolveName(name(i)), QString());
        QVERIFY2(elapsed.elapsed() < net::LookupBoundMs + BoundSlackMs,
                 qPrintable(QStringLiteral("lookup %1 took %2 ms").arg(i).arg(elapsed.elapsed())));
        QVERIFY(net::runningLookups() <= net::MaxStragglers);
        QVERIFY(entriesIn("/proc/self/task") <= threadsBefore + net::MaxStragglers);
        if (fdsBefore) {
            const int fds = entriesIn("/proc/self/fd");
            QVERIFY2(fds <= *fdsBefore + 2 * net::MaxStragglers,
                     qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(fds).arg(*fdsBefore)));
        }
    }
    alarm(0);
}

QString firstAddressByGetaddrinfo(const char* name, int family = AF_INET) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, text,
                  sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
                  sizeof text);
    freeaddrinfo(found);
    return QString::fromLatin1(text);
}

Module1::EchoReply presetRecord() {
    Module1::EchoReply reply;
    reply.Status = 4242;
    reply.RoundTripTime = Module1::NoReplyRtt;
    return reply;
}

// Exit codes of the child that pings without any way to open an echo handle.
enum NoHandleChild {
    ChildPassed = 0,
    ChildCannotCloseRange = 10,
    ChildCannotDropCapability = 11,
    ChildStillOpensIcmpSocket = 12,
    ChildWrongResult = 20,
    ChildRecordTouched = 21,
    ChildDenialNotReported = 22,
};

bool dropNetRaw() {
    if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
        return false;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    auto& word = data[CAP_NET_RAW / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    return syscall(SYS_capset, &header, data) == 0;
}

[[noreturn]] void pingWithoutEchoHandle() {
    if (!overwrite(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"), "1 0"))
        _exit(ChildCannotCloseRange);
    if (!dropNetRaw())
        _exit(ChildCannotDropCapability);
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        for (const auto& [family, protocol] :
             {std::pair{AF_INET, int{IPPROTO_ICMP}}, std::pair{AF_INET6, int{IPPROTO_ICMPV6}}}) {
            const int fd = socket(family, type, protocol);
            if (fd >= 0)
                _exit(ChildStillOpensIcmpSocket);
        }
    }
    for (const char* host : {"127.0.0.1", "::1"}) {
        const Module1::EchoReply before = presetRecord();
        Module1::EchoReply reply = before;
        const std::int32_t result =
            Module1::PingHost(QString::fromLatin1(host), QStringLiteral("Echo"), reply);
        if (result != 11050) {
            std::fprintf(stderr, "PingHost(%s) without an echo handle returned %d\n", host,
                         static_cast<int>(result));
            _exit(ChildWrongResult);
        }
        if (!sameRecord(reply, before))
            _exit(ChildRecordTouched);
        if (!Module1::EchoNotPermitted())
            _exit(ChildDenialNotReported);
    }
    _exit(ChildPassed);
}

} // namespace

class NetLookupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void resolveNameFromHostsFile_data();
    void resolveNameFromHostsFile();
    void resolveNameTakesTheFirstAddressInFileOrder();
    void resolveNameRefusesTextsLongerThanADnsName();
    void resolveAddress_data();
    void resolveAddress();
    void lookupsGoThroughTheLocaleEncoding_data();
    void lookupsGoThroughTheLocaleEncoding();

    void silentNameServerGivesUpWithinTheBound_data();
    void silentNameServerGivesUpWithinTheBound();
    void hostsFileAnswersStayInstantWithASilentNameServer();
    void truncatedAnswerAndStalledTcpGiveUpWithinTheBound_data();
    void truncatedAnswerAndStalledTcpGiveUpWithinTheBound();
    void abandonedLookupsDoNotPileUp();
    void hangingNssSourceCostsAtMostTheStragglers();
    void ipv6OnlyNameFromTheHostsFileWithinTheBound();

    void pingLoopbackAnswers();
    void pingOverIpv6_data();
    void pingOverIpv6();
    void pingWithoutEchoHandleReportsGeneralFailure();
    void pingRefusesTextsTheLibraryWouldMisread_data();
    void pingRefusesTextsTheLibraryWouldMisread();
    // Last: once the program is ending, lookups and echoes stay abandoned for the run.
    void endingProgramStopsWaitingAtOnce();

private:
    QTemporaryDir dir_;
    QString hostsPath_;
    QString resolvPath_;
};

void NetLookupTest::initTestCase() {
    // Lookups and echoes must stay inside the runner's namespace, which has nothing but lo.
    QVERIFY2(onlyLoopback(), "refusing to run outside a private network namespace; run it through ctest");
    // A link-local address on lo, for an address with a zone.
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-6"), QStringLiteral("address"),
                                    QStringLiteral("replace"), QStringLiteral("fe80::1/64"),
                                    QStringLiteral("dev"), QStringLiteral("lo"), QStringLiteral("nodad")});
    QVERIFY(ip.waitForFinished());
    QVERIFY2(ip.exitCode() == 0, ip.readAllStandardError().constData());
    // The bind mounts below must never replace the machine's own files, so they go into a mount
    // namespace of this process's own, whatever the runner made, and propagate nowhere.
    QVERIFY2(unshare(CLONE_NEWNS) == 0, std::strerror(errno));
    QVERIFY2(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, std::strerror(errno));

    QVERIFY(dir_.isValid());
    hostsPath_ = dir_.filePath(QStringLiteral("hosts"));
    resolvPath_ = dir_.filePath(QStringLiteral("resolv.conf"));
    const QString nsswitchPath = dir_.filePath(QStringLiteral("nsswitch.conf"));
    QVERIFY(overwrite(hostsPath_, hostsFile()));
    QVERIFY(overwrite(resolvPath_, RefusingResolvConf));
    QVERIFY(overwrite(nsswitchPath, "hosts: files dns\n"));
    const std::pair<QString, const char*> mounts[] = {
        {hostsPath_, "/etc/hosts"}, {resolvPath_, "/etc/resolv.conf"}, {nsswitchPath, "/etc/nsswitch.conf"}};
    for (const auto& [source, target] : mounts)
        QVERIFY2(mount(QFile::encodeName(source).constData(), target, nullptr, MS_BIND, nullptr) == 0,
                 qPrintable(QStringLiteral("bind-mounting %1: %2").arg(target, std::strerror(errno))));
}

void NetLookupTest::init() {
    QVERIFY(overwrite(hostsPath_, hostsFile()));
    QVERIFY(overwrite(resolvPath_, RefusingResolvConf));
}

void NetLookupTest::resolveNameFromHostsFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("address with a zero byte is written 192.168.0.1") << "router.test"
                                                                     << "192.168.0.1";
    QTest::newRow("an alias finds its host's address") << "alias.test"
                                                       << "10.9.8.7";
    QTest::newRow("name of 64 characters, the old field's size") << nameOfLength(64) << "10.0.64.1";
    QTest::newRow("name of 200 characters") << nameOfLength(200) << "10.0.200.1";
    QTest::newRow("name of 253 characters, the longest DNS name") << nameOfLength(253) << "10.0.253.1";
    QTest::newRow("name without an entry") << "absent.test"
                                           << "";
    QTest::newRow("empty name") << ""
                                << "";
    QTest::newRow("NUL inside the name does not cut it short")
        << withNul(QStringLiteral("router.test"), QStringLiteral("x")) << "";
    QTest::newRow("name with only an IPv6 address gives that address") << "six.test"
                                                                       << "2001:db8::5";
    QTest::newRow("IPv6 address written out in full comes back compressed") << "long-six.test"
                                                                            << "2001:db8::ab:0";
    QTest::newRow("name with both addresses goes IPv4") << "both.test"
                                                        << "127.0.0.9";
}

void NetLookupTest::resolveNameFromHostsFile() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(Module1::ResolveName(name), expected);
}

void NetLookupTest::resolveNameTakesTheFirstAddressInFileOrder() {
    QCOMPARE(firstAddressByGetaddrinfo("multi.test"),
             QStringLiteral("127.0.0.5")); // the order we must not take
    QCOMPARE(Module1::ResolveName(QStringLiteral("multi.test")), QStringLiteral("10.1.2.3"));
    QCOMPARE(firstAddressByGetaddrinfo("six-multi.test", AF_INET6), QStringLiteral("fe80::1"));
    QCOMPARE(Module1::ResolveName(QStringLiteral("six-multi.test")), QStringLiteral("2001:db8::e"));
}

void NetLookupTest::resolveNameRefusesTextsLongerThanADnsName() {
    const QByteArray name = nameOfLength(254).toLatin1();
    QVERIFY2(gethostbyname(name.constData()) != nullptr, "the hosts file should list the long name");
    QCOMPARE(Module1::ResolveName(QString::fromLatin1(name)), QString());
}

void NetLookupTest::resolveAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    QTest::newRow("address with an entry gives the official name") << "10.9.8.7"
                                                                   << "named.test";
    QTest::newRow("spaces around the address are trimmed") << "  10.9.8.7  "
                                                           << "named.test";
    QTest::newRow("address without an entry") << "10.9.8.6"
                                              << "";
    QTest::newRow("1.2.3.4.5 is looked up as the all-ones address") << "1.2.3.4.5"
                                                                    << "all-ones.test";
    QTest::newRow("official name of 255 characters fits") << "10.9.8.1" << nameOfLength(255);
    QTest::newRow("official name of 256 characters counts as none") << "10.9.8.2"
                                                                    << "";
    QTest::newRow("NUL after the address does not cut it short")
        << withNul(QStringLiteral("10.9.8.7"), QStringLiteral("1")) << "";
    QTest::newRow("IPv6 address with an entry gives the official name") << "2001:db8::5"
                                                                        << "six.test";
    QTest::newRow("IPv6 address spelled another way finds the same entry") << "2001:0db8:0:0::0005"
                                                                           << "six.test";
    QTest::newRow("IPv6 address in brackets, spaces trimmed") << " [2001:db8::5] "
                                                              << "six.test";
    QTest::newRow("link-local IPv6 address with its zone") << "fe80::1%lo"
                                                           << "link.test";
    QTest::newRow("IPv6 address without an entry") << "2001:db8::6"
                                                   << "";
}

void NetLookupTest::resolveAddress() {
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(Module1::ResolveAddress(address), expected);
}

void NetLookupTest::lookupsGoThroughTheLocaleEncoding_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("forward");
    QTest::addColumn<QString>("reverse");

    QTest::newRow("UTF-8 locale writes and reads the name as the file has it")
        << QByteArray("C.UTF-8") << "10.0.0.77"
        << "h\u00F4te.test";
    QTest::newRow("C locale cannot write it: empty, not a mangled lookup") << QByteArray("C") << ""
                                                                           << "";
}

void NetLookupTest::lookupsGoThroughTheLocaleEncoding() {
    QFETCH(QByteArray, locale);
    QFETCH(QString, forward);
    QFETCH(QString, reverse);
    LocaleScope scope(locale.constData());
    QVERIFY2(scope.active(), locale.constData());

    QCOMPARE(Module1::ResolveName(QStringLiteral("h\u00F4te.test")), forward);
    QCOMPARE(Module1::ResolveAddress(QStringLiteral("10.0.0.77")), reverse);
}

void NetLookupTest::silentNameServerGivesUpWithinTheBound_data() {
    QTest::addColumn<int>("servers");
    QTest::addColumn<QByteArray>("extraConfig");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("query");

    QTest::newRow("one server, dotted name") << 1 << QByteArray() << false << "nowhere.test";
    QTest::newRow("three servers and a search list, dotted name")
        << 3 << QByteArray("search one.test two.test three.test\n") << false << "nowhere.test";
    QTest::newRow("three servers and a search list, single label")
        << 3 << QByteArray("search one.test two.test three.test\n") << false << "nowhere";
    QTest::newRow("name with a trailing dot skips the search list")
        << 3 << QByteArray("search one.test two.test\n") << false << "nowhere.test.";
    QTest::newRow("long timeouts and many attempts in resolv.conf are overridden")
        << 2 << QByteArray("options timeout:30 attempts:5 rotate ndots:3\n") << false << "nowhere.test";
    QTest::newRow("TCP asked for, server accepts and never answers")
        << 1 << QByteArray("options use-vc\n") << false << "nowhere.test";
    QTest::newRow("three servers, reverse lookup") << 3 << QByteArray() << true << "10.77.0.1";
}

void NetLookupTest::silentNameServerGivesUpWithinTheBound() {
    QFETCH(int, servers);
    QFETCH(QByteArray, extraConfig);
    QFETCH(bool, reverse);
    QFETCH(QString, query);

    // The program looks up once per probe while the network's configuration may change under
    // it; the resolver's cached view of the old configuration must not bring back its defaults.
    QCOMPARE(Module1::ResolveName(QStringLiteral("absent.test")), QString());

    static const char* const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<SilentNameServer>> silent;
    QByteArray config = extraConfig;
    for (int i = 0; i < servers; ++i) {
        silent.push_back(std::make_unique<SilentNameServer>(addresses[i]));
        QVERIFY(silent.back()->ok());
        config += silent.back()->resolvConfLine();
    }
    QVERIFY(overwrite(resolvPath_, config));

    qint64 ms = 0;
    QCOMPARE(timedLookup(reverse, query, ms), QString());
    QVERIFY2(ms < net::LookupBoundMs + BoundSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
    // It did wait for a silent server, rather than being turned away at once.
    int queries = 0;
    for (const auto& server : silent)
        queries += server->queriesReceived();
    QVERIFY2(queries > 0, "no query reached the silent name servers");
    QVERIFY2(ms >= 900, qPrintable(QStringLiteral("only %1 ms: the wait was never exercised").arg(ms)));
}

void NetLookupTest::hostsFileAnswersStayInstantWithASilentNameServer() {
    SilentNameServer silent("127.0.0.2");
    QVERIFY(silent.ok());
    QVERIFY(overwrite(resolvPath_, "search one.test\n" + silent.resolvConfLine()));

    QElapsedTimer elapsed;
    alarm(WatchdogSeconds);
    elapsed.start();
    QCOMPARE(Module1::ResolveName(QStringLiteral("router.test")), QStringLiteral("192.168.0.1"));
    QCOMPARE(Module1::ResolveAddress(QStringLiteral("10.9.8.7")), QStringLiteral("named.test"));
    const qint64 ms = elapsed.elapsed();
    alarm(0);

    QVERIFY2(ms < HostsFileMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
    QCOMPARE(silent.queriesReceived(), 0);
}

void NetLookupTest::truncatedAnswerAndStalledTcpGiveUpWithinTheBound_data() {
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("overTcp");
    QTest::newRow("name") << false << "nowhere.test" << true;
    // In a bare Debian root the reverse lookup was seen to wait out the bound without its query
    // reaching this server; the bound is what holds either way.
    QTest::newRow("reverse lookup") << true << "10.77.0.1" << false;
}

void NetLookupTest::truncatedAnswerAndStalledTcpGiveUpWithinTheBound() {
    QFETCH(bool, reverse);
    QFETCH(QString, query);
    QFETCH(bool, overTcp);
    // Lookups abandoned by an earlier test may still be on their way out; each row starts alone.
    QTRY_COMPARE_WITH_TIMEOUT(net::runningLookups(), 0, 10000);
    TruncatingNameServer server("127.0.0.2");
    QVERIFY(server.ok());
    QVERIFY(overwrite(resolvPath_, server.resolvConfLine()));

    qint64 ms = 0;
    QCOMPARE(timedLookup(reverse, query, ms), QString());
    QVERIFY2(ms < net::LookupBoundMs + BoundSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
    if (!overTcp)
        return;
    // The resolver really went over to TCP and was left hanging there. The server counts on a
    // thread of its own, which a loaded machine may run late.
    QTRY_VERIFY(server.truncatedAnswers() > 0);
    QTRY_VERIFY(server.stalledConnections() > 0);
}

void NetLookupTest::abandonedLookupsDoNotPileUp() {
    QTRY_COMPARE_WITH_TIMEOUT(net::runningLookups(), 0, 10000);
    TruncatingNameServer server("127.0.0.2");
    QVERIFY(server.ok());
    QVERIFY(overwrite(resolvPath_, server.resolvConfLine()));
    const int threadsBefore = entriesIn("/proc/self/task");
    const int fdsBefore = entriesIn("/proc/self/fd");

    lookUpNothingWithinTheBound(
        2 * net::MaxStragglers, [](int i) { return QStringLiteral("stall%1.test").arg(i); }, threadsBefore,
        fdsBefore);
    if (QTest::currentTestFailed())
        return;
    // Nudged out of their stalled reads, the abandoned lookups end by themselves, and a name the
    // hosts file knows resolves again at once.
    QTRY_COMPARE_WITH_TIMEOUT(net::runningLookups(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(entriesIn("/proc/self/task") <= threadsBefore, 10000);
    QCOMPARE(Module1::ResolveName(QStringLiteral("router.test")), QStringLiteral("192.168.0.1"));
}

// A hosts source other than the name servers that never returns: each lookup still ends within
// the bound, and however many are asked for, no more than MaxStragglers threads stay behind.
void NetLookupTest::hangingNssSourceCostsAtMostTheStragglers() {
    const QString release = dir_.filePath(QStringLiteral("release-hung-lookups"));
    qputenv("TARVOK_NSS_HANG_RELEASE", QFile::encodeName(release));
    const QString nsswitchPath = dir_.filePath(QStringLiteral("nsswitch.conf"));
    QVERIFY(overwrite(nsswitchPath, "hosts: hang files\n"));
    const int threadsBefore = entriesIn("/proc/self/task");

    lookUpNothingWithinTheBound(
        net::MaxStragglers + 2, [](int) { return QStringLiteral("router.test"); }, threadsBefore);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(net::runningLookups(), net::MaxStragglers);

    // Once the source answers again the stragglers end, and lookups work as before.
    QVERIFY(overwrite(release, "go\n"));
    QVERIFY(overwrite(nsswitchPath, "hosts: files dns\n"));
    QTRY_COMPARE_WITH_TIMEOUT(net::runningLookups(), 0, 10000);
    QCOMPARE(Module1::ResolveName(QStringLiteral("router.test")), QStringLiteral("192.168.0.1"));
}

void NetLookupTest::endingProgramStopsWaitingAtOnce() {
    TruncatingNameServer server("127.0.0.2");
    QVERIFY(server.ok());
    QVERIFY(overwrite(resolvPath_, server.resolvConfLine()));
    QElapsedTimer elapsed;
    std::thread ending([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Module1::AbandonWaits();
    });
    alarm(WatchdogSeconds);
    elapsed.start();
    const QString result = Module1::ResolveName(QStringLiteral("stalled.test"));
    const qint64 waited = elapsed.elapsed();
    ending.join();
    QCOMPARE(result, QString());
    // Ended by the program's end, not by the bound.
    QVERIFY2(waited < net::LookupBoundMs - 1000, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
    QCOMPARE(Module1::ResolveName(QStringLiteral("router.test")), QString());
    // Nor does an echo leave the machine any more.
    Module1::EchoReply reply = presetRecord();
    elapsed.restart();
    QCOMPARE(Module1::PingHost(QStringLiteral("127.0.0.1"), QStringLiteral("Echo"), reply), 11050);
    QVERIFY(elapsed.elapsed() < 1000);
    QCOMPARE(reply.DataArea.at(0), QChar(0));
    alarm(0);
}

// The IPv4 lookup of a name that the hosts file lists with an IPv6 address only goes on to the name
// servers and waits for them until it has spent the bound on waiting; the IPv6 lookup after it then
// gets no name server, but must still ask the hosts file.
void NetLookupTest::ipv6OnlyNameFromTheHostsFileWithinTheBound() {
    std::vector<std::unique_ptr<SilentNameServer>> silent;
    QByteArray config = "search one.test two.test\n";
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        silent.push_back(std::make_unique<SilentNameServer>(address));
        QVERIFY(silent.back()->ok());
        config += silent.back()->resolvConfLine();
    }
    QVERIFY(overwrite(resolvPath_, config));

    QElapsedTimer elapsed;
    alarm(WatchdogSeconds);
    elapsed.start();
    const QString result = Module1::ResolveName(QStringLiteral("six.test"));
    const qint64 ms = elapsed.elapsed();
    alarm(0);
    qInfo("answered after %lld ms", static_cast<long long>(ms));

    QCOMPARE(result, QStringLiteral("2001:db8::5"));
    QVERIFY2(ms < net::LookupBoundMs + BoundSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
    QVERIFY2(ms >= 900, qPrintable(QStringLiteral("only %1 ms: the IPv4 lookup never waited").arg(ms)));
}

void NetLookupTest::pingLoopbackAnswers() {
    Module1::EchoReply reply;
    reply.RoundTripTime = Module1::NoReplyRtt;

    QCOMPARE(Module1::PingHost(QStringLiteral("127.0.0.1"), QStringLiteral("Echo"), reply), 0);
    QVERIFY2(reply.DataArea.startsWith(QStringLiteral("Echo")),
             qPrintable(reply.DataArea.left(8).toUtf8().toHex()));
    QCOMPARE(reply.DataArea.size(), Module1::DataAreaLength);
    QVERIFY(reply.RoundTripTime != Module1::NoReplyRtt);
}

void NetLookupTest::pingOverIpv6_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("loopback") << "::1" << 0;
    QTest::newRow("loopback written out in full") << "0:0:0:0:0:0:0:1" << 0;
    QTest::newRow("loopback in brackets") << "[::1]" << 0;
    QTest::newRow("link-local address with its zone") << "fe80::1%lo" << 0;
    // The zone is what picks the interface: one that no interface has is a bad address, and nothing goes out.
    QTest::newRow("link-local address with the number of no interface") << "fe80::1%99" << -1;
}

void NetLookupTest::pingOverIpv6() {
    QFETCH(QString, host);
    QFETCH(int, status);
    Module1::EchoReply reply;
    reply.RoundTripTime = Module1::NoReplyRtt;
    reply.Address = 0xA5A5A5A5; // no room for an IPv6 address: left alone

    QCOMPARE(Module1::PingHost(host, QStringLiteral("Echo"), reply), status);
    QCOMPARE(reply.Address, 0xA5A5A5A5u);
    QCOMPARE(reply.DataArea.size(), Module1::DataAreaLength);
    if (status == 0) {
        QVERIFY2(reply.DataArea.startsWith(QStringLiteral("Echo")),
                 qPrintable(reply.DataArea.left(8).toUtf8().toHex()));
        QVERIFY(reply.RoundTripTime != Module1::NoReplyRtt);
    } else {
        QCOMPARE(reply.DataArea.at(0), QChar(0));
        QCOMPARE(reply.RoundTripTime, Module1::NoReplyRtt);
    }
}

void NetLookupTest::pingWithoutEchoHandleReportsGeneralFailure() {
    const QString rangePath = QStringLiteral("/proc/sys/net/ipv4/ping_group_range");
    QFile rangeFile(rangePath);
    QVERIFY(rangeFile.open(QIODevice::ReadOnly));
    const QByteArray range = rangeFile.readAll();
    rangeFile.close();

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0)
        pingWithoutEchoHandle();
    int status = 0;
    const pid_t waited = waitpid(child, &status, 0);
    // The range belongs to the whole namespace; give the other tests theirs back.
    QVERIFY(overwrite(rangePath, range));

    QCOMPARE(waited, child);
    QVERIFY2(WIFEXITED(status), "the child did not exit normally");
    switch (WEXITSTATUS(status)) {
    case ChildPassed:
        break;
    case ChildCannotCloseRange:
        QFAIL("could not write ping_group_range in the namespace");
    case ChildCannotDropCapability:
        QFAIL("could not drop CAP_NET_RAW");
    case ChildStillOpensIcmpSocket:
        QFAIL("an ICMP socket still opens after closing the range and dropping CAP_NET_RAW");
    case ChildWrongResult:
        QFAIL("PingHost did not return 11050 without an echo handle");
    case ChildRecordTouched:
        QFAIL("PingHost changed the record although it sent nothing");
    default:
        QFAIL(qPrintable(QStringLiteral("child exited with %1").arg(WEXITSTATUS(status))));
    }
}

void NetLookupTest::pingRefusesTextsTheLibraryWouldMisread_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("data");

    // inet_addr accepts an address followed by a blank and anything at all, and stops at a NUL.
    QTest::newRow("NUL behind an address")
        << QByteArray("C") << withNul(QStringLiteral("127.0.0.1"), QStringLiteral("x"))
        << QStringLiteral("Echo");
    QTest::newRow("letter behind an address that ASCII cannot write")
        << QByteArray("C") << QStringLiteral("127.0.0.1 \u00E9") << QStringLiteral("Echo");
    QTest::newRow("payload that ASCII cannot write")
        << QByteArray("C") << QStringLiteral("127.0.0.1") << QStringLiteral("\u00C9cho");
    QTest::newRow("tab before an address")
        << QByteArray("C") << QStringLiteral("\t127.0.0.1") << QStringLiteral("Echo");
    QTest::newRow("payload too long for the 16-bit request size")
        << QByteArray("C") << QStringLiteral("127.0.0.1") << QString(65536, u'x');
}

void NetLookupTest::pingRefusesTextsTheLibraryWouldMisread() {
    QFETCH(QByteArray, locale);
    QFETCH(QString, host);
    QFETCH(QString, data);
    LocaleScope scope(locale.constData());
    QVERIFY(scope.active());
    const Module1::EchoReply before = presetRecord();
    Module1::EchoReply reply = before;

    QCOMPARE(Module1::PingHost(host, data, reply), -1);
    QVERIFY2(sameRecord(reply, before), "the record changed although nothing was sent");
}

QTEST_GUILESS_MAIN(NetLookupTest)
#include "tst_net_lookup.moc"
