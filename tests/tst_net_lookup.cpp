// SPDX-License-Identifier: GPL-3.0-or-later
// Lookups and echoes against this test's own hosts file, resolver configuration and loopback,
// inside the private network and mount namespace that the test runner made for it.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <latch>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

#include "fakes/echo_record.h"
#include "fakes/locale_scope.h"
#include "net/Module1.h"
#include "net/name_lookup.h"
#include "platform/icmp_echo.h"
#include "platform/resolver_client.h"
#include "test_nameserver.h"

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
// Every write gets a modification time of its own: the helpers are long-lived, and glibc takes
// resolv.conf and nsswitch.conf for unchanged while size, inode and times match (glibc
// io/file_change_detection.c), which two writes of one size within a clock tick do.
bool overwrite(const QString& path, const QByteArray& contents) {
    static std::atomic<long> writes{0};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.flush();
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000 + ++writes, 0}};
    return futimens(file.handle(), times) == 0;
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
                       "10.0.0.77 h\xC3\xB4te.test xn--hte-kna.test\n"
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
                       "fe80::1 six-multi.test\n"
                       // A name whose IPv4 address has no route from the namespace, with an IPv6
                       // one beside it; and a name the namespace reaches over IPv4.
                       "10.20.30.40 dual.test\n"
                       "2001:db8::20 dual.test\n"
                       "127.0.0.8 near.test\n"
                       // Internationalised names in their ASCII forms: IDNA 2008 keeps the sharp
                       // s that the older IDNA 2003 mapped to "ss".
                       "10.0.0.88 xn--bcher-kva.example\n"
                       "10.0.0.89 xn--fa-hia.example\n"
                       "10.0.0.90 fass.example\n"
                       // A name whose only address is ::1, beside localhost with both loopbacks.
                       "::1 localhost ip6-only-loopback.test\n"
                       // Official names with control, format and direction characters.
                       "10.66.0.1 title\x1b]0;owned\x07.test\n"
                       "10.66.0.2 red\x1b[31m.test\n"
                       "10.66.0.3 soh\x01.test\n"
                       "10.66.0.4 del\x7f.test\n"
                       "10.66.0.5 gro\xe2\x80\xaeten.test\n"
                       "10.66.0.6 tag\xf3\xa0\x80\x81.test\n";
    for (const int length : {64, 200, 253, 254})
        hosts += "10.0." + QByteArray::number(length % 256) + ".1 " + nameOfLength(length).toLatin1() + "\n";
    hosts += "10.9.8.1 " + nameOfLength(255).toLatin1() + "\n";
    hosts += "10.9.8.2 " + nameOfLength(256).toLatin1() + "\n";
    return hosts;
}

// Nothing listens on 127.0.0.1:53, so a query is refused at once and a name that the hosts
// file lacks is simply not found.
const QByteArray RefusingResolvConf = "nameserver 127.0.0.1\n";

using test_nameserver::SilentNameServer;
using test_nameserver::TruncatingNameServer;

template <typename Server> QByteArray resolvConfLine(const Server& server) {
    return QByteArray("nameserver ") + server.address() + "\n";
}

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

// Processes whose parent is this one, with their state letter from /proc/PID/stat ('Z': a zombie
// nobody reaped).
std::vector<std::pair<pid_t, char>> childProcesses() {
    std::vector<std::pair<pid_t, char>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        QFile stat(QString::fromStdString(entry.path().string() + "/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after the last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == getpid())
            children.emplace_back(std::stoi(name), fields[0].isEmpty() ? '?' : fields[0][0]);
    }
    return children;
}

// What this process holds: threads, descriptors and child processes.
struct Holdings {
    int threads = entriesIn("/proc/self/task");
    int descriptors = entriesIn("/proc/self/fd");
    int children = static_cast<int>(childProcesses().size());
};

// Lines written to stderr while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file =
            open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QByteArray take() {
        restore();
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    QString path_;
    int saved_ = -1;
};

// Child processes that have not ended, in order.
std::set<pid_t> liveChildren() {
    std::set<pid_t> live;
    for (const auto& [pid, state] : childProcesses())
        if (state != 'Z')
            live.insert(pid);
    return live;
}

char processState(pid_t pid) {
    for (const auto& [child, state] : childProcesses())
        if (child == pid)
            return state;
    return '?';
}

// Kills the kept helpers and waits until they are dead (zombies, since only the next lookup that
// takes one reaps it), so that the next lookup meets a dead helper, not a dying one.
bool killIdleHelpers() {
    const auto helpers = platform::testing::IdleResolverHelpers();
    for (const pid_t pid : helpers)
        kill(pid, SIGKILL);
    for (const pid_t pid : helpers)
        if (!QTest::qWaitFor([pid] { return processState(pid) == 'Z'; }, 5000))
            return false;
    return true;
}

// Echo requests that reached lo since the listener opened: a raw ICMP socket gets a copy of every
// ICMP message that arrives (raw(7)), the echo requests to our own addresses among them.
class EchoRequestListener {
public:
    EchoRequestListener() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP)) {}
    ~EchoRequestListener() {
        if (fd_ >= 0)
            close(fd_);
    }
    EchoRequestListener(const EchoRequestListener&) = delete;
    EchoRequestListener& operator=(const EchoRequestListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    int requestsSeen() const {
        int requests = 0;
        std::uint8_t packet[1500];
        for (ssize_t n; (n = recv(fd_, packet, sizeof packet, 0)) > 0;) {
            const std::size_t headerLength = (packet[0] & 0x0F) * 4u;
            if (static_cast<std::size_t>(n) > headerLength && packet[headerLength] == 8) // ICMP_ECHO
                ++requests;
        }
        return requests;
    }

private:
    int fd_;
};

// Runs on one CPU from here on, as a thread and as the processes it starts.
bool pinToOneCpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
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
        const Module1::EchoResult echo = Module1::Echo(QString::fromLatin1(host), QStringLiteral("Echo"));
        if (echo.status != 11050 || !echo.notPermitted)
            _exit(ChildDenialNotReported);
    }
    _exit(ChildPassed);
}

// An ICMP socket this process holds open.
struct IcmpSocket {
    int family = 0;
    int type = 0;
    ino_t inode = 0;
    bool operator==(const IcmpSocket&) const = default;
};

std::vector<IcmpSocket> icmpSockets() {
    std::vector<IcmpSocket> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int protocol = 0;
        IcmpSocket socket;
        socklen_t length = sizeof protocol;
        struct stat status {};
        if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 ||
            (protocol != IPPROTO_ICMP && protocol != IPPROTO_ICMPV6) || fstat(fd, &status) != 0)
            continue;
        length = sizeof socket.family;
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &socket.family, &length);
        length = sizeof socket.type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &socket.type, &length);
        socket.inode = status.st_ino;
        sockets.push_back(socket);
    }
    return sockets;
}

QString describe(const std::vector<IcmpSocket>& sockets) {
    QStringList parts;
    for (const IcmpSocket& socket : sockets)
        parts << QStringLiteral("%1/%2").arg(socket.family == AF_INET6 ? "IPv6" : "IPv4",
                                             socket.type == SOCK_RAW ? "raw" : "ping");
    return QStringLiteral("ICMP sockets open: [%1]").arg(parts.join(QStringLiteral(", ")));
}

std::uint16_t icmpChecksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

class NetLookupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void resolveNameFromHostsFile_data();
    void resolveNameFromHostsFile();
    void resolveNameTakesTheFirstIpv4InFileOrderAndIpv6InRfc6724Order();
    void resolveNameRefusesTextsLongerThanADnsName();
    void trailingDotDoesNotCountTowardTheLength_data();
    void trailingDotDoesNotCountTowardTheLength();
    void resolveAddress_data();
    void resolveAddress();
    void lookupsGoThroughTheLocaleEncoding_data();
    void lookupsGoThroughTheLocaleEncoding();
    void officialNamesWithControlCharactersAreNotShown_data();
    void officialNamesWithControlCharactersAreNotShown();

    void silentNameServersAreAskedAsResolvConfSays_data();
    void silentNameServersAreAskedAsResolvConfSays();
    void hostsFileAnswersStayInstantWithASilentNameServer();
    void truncatedAnswerAndStalledTcpGiveUpWithinTheBound_data();
    void truncatedAnswerAndStalledTcpGiveUpWithinTheBound();
    void abandonedLookupsLeaveNothingBehind();
    void hangingNssSourceIsCutAtTheBound();
    void ipv6OnlyNameFromTheHostsFileWithinTheBound();
    void killedHelperIsReplaced();
    void missingHelperFailsLookupsInOneLine();
    void quittingDuringALookupSendsNoEchoOnOneCpu();
    void misbehavingHelperCannotHoldTheLookup_data();
    void misbehavingHelperCannotHoldTheLookup();
    void answerWaitingAtTheDeadline_data();
    void answerWaitingAtTheDeadline();
    void answersAfterTheEndAreNotTakenForTheNextLookup_data();
    void answersAfterTheEndAreNotTakenForTheNextLookup();
    void lookupsAtOnceKeepNoMoreHelpersThanTheLimit();
    void hostsFileNameKeepsItsHelperWithASilentNameServer();
    void lookupsAnswerUnderAProcessLimit_data();
    void lookupsAnswerUnderAProcessLimit();

    void pingLoopbackAnswers_data();
    void pingLoopbackAnswers();
    void pingOverIpv6_data();
    void pingOverIpv6();
    void echoSocketIsKeptForItsFamilyAlone();
    void lateReplyToTheLastEchoIsNotTakenForTheNext_data();
    void lateReplyToTheLastEchoIsNotTakenForTheNext();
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
    QTest::newRow("NUL inside an internationalised name does not cut it short")
        << withNul(QStringLiteral("b\u00FCcher.example"), QStringLiteral("x")) << "";
    QTest::newRow("name with only an IPv6 address gives that address") << "six.test"
                                                                       << "2001:db8::5";
    QTest::newRow("IPv6 address written out in full comes back compressed") << "long-six.test"
                                                                            << "2001:db8::ab:0";
    QTest::newRow("name with both addresses goes IPv4") << "both.test"
                                                        << "127.0.0.9";
    QTest::newRow("name with both goes IPv6 where its IPv4 address has no route") << "dual.test"
                                                                                  << "2001:db8::20";
    QTest::newRow("IPv4 address without a route is kept when there is no IPv6") << "multi.test"
                                                                                << "10.1.2.3";
    QTest::newRow("internationalised name is looked up in its ASCII form") << "b\u00FCcher.example"
                                                                           << "10.0.0.88";
    QTest::newRow("internationalised name in capitals finds the same form") << "B\u00DCCHER.example"
                                                                            << "10.0.0.88";
    QTest::newRow("sharp s stays itself, as IDNA 2008 has it") << "fa\u00DF.example"
                                                               << "10.0.0.89";
    QTest::newRow("internationalised name with an empty label is no name") << "b\u00FCcher..example"
                                                                           << "";
    // As ping takes them, asking for either family: the C library reads ::1 as 127.0.0.1 for an
    // IPv4 lookup, and localhost still has an IPv4 address of its own.
    QTest::newRow("name whose only address is ::1 is watched at ::1") << "ip6-only-loopback.test"
                                                                      << "::1";
    QTest::newRow("localhost with both loopback addresses stays IPv4") << "localhost"
                                                                       << "127.0.0.1";
}

void NetLookupTest::resolveNameFromHostsFile() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(Module1::ResolveName(name), expected);
}

void NetLookupTest::resolveNameTakesTheFirstIpv4InFileOrderAndIpv6InRfc6724Order() {
    // IPv4: the hosts file's first, not the first that RFC 6724 sorting would choose.
    QCOMPARE(firstAddressByGetaddrinfo("multi.test"), QStringLiteral("127.0.0.5"));
    QCOMPARE(Module1::ResolveName(QStringLiteral("multi.test")), QStringLiteral("10.1.2.3"));
    // IPv6: the first in RFC 6724 order, which ping -6 would take, not the hosts file's first.
    QCOMPARE(firstAddressByGetaddrinfo("six-multi.test", AF_INET6), QStringLiteral("fe80::1"));
    QCOMPARE(Module1::ResolveName(QStringLiteral("six-multi.test")), QStringLiteral("fe80::1"));
}

void NetLookupTest::resolveNameRefusesTextsLongerThanADnsName() {
    const QByteArray name = nameOfLength(254).toLatin1();
    QVERIFY2(gethostbyname(name.constData()) != nullptr, "the hosts file should list the long name");
    QCOMPARE(Module1::ResolveName(QString::fromLatin1(name)), QString());
}

void NetLookupTest::trailingDotDoesNotCountTowardTheLength_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asked");
    // The hosts file never matches a name with its trailing dot, so a name server tells.
    QTest::newRow("253 characters and the dot are asked for") << nameOfLength(253) + u'.' << true;
    QTest::newRow("254 characters and the dot are refused unasked") << nameOfLength(254) + u'.' << false;
}

void NetLookupTest::trailingDotDoesNotCountTowardTheLength() {
    QFETCH(QString, name);
    QFETCH(bool, asked);
    SilentNameServer silent("127.0.0.2");
    QVERIFY(silent.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(silent)));

    qint64 ms = 0;
    QCOMPARE(timedLookup(false, name, ms), QString());
    QCOMPARE(silent.queriesReceived() > 0, asked);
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

    // The name is looked up in its ASCII form in every locale; the official name comes back in the
    // locale's encoding, or not at all where the locale has no form for it.
    QTest::newRow("UTF-8 locale reads the official name as the file has it")
        << QByteArray("C.UTF-8") << "10.0.0.77"
        << "h\u00F4te.test";
    QTest::newRow("C locale: found by its ASCII form, its official name unreadable")
        << QByteArray("C") << "10.0.0.77"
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

void NetLookupTest::officialNamesWithControlCharactersAreNotShown_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("escape sequence that sets a terminal's title") << "10.66.0.1";
    QTest::newRow("escape sequence that colours a terminal") << "10.66.0.2";
    QTest::newRow("control character U+0001") << "10.66.0.3";
    QTest::newRow("delete character U+007F") << "10.66.0.4";
    QTest::newRow("right-to-left override U+202E") << "10.66.0.5";
    QTest::newRow("format character beyond the BMP (U+E0001)") << "10.66.0.6";
}

// Such a name would show otherwise than it is, or act on a terminal it is copied into: it counts as
// none, where a name of readable characters in the same locale shows (lookupsGoThroughTheLocaleEncoding).
void NetLookupTest::officialNamesWithControlCharactersAreNotShown() {
    QFETCH(QString, address);
    LocaleScope scope("C.UTF-8");
    QVERIFY(scope.active());
    in_addr raw{};
    QVERIFY(inet_pton(AF_INET, address.toLatin1().constData(), &raw) == 1);
    const hostent* entry = gethostbyaddr(&raw, sizeof raw, AF_INET);
    QVERIFY2(entry != nullptr && std::strlen(entry->h_name) > 6, "the hosts file should name the address");
    QCOMPARE(Module1::ResolveAddress(address), QString());
}

void NetLookupTest::silentNameServersAreAskedAsResolvConfSays_data() {
    QTest::addColumn<QByteArray>("extraConfig");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<bool>>("asked"); // per server, in resolv.conf's order
    QTest::addColumn<bool>("cutAtTheBound");

    // The helper gives each server 1 s a try, whatever resolv.conf says, so the second one's turn
    // comes 2 s before the bound, and two servers with two tries each outlast it.
    QTest::newRow("one server: asked, and given up by the resolver itself within the bound")
        << QByteArray() << false << "nowhere.test" << QList<bool>{true} << false;
    QTest::newRow("two servers: the second asked once the first has had its second")
        << QByteArray() << false << "nowhere.test" << QList<bool>{true, true} << true;
    QTest::newRow("resolv.conf's 30 s a server is cut to 1 s: the second still asked")
        << QByteArray("options timeout:30 attempts:5\n") << false << "nowhere.test" << QList<bool>{true, true}
        << true;
    QTest::newRow("search list and a single label: both servers asked")
        << QByteArray("search one.test two.test\n") << false << "nowhere" << QList<bool>{true, true} << true;
    // Over TCP the resolver sets itself no time limit (it reads until the server answers), so the
    // second server never gets its turn; the bound is what ends the wait.
    QTest::newRow("TCP asked for: the first server holds the lookup until the bound")
        << QByteArray("options use-vc\n") << false << "nowhere.test" << QList<bool>{true, false} << true;
    QTest::newRow("reverse lookup: both servers asked")
        << QByteArray() << true << "10.77.0.1" << QList<bool>{true, true} << true;
}

void NetLookupTest::silentNameServersAreAskedAsResolvConfSays() {
    QFETCH(QByteArray, extraConfig);
    QFETCH(bool, reverse);
    QFETCH(QString, query);
    QFETCH(QList<bool>, asked);
    QFETCH(bool, cutAtTheBound);

    static const char* const addresses[] = {"127.0.0.2", "127.0.0.3"};
    std::vector<std::unique_ptr<SilentNameServer>> silent;
    QByteArray config = extraConfig;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        silent.push_back(std::make_unique<SilentNameServer>(addresses[i]));
        QVERIFY(silent.back()->ok());
        config += resolvConfLine(*silent.back());
    }
    QVERIFY(overwrite(resolvPath_, config));

    qint64 ms = 0;
    QCOMPARE(timedLookup(reverse, query, ms), QString());
    QVERIFY2(ms < net::LookupBoundMs + BoundSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
    if (cutAtTheBound)
        QVERIFY2(ms >= net::LookupBoundMs - 10, qPrintable(QStringLiteral("only %1 ms").arg(ms)));
    QList<bool> reached;
    for (const auto& server : silent)
        reached.append(server->queriesReceived() > 0);
    QCOMPARE(reached, asked);
}

void NetLookupTest::hostsFileAnswersStayInstantWithASilentNameServer() {
    SilentNameServer silent("127.0.0.2");
    QVERIFY(silent.ok());
    QVERIFY(overwrite(resolvPath_, "search one.test\n" + resolvConfLine(silent)));

    QElapsedTimer elapsed;
    alarm(WatchdogSeconds);
    elapsed.start();
    // A name the namespace reaches over IPv4 needs no IPv6 answer, which only the server could give.
    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
    QCOMPARE(Module1::ResolveAddress(QStringLiteral("10.9.8.7")), QStringLiteral("named.test"));
    const qint64 ms = elapsed.elapsed();
    alarm(0);

    QVERIFY2(ms < HostsFileMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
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
    TruncatingNameServer server("127.0.0.2");
    QVERIFY(server.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(server)));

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

// Lookups given up at the bound, one after another: each takes its helper along, so that threads,
// descriptors and child processes stay where they were, and no helper is left a zombie.
void NetLookupTest::abandonedLookupsLeaveNothingBehind() {
    TruncatingNameServer server("127.0.0.2");
    QVERIFY(server.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(server)));
    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
    const Holdings before;

    alarm(WatchdogSeconds * 4);
    for (int i = 0; i < 6; ++i) {
        qint64 ms = 0;
        QCOMPARE(timedLookup(false, QStringLiteral("stall%1.test").arg(i), ms), QString());
        QVERIFY2(ms < net::LookupBoundMs + BoundSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
        const Holdings now;
        QCOMPARE(now.threads, before.threads);
        QVERIFY2(now.children <= before.children,
                 qPrintable(
                     QStringLiteral("%1 child processes, %2 before").arg(now.children).arg(before.children)));
        for (const auto& [pid, state] : childProcesses())
            QVERIFY2(state != 'Z', qPrintable(QStringLiteral("helper %1 left a zombie").arg(pid)));
        // The lookup given up left no connection to the server behind, and the server closes its
        // side of one once the killed helper's side is gone.
        QTRY_COMPARE(server.openConnections(), 0);
        QTRY_VERIFY2(Holdings().descriptors <= before.descriptors,
                     qPrintable(QStringLiteral("%1 descriptors, %2 before")
                                    .arg(Holdings().descriptors)
                                    .arg(before.descriptors)));
    }
    alarm(0);
    QVERIFY(server.stalledConnections() > 0);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
    QVERIFY(elapsed.elapsed() < HostsFileMs);
}

// A hosts source other than the name servers that never returns is cut at the bound like any other
// wait, and the next lookup that the hosts file answers answers at once.
void NetLookupTest::hangingNssSourceIsCutAtTheBound() {
    const QString nsswitchPath = dir_.filePath(QStringLiteral("nsswitch.conf"));
    QVERIFY(overwrite(nsswitchPath, "hosts: files hang\n"));
    const auto restore = qScopeGuard([&] { overwrite(nsswitchPath, "hosts: files dns\n"); });
    const int threadsBefore = Holdings().threads;

    for (const bool reverse : {false, true}) {
        const auto helpersBefore = liveChildren();
        qint64 ms = 0;
        QCOMPARE(
            timedLookup(reverse, reverse ? QStringLiteral("10.77.0.1") : QStringLiteral("hung.test"), ms),
            QString());
        QVERIFY2(ms >= net::LookupBoundMs - 10 && ms < net::LookupBoundMs + BoundSlackMs,
                 qPrintable(QStringLiteral("took %1 ms").arg(ms)));
        // The helper that hung is gone, whether it was a kept one or started for this lookup.
        const auto helpersAfter = liveChildren();
        QVERIFY(std::includes(helpersBefore.begin(), helpersBefore.end(), helpersAfter.begin(),
                              helpersAfter.end()));
        QVERIFY(helpersBefore.empty() || helpersAfter.size() < helpersBefore.size());

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
        QVERIFY2(elapsed.elapsed() < HostsFileMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));
    }
    QCOMPARE(Holdings().threads, threadsBefore);
}

// The IPv4 lookup of a name that the hosts file lists with an IPv6 address only goes on to the name
// servers and waits for them; the IPv6 lookup beside it finds the hosts file's address, which is
// the answer once the bound is up.
void NetLookupTest::ipv6OnlyNameFromTheHostsFileWithinTheBound() {
    std::vector<std::unique_ptr<SilentNameServer>> silent;
    QByteArray config = "search one.test two.test\n";
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        silent.push_back(std::make_unique<SilentNameServer>(address));
        QVERIFY(silent.back()->ok());
        config += resolvConfLine(*silent.back());
    }
    QVERIFY(overwrite(resolvPath_, config));

    qint64 ms = 0;
    QCOMPARE(timedLookup(false, QStringLiteral("six.test"), ms), QStringLiteral("2001:db8::5"));
    QVERIFY2(ms < net::LookupBoundMs + BoundSlackMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
    QVERIFY2(ms >= 900, qPrintable(QStringLiteral("only %1 ms: the IPv4 lookup never waited").arg(ms)));
}

// A kept helper that stops reading while it lives: the next request written to it fails with EPIPE
// (unix(7)), which must not end the program with SIGPIPE. The test shuts the helper's own end of
// the socket for reading through a copy of its descriptor (pidfd_getfd(2)).
bool stopReading(pid_t helper) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
    if (process < 0)
        return false;
    const int requests = static_cast<int>(syscall(SYS_pidfd_getfd, process, STDIN_FILENO, 0));
    close(process);
    if (requests < 0)
        return false;
    const bool shut = shutdown(requests, SHUT_RD) == 0;
    close(requests);
    return shut;
}

// A helper that died, kept or in the middle of a lookup, or that stopped reading, costs at most that
// one lookup, and a fresh one takes its place.
void NetLookupTest::killedHelperIsReplaced() {
    // SIGPIPE as the program has it, not as Qt Test's crash handler does: its default action ends
    // the process.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    struct sigaction testAction {};
    QVERIFY(sigaction(SIGPIPE, &defaultAction, &testAction) == 0);
    const auto restore = qScopeGuard([&] { sigaction(SIGPIPE, &testAction, nullptr); });

    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
    QVERIFY(!platform::testing::IdleResolverHelpers().empty());
    QVERIFY(killIdleHelpers());
    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
    QCOMPARE(Module1::ResolveAddress(QStringLiteral("10.9.8.7")), QStringLiteral("named.test"));

    const auto kept = platform::testing::IdleResolverHelpers();
    QVERIFY(!kept.empty());
    for (const pid_t helper : kept)
        QVERIFY2(stopReading(helper), std::strerror(errno));
    QCOMPARE(Module1::ResolveAddress(QStringLiteral("10.9.8.7")), QStringLiteral("named.test"));

    SilentNameServer silent("127.0.0.2");
    QVERIFY(silent.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(silent)));
    std::atomic<qint64> waited{-1};
    std::jthread looking([&] {
        QElapsedTimer elapsed;
        elapsed.start();
        Module1::ResolveName(QStringLiteral("nowhere.test"));
        waited = elapsed.elapsed();
    });
    // Once its query has reached the server, the lookup's helper is the one busy child. The count
    // reads what has come since the last call, and QTRY_VERIFY reads it once more after success.
    int queries = 0;
    QTRY_VERIFY((queries += silent.queriesReceived()) > 0);
    const auto idle = platform::testing::IdleResolverHelpers();
    for (const auto& [pid, state] : childProcesses())
        if (std::find(idle.begin(), idle.end(), pid) == idle.end())
            kill(pid, SIGKILL);
    looking.join();
    QVERIFY2(waited < net::LookupBoundMs - 500, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
}

void NetLookupTest::missingHelperFailsLookupsInOneLine() {
    const QByteArray helper = qgetenv("TARVOK_RESOLVER");
    const QString missing = dir_.filePath(QStringLiteral("no-such-helper"));
    qputenv("TARVOK_RESOLVER", QFile::encodeName(missing));
    QVERIFY(killIdleHelpers());
    StderrCapture capture(dir_.filePath(QStringLiteral("stderr")));
    alarm(WatchdogSeconds);
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QString());
        QCOMPARE(Module1::ResolveAddress(QStringLiteral("10.9.8.7")), QString());
        QVERIFY(elapsed.elapsed() < HostsFileMs);
    }
    alarm(0);
    const QByteArray said = capture.take();
    qputenv("TARVOK_RESOLVER", helper);

    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains(QFile::encodeName(missing)), said.constData());
    QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
}

// The program ends while its probe waits for a lookup: the probe must not go on to send an echo. On
// one CPU, the quitting thread at the lowest priority: whatever it wakes runs before it goes on, so
// waking the lookup before the echo is abandoned lets the echo out.
void NetLookupTest::quittingDuringALookupSendsNoEchoOnOneCpu() {
    SilentNameServer silent("127.0.0.2");
    QVERIFY(silent.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(silent)));
    EchoRequestListener listener;
    QVERIFY(listener.ok());

    for (int round = 0; round < 3; ++round) {
        // The lookup's helper is started by the probe's thread, on its CPU.
        QVERIFY(killIdleHelpers());
        std::atomic<bool> pinned{true};
        std::atomic<int> status{-2};
        std::jthread probe([&] {
            pinned = pinned && pinToOneCpu();
            Module1::ResolveName(QStringLiteral("nowhere.test"));
            Module1::EchoReply reply;
            status = Module1::PingHost(QStringLiteral("127.0.0.1"), QStringLiteral("Echo"), reply);
        });
        int queries = 0;
        QTRY_VERIFY2((queries += silent.queriesReceived()) > 0,
                     qPrintable(QStringLiteral("round %1").arg(round)));
        std::jthread quitting([&] {
            const sched_param lowest{};
            pinned = pinned && pinToOneCpu() && sched_setscheduler(0, SCHED_IDLE, &lowest) == 0;
            Module1::AbandonWaits();
        });
        quitting.join();
        probe.join();
        QVERIFY2(pinned, "could not run on one CPU at the lowest priority");
        QCOMPARE(status.load(), 11050);
        QCOMPARE(listener.requestsSeen(), 0);
        platform::testing::ResumeAbandonedWaits();
        platform::testing::ResumeAbandonedLookups();
    }
}

// Lookups whose helper is the misbehaving stand-in as mode says, for as long as it lives; then the
// kept helpers go, and lookups start the real helper again.
class StandInHelper {
public:
    explicit StandInHelper(const char* mode, int delayMs = 1000) : helper_(qgetenv("TARVOK_RESOLVER")) {
        platform::testing::DropIdleResolverHelpers();
        qputenv("TARVOK_RESOLVER", qgetenv("TARVOK_RESOLVER_STANDIN"));
        qputenv("TARVOK_STANDIN", mode);
        qputenv("TARVOK_STANDIN_DELAY_MS", QByteArray::number(delayMs));
    }
    ~StandInHelper() {
        platform::testing::DropIdleResolverHelpers();
        qputenv("TARVOK_RESOLVER", helper_);
    }
    StandInHelper(const StandInHelper&) = delete;
    StandInHelper& operator=(const StandInHelper&) = delete;

    static bool available() { return !qgetenv("TARVOK_RESOLVER_STANDIN").isEmpty(); }

private:
    QByteArray helper_;
};

bool alive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return !line.mid(line.lastIndexOf(')') + 2).startsWith('Z');
}

// Room for a loaded machine on top of the bound. No clock of the test's own reaches the lookup's
// deadline, so these bounds are loose: the faults they catch take 5.5 s (the bound restarted at an
// answer), 10 s or more (frames read past the bound) or the watchdog's 20 s.
constexpr qint64 StandInSlackMs = 1000;

void NetLookupTest::misbehavingHelperCannotHoldTheLookup_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("earliestMs");
    QTest::addColumn<qint64>("latestMs");
    const qint64 bound = net::LookupBoundMs + StandInSlackMs;
    // A helper sends two answers and an end: one that floods is given up at once, with what it said.
    QTest::newRow("helper flooding answers without an end")
        << QByteArray("flood") << "2001:db8::77" << qint64(0) << StandInSlackMs;
    QTest::newRow("helper trickling one frame past the bound")
        << QByteArray("trickle") << "" << qint64(2990) << bound;
    QTest::newRow("helper whose child holds the socket") << QByteArray("fork") << "" << qint64(2990) << bound;
    QTest::newRow("helper answering the unspecified IPv6 address")
        << QByteArray("zeros") << "" << qint64(0) << StandInSlackMs;
    // The bound counts from the lookup's start, not from the last answer.
    QTest::newRow("IPv6 answered just before the bound, IPv4 held back")
        << QByteArray("late-ipv6") << "2001:db8::5" << qint64(2500) << bound;
}

// Whatever the helper sends, the lookup ends within its bound and leaves no process behind: the
// helper and whatever it started are killed and reaped.
void NetLookupTest::misbehavingHelperCannotHoldTheLookup() {
    QFETCH(QByteArray, mode);
    QFETCH(QString, expected);
    QFETCH(qint64, earliestMs);
    QFETCH(qint64, latestMs);
    if (!StandInHelper::available())
        QSKIP("TARVOK_RESOLVER_STANDIN names no stand-in helper; run it through ctest");
    const QString pidFile = dir_.filePath(QStringLiteral("standin-child"));
    QFile::remove(pidFile);
    qputenv("TARVOK_STANDIN_PIDFILE", QFile::encodeName(pidFile));
    const auto before = liveChildren();
    pid_t grandchild = 0;
    {
        StandInHelper standIn(mode.constData(), static_cast<int>(net::LookupBoundMs - 500));
        qint64 ms = 0;
        QCOMPARE(timedLookup(false, QStringLiteral("standin.test"), ms), expected);
        QVERIFY2(ms >= earliestMs && ms < latestMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            grandchild = file.readAll().trimmed().toInt();
    }
    const auto cleanUp = qScopeGuard([grandchild] {
        if (grandchild > 0)
            kill(grandchild, SIGKILL);
    });
    QVERIFY(liveChildren() == before);
    if (mode == "fork") {
        QVERIFY(grandchild > 0);
        QTRY_VERIFY2(!alive(grandchild), "the helper's child still holds the socket");
    }
}

void NetLookupTest::answerWaitingAtTheDeadline_data() {
    QTest::addColumn<bool>("deadlinePassed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("before the deadline, the answer is read") << false << "2001:db8::77";
    QTest::newRow("at the deadline, the answer is left unread") << true << "";
}

// Nothing is read at the deadline, whatever already waits on the socket: a helper that keeps
// sending while each read takes what waits would hold the lookup past its bound, as long as it
// sent. The frame limit ends a fast flood first, so only an answer known to wait shows it.
void NetLookupTest::answerWaitingAtTheDeadline() {
    QFETCH(bool, deadlinePassed);
    QFETCH(QString, expected);
    if (!StandInHelper::available())
        QSKIP("TARVOK_RESOLVER_STANDIN names no stand-in helper; run it through ctest");
    const QString sentFile = dir_.filePath(QStringLiteral("standin-answered"));
    QFile::remove(sentFile);
    qputenv("TARVOK_STANDIN_PIDFILE", QFile::encodeName(sentFile));
    StandInHelper standIn("answered");
    const QByteArray name("standin.test");
    platform::ResolverLookup lookup(
        platform::resolver_wire::LookUpName,
        std::span(reinterpret_cast<const std::uint8_t*>(name.constData()), std::size_t(name.size())));
    QTRY_VERIFY2(QFile::exists(sentFile), "the stand-in sent no answer");
    const auto now = std::chrono::steady_clock::now();
    const auto answer = lookup.next(deadlinePassed ? now : now + std::chrono::seconds(10));
    QString got;
    if (answer && answer->ipv6) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &*answer->ipv6, text, sizeof text);
        got = QString::fromLatin1(text);
    }
    QCOMPARE(got, expected);
}

void NetLookupTest::answersAfterTheEndAreNotTakenForTheNextLookup_data() {
    QTest::addColumn<int>("delayMs");
    QTest::newRow("sent right behind the end") << 0;
    QTest::newRow("sent once the lookup has ended") << 100;
}

// A helper that sends more after the end of a request is broken: what it sends is no answer to the
// next lookup, which a fresh helper takes.
void NetLookupTest::answersAfterTheEndAreNotTakenForTheNextLookup() {
    QFETCH(int, delayMs);
    if (!StandInHelper::available())
        QSKIP("TARVOK_RESOLVER_STANDIN names no stand-in helper; run it through ctest");
    StandInHelper standIn("after-end", delayMs);
    // Each next lookup comes well after the unasked answer, which a loaded machine may send late.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(net::lookUpName(QStringLiteral("standin.test")), QStringLiteral("10.9.9.1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs + 1000));
    }
}

// More lookups at once than helpers are kept: each has a helper of its own, and afterwards only the
// limit's worth stay, the others killed and reaped.
void NetLookupTest::lookupsAtOnceKeepNoMoreHelpersThanTheLimit() {
    if (!StandInHelper::available())
        QSKIP("TARVOK_RESOLVER_STANDIN names no stand-in helper; run it through ctest");
    constexpr int AtOnce = 4;
    constexpr std::size_t KeptHelpers = 2;
    // Answers come 2 s after each request, so that all four lookups have started before the first
    // helper is free again, even on a loaded machine.
    StandInHelper standIn("slow", 2000);
    const auto before = liveChildren();
    const unsigned started = platform::testing::ResolverHelpersStarted();
    std::latch ready(AtOnce);
    std::vector<QString> results(AtOnce);
    {
        std::vector<std::jthread> lookups;
        for (int i = 0; i < AtOnce; ++i)
            lookups.emplace_back([&, i] {
                ready.arrive_and_wait();
                results[i] = net::lookUpName(QStringLiteral("near.test"));
            });
    }
    for (const QString& result : results)
        QCOMPARE(result, QStringLiteral("127.0.0.8"));
    QCOMPARE(platform::testing::ResolverHelpersStarted() - started, unsigned(AtOnce));
    const auto kept = platform::testing::IdleResolverHelpers();
    QCOMPARE(kept.size(), KeptHelpers);
    std::set<pid_t> expected = before;
    expected.insert(kept.begin(), kept.end());
    QCOMPARE(liveChildren(), expected);
    QCOMPARE(childProcesses().size(), expected.size()); // no zombie either
}

// A name the hosts file answers, with the only name server dropping queries: its IPv6 lookup is still
// waiting when the next lookup comes, which takes the same helper instead of killing it.
void NetLookupTest::hostsFileNameKeepsItsHelperWithASilentNameServer() {
    SilentNameServer silent("127.0.0.2");
    QVERIFY(silent.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(silent)));
    platform::testing::DropIdleResolverHelpers();
    const unsigned started = platform::testing::ResolverHelpersStarted();

    alarm(WatchdogSeconds);
    for (int i = 0; i < 12; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(Module1::ResolveName(QStringLiteral("near.test")), QStringLiteral("127.0.0.8"));
        QVERIFY2(elapsed.elapsed() < HostsFileMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    alarm(0);
    // The IPv6 lookups did wait for it. The count reads what has come since the last call, and
    // QTRY_VERIFY reads it once more after success.
    int queries = 0;
    QTRY_VERIFY((queries += silent.queriesReceived()) > 0);
    QCOMPARE(platform::testing::ResolverHelpersStarted() - started, 1u);
}

// Exit codes of the child that looks up under a process limit, one bit per lookup that went wrong.
enum LimitedChild {
    LimitedNameWrong = 1,
    LimitedIpv6NameWrong = 2,
    LimitedAddressWrong = 4,
    LimitedCannotSetUp = 64,
};

[[noreturn]] void lookUpUnderProcessLimit(uid_t uid, rlim_t processes, const QByteArray& helper,
                                          const QByteArray& stderrPath) {
    const int log = open(stderrPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0 || dup2(log, STDERR_FILENO) < 0)
        _exit(LimitedCannotSetUp);
    const rlimit limit{processes, processes};
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 ||
        setrlimit(RLIMIT_NPROC, &limit) != 0)
        _exit(LimitedCannotSetUp);
    setenv("TARVOK_RESOLVER", helper.constData(), 1);
    int wrong = 0;
    if (net::lookUpName(QStringLiteral("near.test")) != QStringLiteral("127.0.0.8"))
        wrong |= LimitedNameWrong;
    if (net::lookUpName(QStringLiteral("six.test")) != QStringLiteral("2001:db8::5"))
        wrong |= LimitedIpv6NameWrong;
    if (net::lookUpAddress(QStringLiteral("10.9.8.7")) != QStringLiteral("named.test"))
        wrong |= LimitedAddressWrong;
    _exit(wrong);
}

void NetLookupTest::lookupsAnswerUnderAProcessLimit_data() {
    QTest::addColumn<int>("processes");
    // The user's processes and threads count together: the program, the helper, and its threads.
    QTest::newRow("helper that can start no thread") << 2;
    QTest::newRow("helper that can start one thread of two") << 3;
}

// A user with a process limit: the helper that cannot start its lookup threads looks up one after
// the other, says so once, and never aborts.
void NetLookupTest::lookupsAnswerUnderAProcessLimit() {
    QFETCH(int, processes);
    if (geteuid() != 0)
        QSKIP("takes a user of its own, which needs root in the test's namespace");
    // Somewhere that user may read: a copy of the helper, and the child's stderr.
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                     QFile::ExeGroup));
    const QString helper = shared.filePath(QStringLiteral("tarvok-resolver"));
    QVERIFY(QFile::copy(QFile::decodeName(qgetenv("TARVOK_RESOLVER")), helper));
    const QString stderrPath = shared.filePath(QStringLiteral("stderr"));
    // A user no one else is, so that the limit counts this child's processes alone.
    const uid_t uid = 0x7A000000u + static_cast<uid_t>(getpid() & 0xFFFF);
    platform::testing::DropIdleResolverHelpers();

    alarm(WatchdogSeconds);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0)
        lookUpUnderProcessLimit(uid, static_cast<rlim_t>(processes), QFile::encodeName(helper),
                                QFile::encodeName(stderrPath));
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    alarm(0);
    QFile said(stderrPath);
    QVERIFY(said.open(QIODevice::ReadOnly));
    const QByteArray lines = said.readAll();
    QVERIFY2(WIFEXITED(status), lines.constData());
    QVERIFY2(WEXITSTATUS(status) != LimitedCannotSetUp,
             "could not take a user of its own with a process limit");
    QVERIFY2(WEXITSTATUS(status) == 0, qPrintable(QStringLiteral("lookups that went wrong: %1; stderr: %2")
                                                      .arg(WEXITSTATUS(status))
                                                      .arg(QString::fromLocal8Bit(lines))));
    QVERIFY2(!lines.contains("terminate"), lines.constData());
    QCOMPARE(lines.count("cannot start a lookup thread"), 1);
}

void NetLookupTest::pingLoopbackAnswers_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    // Linux sends to 0.0.0.0 as to this machine, and 127.0.0.1 answers, as ping sees it.
    QTest::newRow("0.0.0.0 is answered by this machine") << "0.0.0.0";
}

void NetLookupTest::pingLoopbackAnswers() {
    QFETCH(QString, host);
    Module1::EchoReply reply;
    reply.RoundTripTime = Module1::NoReplyRtt;

    QCOMPARE(Module1::PingHost(host, QStringLiteral("Echo"), reply), 0);
    QVERIFY2(reply.DataArea.startsWith(QStringLiteral("Echo")),
             qPrintable(reply.DataArea.left(8).toUtf8().toHex()));
    QCOMPARE(reply.DataArea.size(), Module1::DataAreaLength);
    QVERIFY(reply.RoundTripTime != Module1::NoReplyRtt);
    // The record's other fields, as an echo reply fills them.
    QCOMPARE(reply.Status, 0);
    QCOMPARE(reply.Address, htonl(INADDR_LOOPBACK));
    QCOMPARE(reply.DataSize, quint16(4));
    QCOMPARE(reply.Data, quint32(Module1::ReplyBufferSize - Module1::DataAreaLength));
    QCOMPARE(reply.Ttl, quint8(64));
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

// One echo socket stays open from probe to probe, of the family of the last echo; a change of
// family closes it and opens one of the new family.
void NetLookupTest::echoSocketIsKeptForItsFamilyAlone() {
    const auto echoOnce = [](const char* host) {
        return Module1::Echo(QString::fromLatin1(host), QStringLiteral("Echo")).status;
    };
    QCOMPARE(echoOnce("127.0.0.1"), 0);
    const std::vector<IcmpSocket> first = icmpSockets();
    QVERIFY2(first.size() == 1 && first[0].family == AF_INET, qPrintable(describe(first)));
    QCOMPARE(echoOnce("127.0.0.1"), 0);
    QVERIFY2(icmpSockets() == first, qPrintable(describe(icmpSockets())));

    QCOMPARE(echoOnce("::1"), 0);
    const std::vector<IcmpSocket> six = icmpSockets();
    QVERIFY2(six.size() == 1 && six[0].family == AF_INET6, qPrintable(describe(six)));

    QCOMPARE(echoOnce("127.0.0.1"), 0);
    const std::vector<IcmpSocket> back = icmpSockets();
    QVERIFY2(back.size() == 1 && back[0].family == AF_INET, qPrintable(describe(back)));
}

void NetLookupTest::lateReplyToTheLastEchoIsNotTakenForTheNext_data() {
    QTest::addColumn<QByteArray>("pingGroupRange");
    QTest::addColumn<int>("socketType");
    QTest::newRow("ping socket") << QByteArray("0 2147483647") << int{SOCK_DGRAM};
    QTest::newRow("raw socket") << QByteArray("1 0") << int{SOCK_RAW};
}

// The host ignores echo requests, so the first echo times out; its reply then comes late, made by
// hand, while the kept socket waits for the second echo's. The second must still time out.
void NetLookupTest::lateReplyToTheLastEchoIsNotTakenForTheNext() {
    QFETCH(QByteArray, pingGroupRange);
    QFETCH(int, socketType);
    const QString rangePath = QStringLiteral("/proc/sys/net/ipv4/ping_group_range");
    const QString ignorePath = QStringLiteral("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    QFile rangeFile(rangePath);
    QVERIFY(rangeFile.open(QIODevice::ReadOnly));
    const QByteArray range = rangeFile.readAll();
    rangeFile.close();
    const auto restore = qScopeGuard([&] {
        overwrite(ignorePath, "0");
        overwrite(rangePath, range);
    });
    QVERIFY(overwrite(rangePath, pingGroupRange));
    // An echo of the other family closes the kept IPv4 socket: the next opens one of this row's kind.
    QCOMPARE(Module1::Echo(QStringLiteral("::1"), QStringLiteral("Echo")).status, 0);

    const int sniffer = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    QVERIFY2(sniffer >= 0, std::strerror(errno));
    const auto closeSniffer = qScopeGuard([sniffer] { close(sniffer); });
    QVERIFY(overwrite(ignorePath, "1"));

    const Module1::EchoResult first = Module1::Echo(QStringLiteral("127.0.0.1"), QStringLiteral("Echo"));
    QCOMPARE(first.status, 11010);
    const std::vector<IcmpSocket> open = icmpSockets();
    const auto kept = std::ranges::find(open, AF_INET, &IcmpSocket::family);
    QVERIFY2(kept != open.end(), qPrintable(describe(open)));
    QCOMPARE(kept->type, socketType);

    // The first echo's request, as it went out.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> request; // identifier, sequence
    std::uint8_t packet[1500];
    while (!request) {
        const ssize_t length = recv(sniffer, packet, sizeof packet, MSG_DONTWAIT);
        QVERIFY2(length >= 0, "the first echo's request was not seen");
        const std::size_t header = (packet[0] & 0x0F) * 4u;
        if (static_cast<std::size_t>(length) >= header + 12 && packet[header] == 8 &&
            std::memcmp(packet + header + 8, "Echo", 4) == 0)
            request.emplace(static_cast<std::uint16_t>(packet[header + 4] << 8 | packet[header + 5]),
                            static_cast<std::uint16_t>(packet[header + 6] << 8 | packet[header + 7]));
    }
    std::vector<std::uint8_t> reply{0, 0, 0, 0};
    for (const std::uint16_t field : {request->first, request->second}) {
        reply.push_back(static_cast<std::uint8_t>(field >> 8));
        reply.push_back(static_cast<std::uint8_t>(field));
    }
    reply.insert(reply.end(), {'E', 'c', 'h', 'o'});
    const std::uint16_t sum = icmpChecksum(reply);
    reply[2] = static_cast<std::uint8_t>(sum >> 8);
    reply[3] = static_cast<std::uint8_t>(sum);

    // Sent while the second echo waits.
    std::thread late([&] {
        QTest::qSleep(500);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(sniffer, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    const Module1::EchoResult second = Module1::Echo(QStringLiteral("127.0.0.1"), QStringLiteral("Echo"));
    late.join();
    QCOMPARE(second.status, 11010);
    QVERIFY(!second.echoReply);
    QVERIFY(!second.roundTripMicros);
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

void NetLookupTest::endingProgramStopsWaitingAtOnce() {
    TruncatingNameServer server("127.0.0.2");
    QVERIFY(server.ok());
    QVERIFY(overwrite(resolvPath_, resolvConfLine(server)));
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

QTEST_GUILESS_MAIN(NetLookupTest)
#include "tst_net_lookup.moc"
