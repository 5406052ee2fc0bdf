// SPDX-License-Identifier: GPL-3.0-or-later
// The echo calls against real sockets, inside the private network namespace that the test runner made
// for this process: only lo exists, every packet goes to 127.0.0.0/8, to ::1 or to the 2001:db8::
// addresses this test puts on lo, and the sysctls and nft rules we change belong to this namespace alone.
#include "platform/icmp_echo.h"
#include "platform/icmp_packet.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace platform;
namespace layout = platform::echo_reply_layout;

// Sends real ICMP and ICMPv6 echoes through the platform calls and compares the reply record, the
// typed result, the elapsed time and the CPU time with what a known fault must give. initTestCase
// sets up the faults as nft rules, special routes and extra addresses; init then reads the socket
// kind from the row's name and opens the handles before the test body runs. For answers the kernel
// would not give, a Responder or ErrorResponder6 thread plays the far host while the kernel's echo
// answers are off. The slots share the namespace's sysctls, so init turns those answers back on
// before each row.
Q_DECLARE_METATYPE(platform::IcmpSocketKind)

namespace {

// Preset into RoundTripTime before a call. Finding it unchanged afterwards proves that the call
// wrote no time, which is what a timeout or a failed send must leave behind.
constexpr std::uint32_t NoReplyRtt = 300001;
// Room for the head of the record and 250 bytes of data: the tests compare dataArea(), which is
// ReplySize less HeadSize, with exactly 250 bytes, so the two numbers must change together.
constexpr std::size_t ReplySize = 278;

// Gives the address in network byte order, as the echo calls and the IP header fields take it:
// loopback(13) is 127.0.0.13. The argument must stay within 0 to 255, as a larger one would run
// into the higher octets.
std::uint32_t loopback(int last) {
    return htonl(0x7F000000U | static_cast<std::uint32_t>(last));
}

// Addresses with a fixed role; the nft table of initTestCase acts on the first five.
const std::uint32_t answeringHost = loopback(1);
const std::uint32_t droppingHost = loopback(2);
const std::uint32_t hostUnreachableHost = loopback(3);
const std::uint32_t netUnreachableHost = loopback(4);
const std::uint32_t protUnreachableHost = loopback(5);
const std::uint32_t portUnreachableHost = loopback(6);
const std::uint32_t responderHost = loopback(7);
const std::uint32_t otherHost = loopback(8);
const std::uint32_t spoofedHost = loopback(9);
// Routes of the local table, so that sendto itself fails for these three.
const std::uint32_t unreachableRouteHost = loopback(10);
const std::uint32_t noRouteHost = loopback(11);
const std::uint32_t prohibitedRouteHost = loopback(12);

// Echo requests to this one are counted and dropped, so that a test can tell when one is in flight.
const std::uint32_t countedDropHost = loopback(13);

// Parses a literal into a socket address with port, flow label and scope left at zero. It also
// runs during static initialisation for the constants below, where no test can fail yet, so a
// malformed literal ends the process instead.
sockaddr_in6 ipv6(const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text, &address.sin6_addr) != 1)
        qFatal("bad IPv6 address in a test: %s", text);
    return address;
}

// The IPv6 addresses with a role; initTestCase puts the 2001:db8:: ones on lo.
const sockaddr_in6 answeringHost6 = ipv6("::1");
const sockaddr_in6 droppingHost6 = ipv6("2001:db8::2");
// The ip6 counter rule drops requests to this address, so that countedDrops("ip6") shows when one
// has left the sender.
const sockaddr_in6 countedDropHost6 = ipv6("2001:db8::7");
const char* const addressesOnLo6[] = {"2001:db8::2", "2001:db8::3", "2001:db8::4", "2001:db8::5",
                                      "2001:db8::6", "2001:db8::7", "2001:db8::8", "2001:db8::9",
                                      "2001:db8::a", "2001:db8::b"};
// The responder's host, and the router in front of it that reports on its behalf.
const sockaddr_in6 responderHost6 = ipv6("2001:db8::8");
// Used as the source address of the error reports. It differs from responderHost6, so a report
// comes from a host other than the one the echo was sent to, as it does with a real router.
const sockaddr_in6 routerHost6 = ipv6("2001:db8::9");

// Declaring and deleting the tables first makes the set-up repeatable in one namespace.
const char faultRules[] = R"(table ip tarvok_faults
delete table ip tarvok_faults
table ip tarvok_faults {
    counter countedDrops {}
    chain input {
        type filter hook input priority 0; policy accept;
        ip daddr 127.0.0.2 icmp type echo-request drop
        ip daddr 127.0.0.3 icmp type echo-request reject with icmp type host-unreachable
        ip daddr 127.0.0.4 icmp type echo-request reject with icmp type net-unreachable
        ip daddr 127.0.0.5 icmp type echo-request reject with icmp type prot-unreachable
        ip daddr 127.0.0.6 icmp type echo-request reject with icmp type port-unreachable
        ip daddr 127.0.0.13 icmp type echo-request counter name countedDrops drop
    }
}
table ip6 tarvok_faults
delete table ip6 tarvok_faults
table ip6 tarvok_faults {
    counter countedDrops {}
    chain input {
        type filter hook input priority 0; policy accept;
        ip6 daddr 2001:db8::2 icmpv6 type echo-request drop
        ip6 daddr 2001:db8::3 icmpv6 type echo-request reject with icmpv6 type addr-unreachable
        ip6 daddr 2001:db8::4 icmpv6 type echo-request reject with icmpv6 type port-unreachable
        ip6 daddr 2001:db8::5 icmpv6 type echo-request reject with icmpv6 type admin-prohibited
        ip6 daddr 2001:db8::6 icmpv6 type echo-request reject with icmpv6 type no-route
        ip6 daddr 2001:db8::7 icmpv6 type echo-request counter name countedDrops drop
    }
    chain output {
        type filter hook output priority 0; policy accept;
        ip6 daddr 2001:db8::a icmpv6 type echo-request reject with icmpv6 type admin-prohibited
        ip6 daddr 2001:db8::b icmpv6 type echo-request drop
    }
}
)";

// Succeeds if the file opens and takes the value with its newline, hence size() + 1. The QFile
// closes on return, so anything still in its buffer has been handed to the kernel before the
// caller's next step.
bool writeSysctl(const char* name, const QByteArray& value) {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    return file.open(QIODevice::WriteOnly) && file.write(value + '\n') == value.size() + 1;
}

bool writeIpv6IcmpSysctl(const char* name, const QByteArray& value) {
    QFile file(QStringLiteral("/proc/sys/net/ipv6/icmp/") + QLatin1String(name));
    return file.open(QIODevice::WriteOnly) && file.write(value + '\n') == value.size() + 1;
}

// Trims the newline that proc files end with, so that "0\n" compares equal to "0". A file that
// cannot be opened gives an empty array, which fails such a comparison.
QByteArray readProcFile(const char* path) {
    QFile file{QString::fromLatin1(path)};
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Runs one of the network tools of this namespace; anything but exit code 0 is a broken fixture and
// comes back as the error text.
QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForStarted())
        return program + QStringLiteral(" did not start: ") + tool.errorString();
    tool.write(input);
    // Closing the channel gives the tool its end of input. Without it "nft -f -" would go on
    // waiting for more rules until waitForFinished gives up.
    tool.closeWriteChannel();
    if (!tool.waitForFinished() || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return program + ' ' + arguments.join(' ') + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(tool.readAllStandardError());
    }
    return {};
}

// Counts the entries of /proc/self/fd; QDir::System brings in sockets and pipes, which Files alone
// would leave out. The descriptor that the listing itself needs is open during every count, so two
// counts can be compared even though neither is the exact number.
int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// CPU time of the calling thread alone, so a responder working in its own thread does not add to
// the figure. Two readings around a call show whether it slept or spun while it waited.
std::int64_t threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Puts the value together from little-endian bytes one at a time, so the address needs no
// alignment.
std::uint32_t readU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The caller's reply record as the probe hands it over: all zero, RoundTripTime preset.
struct ReplyRecord {
    std::array<std::uint8_t, ReplySize> bytes{};

    // Writes the preset in little-endian order, as readU32 reads it back: 300001 is 0x000493E1, so
    // the bytes are E1, 93, 04, 00.
    ReplyRecord() {
        for (int i = 0; i < 4; ++i)
            bytes[layout::RoundTripTime + i] = static_cast<std::uint8_t>(NoReplyRtt >> (8 * i));
    }
    // Copies the four bytes without swapping them. The result stays in network order and compares
    // directly with the loopback() constants.
    std::uint32_t address() const {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + layout::Address, 4);
        return value;
    }
    std::uint32_t status() const { return readU32(bytes.data() + layout::Status); }
    std::uint32_t roundTrip() const { return readU32(bytes.data() + layout::RoundTripTime); }
    std::uint16_t dataSize() const {
        return static_cast<std::uint16_t>(bytes[layout::DataSize] | bytes[layout::DataSize + 1] << 8);
    }
    std::uint32_t dataOffset() const { return readU32(bytes.data() + layout::Data); }
    // Everything behind the head, not just the dataSize() bytes, so that a comparison also covers
    // what the call left or cleared after the payload.
    QByteArray dataArea() const {
        return QByteArray(reinterpret_cast<const char*>(bytes.data() + layout::HeadSize),
                          static_cast<qsizetype>(ReplySize - layout::HeadSize));
    }
};

// What one blocking call returned and wrote, with two clocks: elapsedMs is wall time and shows
// when the wait ended, cpuMs is the caller's processor time and shows how it waited.
struct RecordedEcho {
    std::uint32_t returned = 0;
    ReplyRecord reply;
    qint64 elapsedMs = 0;
    std::int64_t cpuMs = 0;
};

// Runs IcmpSendEcho on a copy of the preset, so the caller can pass garbage and later compare
// against its own untouched record. The payload length is cut to 16 bits, which limits payloads to
// 65535 bytes; the data area of the record already limits useful ones to 250.
RecordedEcho sendEcho(IcmpHandle handle, std::uint32_t destination, const QByteArray& payload,
                      std::uint32_t timeoutMs, ReplyRecord preset = {}) {
    RecordedEcho result;
    result.reply = preset;
    QElapsedTimer clock;
    const std::int64_t cpuBefore = threadCpuMs();
    // The clock starts before the call and is read after it, so it encloses the round trip. That
    // is why the tests may require roundTrip() <= elapsedMs.
    clock.start();
    result.returned =
        IcmpSendEcho(handle, destination, payload.constData(), static_cast<std::uint16_t>(payload.size()),
                     nullptr, result.reply.bytes.data(), ReplySize, timeoutMs);
    result.elapsedMs = clock.elapsed();
    result.cpuMs = threadCpuMs() - cpuBefore;
    return result;
}

// An echo that got no reply: no data came back, and either the whole timeout passed without a time,
// or an error ended the wait at once with the time until it came.
void checkUnanswered(const RecordedEcho& result, std::uint32_t status, std::uint32_t timeoutMs) {
    // A failing QCOMPARE or QVERIFY here marks the test as failed but returns only from this
    // helper, so the caller would carry on. Its callers therefore use it as their last step.
    QCOMPARE(result.reply.dataSize(), std::uint16_t{0});
    QCOMPARE(result.reply.dataArea(), QByteArray(250, '\0'));
    if (status == ip_status::ReqTimedOut) {
        // For a timeout of 1000 ms the wait must last from 1000 to 1199 ms: ending early would cut
        // off a late answer, and the upper bound catches a wait that was started afresh.
        QVERIFY2(result.elapsedMs >= timeoutMs && result.elapsedMs < timeoutMs + 200,
                 qPrintable(QString::number(result.elapsedMs)));
        QCOMPARE(result.reply.roundTrip(), NoReplyRtt);
    } else {
        // An error report ends the wait long before the timeout. The 500 ms bound tells this case
        // from a call that noticed the error only when its time ran out.
        QVERIFY2(result.elapsedMs < 500, qPrintable(QString::number(result.elapsedMs)));
        QVERIFY(result.reply.roundTrip() <= result.elapsedMs);
    }
}

// The twin of sendEcho for Icmp6SendEcho, with the same order of clocks, so that the checks on
// elapsed and CPU time mean the same for both families.
RecordedEcho sendEcho6(IcmpHandle handle, const sockaddr_in6& destination, const QByteArray& payload,
                       std::uint32_t timeoutMs, ReplyRecord preset = {}) {
    RecordedEcho result;
    result.reply = preset;
    QElapsedTimer clock;
    const std::int64_t cpuBefore = threadCpuMs();
    clock.start();
    result.returned =
        Icmp6SendEcho(handle, destination, payload.constData(), static_cast<std::uint16_t>(payload.size()),
                      nullptr, result.reply.bytes.data(), ReplySize, timeoutMs);
    result.elapsedMs = clock.elapsed();
    result.cpuMs = threadCpuMs() - cpuBefore;
    return result;
}

// The span borrows the array's memory and must not outlive it. For bytesOf("Echo") the array is a
// temporary that lives until the end of the full expression, which covers a whole IcmpEcho or
// runInSteps call.
std::span<const std::uint8_t> bytesOf(const QByteArray& payload) {
    return {reinterpret_cast<const std::uint8_t*>(payload.constData()),
            static_cast<std::size_t>(payload.size())};
}

// A PendingEcho driven as an event loop drives it: readable() whenever its socket is (POLLERR
// included, which poll reports unasked), expire() once its deadline has passed.
struct SteppedEcho {
    platform::EchoResult result;
    int wakes = 0; // the readable() calls before the result
    std::int64_t cpuMs = 0;
};

// Constructing the PendingEcho sends the request, and the loop then waits on its descriptor until
// there is a result. When the send fails the result is there from the start, the loop body never
// runs and wakes stays 0.
SteppedEcho runInSteps(IcmpHandle handle, std::uint32_t destination, std::span<const std::uint8_t> payload,
                       std::uint32_t timeoutMs) {
    SteppedEcho stepped;
    const std::int64_t cpuBefore = threadCpuMs();
    PendingEcho echo(handle, destination, payload, timeoutMs);
    while (!echo.result()) {
        // The time left is worked out again on every turn, against the monotonic clock that
        // deadlineNs() refers to. A stray that wakes the loop therefore uses up part of the one
        // deadline and does not start a new one.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t leftNs =
            echo.deadlineNs() - (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
        // The deadline is checked before polling, so a negative time never reaches ppoll. expire()
        // settles the result, which the code after the loop reads without a further check.
        if (leftNs <= 0) {
            echo.expire();
            break;
        }
        pollfd socket{echo.descriptor(), POLLIN, 0};
        // Split into seconds and the nanosecond rest, since tv_nsec must stay below one second:
        // 1'500'000'000 ns become 1 s and 500'000'000 ns.
        const timespec left{static_cast<time_t>(leftNs / 1'000'000'000),
                            static_cast<long>(leftNs % 1'000'000'000)};
        // Zero means that the time ran out and a negative value that the call was interrupted.
        // Both just go round the loop again, where the deadline decides.
        if (::ppoll(&socket, 1, &left, nullptr) > 0) {
            ++stepped.wakes;
            echo.readable();
        }
    }
    stepped.result = *echo.result();
    stepped.cpuMs = threadCpuMs() - cpuBefore;
    return stepped;
}

// Returns the address in network order, or nothing if there is no sender or it is not an IPv4 one.
// Comparing optionals lets a missing sender fail a QCOMPARE like a wrong one.
std::optional<std::uint32_t> ipv4Of(const std::optional<sockaddr_storage>& address) {
    if (!address || address->ss_family != AF_INET)
        return std::nullopt;
    return reinterpret_cast<const sockaddr_in&>(*address).sin_addr.s_addr;
}

// Owns one handle for a scope and closes it at the end, also when a failing check returns from the
// test early. It cannot be copied, since two owners would close the same handle twice.
class EchoHandle {
public:
    explicit EchoHandle(bool ipv6 = false) : handle_(ipv6 ? Icmp6CreateFile() : IcmpCreateFile()) {}
    ~EchoHandle() {
        // Opening can fail, and then there is nothing to close. The tests see such a failure
        // through IcmpHandleKind, which init compares with the kind it asked for.
        if (handle_ != INVALID_HANDLE_VALUE)
            IcmpCloseHandle(handle_);
    }
    EchoHandle(const EchoHandle&) = delete;
    EchoHandle& operator=(const EchoHandle&) = delete;
    IcmpHandle get() const { return handle_; }

private:
    IcmpHandle handle_;
};

// Packets the named counter of initTestCase's tables has seen; -1 when it cannot be read.
int countedDrops(const char* family) {
    QProcess nft;
    nft.start(QStringLiteral("nft"),
              {QStringLiteral("list"), QStringLiteral("counter"), QLatin1String(family),
               QStringLiteral("tarvok_faults"), QStringLiteral("countedDrops")});
    if (!nft.waitForFinished() || nft.exitCode() != 0)
        return -1;
    // The listing holds text such as "packets 3 bytes 96". Skipping the 8 characters of "packets "
    // and cutting at the next space leaves "3"; text without that word gives -1, not a count of 0.
    const QByteArray text = nft.readAllStandardOutput();
    const qsizetype at = text.indexOf("packets ");
    return at < 0 ? -1 : text.mid(at + 8).split(' ').value(0).toInt();
}

// Whether an unprivileged ping socket is allowed is per namespace; shutting every group out leaves the
// raw socket, which we may open as root.
bool allowPingSockets(IcmpSocketKind kind) {
    // The sysctl holds the lowest and the highest group allowed. "0 2147483647" lets all groups
    // in, while "1 0" has its lower end above its upper end and so holds no group. The range is
    // looked at when a socket is created, so this must run before the handle is opened.
    return writeSysctl("ping_group_range", kind == IcmpSocketKind::Ping ? "0 2147483647" : "1 0");
}

// A host on 127.0.0.7 that answers our requests from a script, with the kernel's own echo answers
// switched off: one script per request it sees, and silence once the scripts run out.
class Responder {
public:
    enum class Send {
        Reply,
        WrongSequence,
        WrongPayload,
        SpoofedSource,           // the right reply, but from 127.0.0.9
        HostUnreachable,         // an ICMP error quoting the request
        UnreachableForOtherHost, // the same error quoting a request to 127.0.0.8
        WrongSequenceFlood,      // a wrong-sequence reply every 10 ms until stopped
    };
    // delayMs is the pause before this step, counted from the end of the step before, so the
    // delays of a script add up.
    struct Step {
        Send send;
        int delayMs = 0;
    };
    using Script = std::vector<Step>;

    explicit Responder(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        const int on = 1;
        // With IP_HDRINCL the code supplies the IP header itself, which SpoofedSource needs in
        // order to name another sender. The thread starts last and only if both steps worked, so
        // ready() reports the whole set-up.
        if (fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0)
            thread_ = std::thread([this] { run(); });
    }
    ~Responder() {
        // The order matters: the flag makes run() and pause() give up, the join waits for that,
        // and the descriptor is closed once no thread uses it any more.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool ready() const { return thread_.joinable(); }
    // Counts requests beyond the end of the scripts too, so a test can prove that exactly one was
    // sent, or none.
    int requestsSeen() const { return seen_; }

private:
    void run() {
        std::array<std::uint8_t, 2048> buffer{};
        while (!stop_) {
            pollfd poll{fd_, POLLIN, 0};
            // Waits at most 10 ms at a time, so that stop_ is noticed soon even when no packet
            // arrives.
            if (::poll(&poll, 1, 10) <= 0)
                continue;
            const ssize_t length = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // An IPv4 header without options has 20 bytes and an ICMP header 8; anything shorter
            // cannot be a request, and the fixed offsets below would read stale buffer content.
            if (length < 28)
                continue;
            // The low four bits of the first byte give the header length in 32-bit words: 0x45
            // gives 5 words, 20 bytes. A header with options is longer, so the ICMP part is looked
            // for behind this length and not at a fixed offset.
            const std::size_t headerLength = (buffer[0] & 0x0F) * 4u;
            std::uint32_t destination = 0;
            std::memcpy(&destination, buffer.data() + 16, 4);
            // The raw socket also sees the replies and errors on lo, the ones sent from here
            // included. Requiring our address and the type of a request keeps them out of the
            // count and stops the responder from answering itself.
            if (destination != responderHost || static_cast<std::size_t>(length) < headerLength + 8 ||
                buffer[headerLength] != icmp::TypeEchoRequest)
                continue;
            // The old value of seen_ is the index of this request's script, so the first request
            // plays scripts_[0]. Later requests than there are scripts are still counted but get
            // no answer.
            const std::size_t index = static_cast<std::size_t>(seen_++);
            if (index < scripts_.size()) {
                play(scripts_[index],
                     std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)),
                     headerLength);
            }
        }
    }

    void play(const Script& script, std::span<const std::uint8_t> request, std::size_t headerLength) {
        // Bytes 12 to 15 of the IP header hold the source address, which is where the answers go.
        std::uint32_t requester = 0;
        std::memcpy(&requester, request.data() + 12, 4);
        const auto icmpPart = request.subspan(headerLength);
        for (const Step& step : script) {
            if (!pause(step.delayMs))
                return;
            // The flood has no end of its own. It runs until the destructor sets stop_, so steps
            // listed after it would never be played.
            if (step.send == Send::WrongSequenceFlood) {
                while (pause(10))
                    send(responderHost, requester, echoReply(icmpPart, 1, {}));
                return;
            }
            if (step.send == Send::HostUnreachable || step.send == Send::UnreachableForOtherHost) {
                // An ICMP error carries the IP header of the packet it is about and at least 8
                // bytes behind it. With a 20-byte header that makes 28 bytes, just enough to
                // include the identifier and sequence of the request.
                std::vector<std::uint8_t> quoted(request.begin(), request.begin() + headerLength + 8);
                // Overwrites the destination address in the quoted header, at offset 16.
                // Everything else still matches our request, so a receiver can tell the difference
                // by the quoted destination alone.
                if (step.send == Send::UnreachableForOtherHost)
                    std::memcpy(quoted.data() + 16, &otherHost, 4);
                // Type 3 with code 1 is "host unreachable". The checksum field, bytes 2 and 3, is
                // passed as zero because withChecksum sums over it.
                send(responderHost, requester, withChecksum({3, 1, 0, 0, 0, 0, 0, 0}, quoted));
                continue;
            }
            const int sequenceShift = step.send == Send::WrongSequence ? 1 : 0;
            const bool otherPayload = step.send == Send::WrongPayload;
            const std::uint32_t source = step.send == Send::SpoofedSource ? spoofedHost : responderHost;
            send(source, requester, echoReply(icmpPart, sequenceShift, otherPayload));
        }
    }

    // Joins header and body and writes the checksum over both, high byte first, into bytes 2 and
    // 3. These must be zero on entry, as the sum is taken with them in place; both callers see to
    // that.
    static std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> header,
                                                  std::span<const std::uint8_t> body) {
        header.insert(header.end(), body.begin(), body.end());
        const std::uint16_t checksum = icmp::internetChecksum(header);
        header[2] = static_cast<std::uint8_t>(checksum >> 8);
        header[3] = static_cast<std::uint8_t>(checksum);
        return header;
    }

    // Builds the reply from the request, keeping identifier, sequence and payload unless told
    // otherwise. Each kind of stray thus differs from the right reply in one respect, and a test
    // row shows which check rejects it.
    static std::vector<std::uint8_t> echoReply(std::span<const std::uint8_t> request, int sequenceShift,
                                               bool otherPayload) {
        std::vector<std::uint8_t> header(request.begin(), request.begin() + 8);
        header[0] = icmp::TypeEchoReply;
        header[2] = header[3] = 0;
        // The sequence is read and written in network order, and the cast wraps it: a shift of 1
        // turns 0x00FF into 0x0100 and 0xFFFF into 0.
        const std::uint16_t sequence =
            static_cast<std::uint16_t>((header[6] << 8 | header[7]) + sequenceShift);
        header[6] = static_cast<std::uint8_t>(sequence >> 8);
        header[7] = static_cast<std::uint8_t>(sequence);
        std::vector<std::uint8_t> payload(request.begin() + 8, request.end());
        // Flips one bit of the last byte, so "Echo" becomes "EchO". The length stays the same, and
        // only a comparison of the content can find the difference. An empty payload has no byte
        // to change and is sent as it is.
        if (otherPayload && !payload.empty())
            payload.back() ^= 0x20;
        return withChecksum(std::move(header), payload);
    }

    // Puts a 20-byte IPv4 header in front of the message: version 4 with 5 words, total length,
    // lifetime 64, protocol and both addresses. The header checksum stays zero because Linux fills
    // it in for IP_HDRINCL sockets. The lifetime matters to echoInSteps, which expects a ttl of 64
    // from the responder as well.
    void send(std::uint32_t source, std::uint32_t destination, const std::vector<std::uint8_t>& icmpMessage) {
        std::vector<std::uint8_t> datagram(20);
        datagram[0] = 0x45;
        const std::uint16_t total = static_cast<std::uint16_t>(20 + icmpMessage.size());
        datagram[2] = static_cast<std::uint8_t>(total >> 8);
        datagram[3] = static_cast<std::uint8_t>(total);
        datagram[8] = 64;
        datagram[9] = IPPROTO_ICMP;
        std::memcpy(datagram.data() + 12, &source, 4);
        std::memcpy(datagram.data() + 16, &destination, 4);
        datagram.insert(datagram.end(), icmpMessage.begin(), icmpMessage.end());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = destination;
        (void)::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
    }

    // Sleeps in small steps so that the destructor never waits for a long script.
    bool pause(int ms) {
        // For 12 ms it sleeps 5, 5 and 2 ms, looking at stop_ before each part. The result tells
        // the caller whether to go on; with 0 ms it does not sleep and merely reports that.
        for (int waited = 0; waited < ms && !stop_; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, ms - waited)));
        return !stop_;
    }

    std::vector<Script> scripts_;
    int fd_ = -1;
    // The thread is started in the constructor's body and not in its initialisers. By then stop_
    // and seen_, declared after it, have their values, and the thread can read them at once.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
};

using Send = Responder::Send;

// The IPv6 counterpart, for the reports only a router sends: the router on 2001:db8::9 answers every
// echo request to 2001:db8::8 with one ICMPv6 error, quoting the request, while the kernel's own echo
// answers are switched off. A raw ICMPv6 socket hands over neither the IPv6 header of what it reads
// nor takes one to send (RFC 3542 section 3), so the quoted header is rebuilt from what is known of
// the request, and the kernel fills in the error's checksum (section 3.1).
class ErrorResponder6 {
public:
    // An aggregate with defaults, so that a row names just the fields that matter to it; the other
    // fields of the report go out as zero.
    struct Error {
        int type = 0;
        int code = 0;
        std::uint32_t field = 0; // the MTU of packet too big, the pointer of a parameter problem
        bool behindDestinationOptions = false; // quote the request behind an extension header
    };

    explicit ErrorResponder6(const Error& error) : error_(error) {
        // Two sockets, because the requests come in on one address and the reports must leave from
        // another. Binding send_ to the router's address sets the source of what it sends.
        listen_ = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        send_ = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        // Bound to an address, a raw IPv6 socket reads only what is sent to it.
        if (listen_ >= 0 && send_ >= 0 && bindTo(listen_, responderHost6) && bindTo(send_, routerHost6))
            thread_ = std::thread([this] { run(); });
    }
    ~ErrorResponder6() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const int fd : {listen_, send_})
            if (fd >= 0)
                ::close(fd);
    }
    ErrorResponder6(const ErrorResponder6&) = delete;
    ErrorResponder6& operator=(const ErrorResponder6&) = delete;

    bool ready() const { return thread_.joinable(); }
    int requestsSeen() const { return seen_; }

private:
    static bool bindTo(int fd, const sockaddr_in6& address) {
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    void run() {
        std::array<std::uint8_t, 2048> buffer{};
        while (!stop_) {
            pollfd poll{listen_, POLLIN, 0};
            if (::poll(&poll, 1, 10) <= 0)
                continue;
            sockaddr_in6 requester{};
            socklen_t length = sizeof requester;
            const ssize_t size = ::recvfrom(listen_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&requester), &length);
            // A raw ICMPv6 socket delivers data from the ICMPv6 header on, so the type is byte 0
            // here, unlike in Responder::run. The size check makes sure that the 8-byte echo
            // header is complete.
            if (size < 8 || buffer[0] != icmp::Type6EchoRequest)
                continue;
            ++seen_;
            report(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)), requester);
        }
    }

    // The message is laid out as the 8-byte error header, the rebuilt 40-byte IPv6 header, the
    // optional extension header and then the entire request. The receiver recognises its echo by
    // this quoted part.
    void report(std::span<const std::uint8_t> request, const sockaddr_in6& requester) {
        std::vector<std::uint8_t> extension;
        if (error_.behindDestinationOptions) // next header ICMPv6, length 0, then a PadN of 4 bytes
            extension = {icmp::NextHeaderIcmpv6, 0, 1, 4, 0, 0, 0, 0};
        // The payload length of an IPv6 header counts what follows the 40 bytes, extension headers
        // included. For "Echo" the request has 8 + 4 = 12 bytes, so 12 is written, or 20 with the
        // extension.
        const std::size_t payloadLength = extension.size() + request.size();
        // The four field bytes go out high byte first: 1280 becomes 0, 0, 5, 0. Bytes 2 and 3 are
        // the place of the checksum.
        std::vector<std::uint8_t> message = {std::uint8_t(error_.type),
                                             std::uint8_t(error_.code),
                                             0,
                                             0,
                                             std::uint8_t(error_.field >> 24),
                                             std::uint8_t(error_.field >> 16),
                                             std::uint8_t(error_.field >> 8),
                                             std::uint8_t(error_.field)};
        // Starts with version 6. The next-header byte names ICMPv6, or 60, destination options, if
        // the extension stands in between; the extension then names ICMPv6 itself, which keeps the
        // chain of headers complete.
        const std::uint8_t header[8] = {0x60,
                                        0,
                                        0,
                                        0,
                                        std::uint8_t(payloadLength >> 8),
                                        std::uint8_t(payloadLength),
                                        std::uint8_t(extension.empty() ? icmp::NextHeaderIcmpv6 : 60),
                                        64};
        message.insert(message.end(), std::begin(header), std::end(header));
        // The sender of the request becomes the quoted source. The quoted destination can be taken
        // from the constant, since listen_ is bound to that address and receives nothing for
        // another.
        const auto* from = requester.sin6_addr.s6_addr;
        message.insert(message.end(), from, from + 16);
        const auto* to = responderHost6.sin6_addr.s6_addr;
        message.insert(message.end(), to, to + 16);
        message.insert(message.end(), extension.begin(), extension.end());
        message.insert(message.end(), request.begin(), request.end());
        (void)::sendto(send_, message.data(), message.size(), 0,
                       reinterpret_cast<const sockaddr*>(&requester), sizeof requester);
    }

    Error error_;
    int listen_ = -1;
    int send_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
};

// The names are more than labels: they begin the row tags, and kindOfRow finds the kind by them.
// echo6ToAnycastTakesAnyAnswer also walks this table, so a new entry reaches both.
constexpr std::pair<IcmpSocketKind, const char*> socketKinds[] = {{IcmpSocketKind::Ping, "ping socket"},
                                                                  {IcmpSocketKind::Raw, "raw socket"}};

// Adds the row once for each socket kind, named "<kind>: <what>"; init() reads the kind from that
// name and opens the handles of the row.
template <typename... Values> void addForBothKinds(const char* what, const Values&... values) {
    for (const auto& [kind, name] : socketKinds)
        (QTest::addRow("%s: %s", name, what) << ... << values);
}

// Compares with the name and its colon: "raw socket: no payload" gives Raw. A function without
// rows has a null tag, and rows such as "IPv4" start with neither name; both give nullopt, and
// init then opens nothing.
std::optional<IcmpSocketKind> kindOfRow(const char* tag) {
    for (const auto& [kind, name] : socketKinds)
        if (tag != nullptr && QByteArray(tag).startsWith(QByteArray(name) + ':'))
            return kind;
    return std::nullopt;
}

} // namespace

// addColumn and QFETCH carry these types as Qt metatypes. The macro specialises a template of the
// global namespace, so it has to stand outside the unnamed namespace above.
Q_DECLARE_METATYPE(Responder::Script)
Q_DECLARE_METATYPE(ErrorResponder6::Error)

class TestPlatformLoopback : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order of declaration: initTestCase once at the start,
    // then for each test function its _data slot, with init and cleanup around every row. A
    // failure in initTestCase keeps the tests from running at all.
    void initTestCase();
    void init();
    void cleanup();

    void echoFromLoopback_data();
    void echoFromLoopback();
    void faults_data();
    void faults();
    void sendFailsAtOnce_data();
    void sendFailsAtOnce();
    void strays_data();
    void strays();
    void staleErrorOfEarlierCall_data();
    void staleErrorOfEarlierCall();
    void echoInSteps_data();
    void echoInSteps();
    void echoInStepsOnABusySocketFailsAtOnce();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void echo6FromLoopback_data();
    void echo6FromLoopback();
    void faults6_data();
    void faults6();
    void routerErrors6_data();
    void routerErrors6();
    void echo6ToAnycastTakesAnyAnswer();
    void abandonedWaitsEndAtOnce();
    void neitherSocketAllowed_data();
    void neitherSocketAllowed();
    void noDescriptorLeaks();

private:
    // For the rows of addForBothKinds: the socket kind the row names, with a handle of each family on it.
    IcmpSocketKind kind_ = IcmpSocketKind::None;
    // Filled by init and emptied by cleanup. A test that uses them must get its rows from
    // addForBothKinds, as they stay empty for other rows; the remaining tests open their own
    // handles.
    std::optional<EchoHandle> handle4_;
    std::optional<EchoHandle> handle6_;
};

void TestPlatformLoopback::initTestCase() {
    // Everything below changes the network namespace: never do that to the host's.
    struct if_nameindex* interfaces = if_nameindex();
    QVERIFY(interfaces != nullptr);
    QStringList names;
    // The list ends with an entry whose index is 0. The names are copied out first because the
    // next call frees the whole list.
    for (auto* i = interfaces; i->if_index != 0; ++i)
        names << QString::fromLatin1(i->if_name);
    if_freenameindex(interfaces);
    // A network namespace made for the test has lo and nothing else. Any further interface means
    // that the rules and sysctls below could reach a network in use, so the test stops before its
    // first change.
    if (names != QStringList{QStringLiteral("lo")}) {
        QFAIL(qPrintable(
            QStringLiteral("not inside a private network namespace (interfaces: %1)").arg(names.join(' '))));
    }
    struct stat ours {};
    struct stat init {};
    // The inode number of such a file identifies the namespace, so equal numbers mean that this
    // process shares the one of process 1. This covers a host that happens to have no interface
    // but lo.
    if (::stat("/proc/self/ns/net", &ours) == 0 && ::stat("/proc/1/ns/net", &init) == 0 &&
        ours.st_ino == init.st_ino)
        QFAIL("in the same network namespace as process 1");
    QVERIFY2(::geteuid() == 0, "needs root for raw sockets, sysctls and nft");

    // Error replies to loopback are never rate limited per host; lift the global limit too.
    QVERIFY(writeSysctl("icmp_ratelimit", "0"));
    QVERIFY(writeSysctl("icmp_msgs_per_sec", "100000"));
    const QString nftError =
        runTool(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")}, faultRules);
    QVERIFY2(nftError.isEmpty(), qPrintable(nftError));
    for (const auto& [type, host] :
         {std::pair{"unreachable", "127.0.0.10/32"}, std::pair{"throw", "127.0.0.11/32"},
          std::pair{"prohibit", "127.0.0.12/32"}}) {
        const QString ipError = runTool(
            QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("replace"), QLatin1String(type),
                                   QLatin1String(host), QStringLiteral("table"), QStringLiteral("local")});
        QVERIFY2(ipError.isEmpty(), qPrintable(ipError));
    }

    // ::1 is there once lo is up, unless IPv6 is switched off for the namespace.
    QCOMPARE(readProcFile("/proc/sys/net/ipv6/conf/lo/disable_ipv6"), QByteArray("0"));
    // "nodad" skips duplicate address detection, so an address can be bound and used right after
    // ip returns instead of staying tentative for a while.
    for (const char* address : addressesOnLo6) {
        const QString ipError = runTool(
            QStringLiteral("ip"), {QStringLiteral("-6"), QStringLiteral("address"), QStringLiteral("replace"),
                                   QLatin1String(address) + QStringLiteral("/128"), QStringLiteral("dev"),
                                   QStringLiteral("lo"), QStringLiteral("nodad")});
        QVERIFY2(ipError.isEmpty(), qPrintable(ipError));
    }
    // Zero lifts the limit on ICMPv6 errors. Otherwise the rejects of one row could be held back
    // because of earlier rows, and an expected report would look like a timeout.
    QVERIFY(writeIpv6IcmpSysctl("ratelimit", "0"));
}

void TestPlatformLoopback::init() {
    // A test that switched the kernel's answers off may have left through a failing check. Setting
    // both switches before each row keeps one failure from spreading to the tests after it.
    QVERIFY(writeSysctl("icmp_echo_ignore_all", "0"));
    QVERIFY(writeIpv6IcmpSysctl("echo_ignore_all", "0"));
    const auto kind = kindOfRow(QTest::currentDataTag());
    if (!kind)
        return;
    kind_ = *kind;
    // Must come before the handles are opened, as the kind of a socket is settled when it is made.
    QVERIFY(allowPingSockets(kind_));
    handle4_.emplace(false);
    handle6_.emplace(true);
    // Confirms that the row runs on the socket it names. Without this check a fallback to the
    // other kind would let the tests pass while half of the rows tested nothing new.
    QCOMPARE(IcmpHandleKind(handle4_->get()), kind_);
    QCOMPARE(IcmpHandleKind(handle6_->get()), kind_);
}

void TestPlatformLoopback::cleanup() {
    // Closes the sockets between rows, so that packets still queued for one row cannot show up in
    // the next.
    handle4_.reset();
    handle6_.reset();
    kind_ = IcmpSocketKind::None;
}

void TestPlatformLoopback::echoFromLoopback_data() {
    QTest::addColumn<QByteArray>("payload");

    // Three bytes, so the checksum has a last byte without a partner, and 0xFF there shows up any
    // sign extension of a char in the sum.
    const QByteArray oddHigh("Ec\xFF");
    const QByteArray fullArea(250, 'x');
    addForBothKinds("the probe's payload", QByteArray("Echo"));
    // On the raw socket our own checksum goes on the wire; the kernel drops the request if it is wrong.
    addForBothKinds("odd payload with a high last byte", oddHigh);
    // 250 bytes end exactly at the end of the reply record, the largest payload for which the
    // whole answer fits.
    addForBothKinds("payload filling the data area", fullArea);
    addForBothKinds("no payload", QByteArray());
}

void TestPlatformLoopback::echoFromLoopback() {
    QFETCH(QByteArray, payload);

    // Garbage behind the head shows whether the call zeroes what follows the payload.
    ReplyRecord preset;
    std::memset(preset.bytes.data() + layout::HeadSize, 0xAA, ReplySize - layout::HeadSize);
    // The same echo goes out twice, once through the call that fills a record and once through the
    // typed one, so that both views of an answer are checked against the same host and payload.
    const RecordedEcho result = sendEcho(handle4_->get(), answeringHost, payload, 3000, preset);
    const platform::EchoResult typed = IcmpEcho(handle4_->get(), answeringHost, bytesOf(payload), 3000);

    QVERIFY(typed.echoReply);
    QCOMPARE(typed.status, ip_status::Success);
    QCOMPARE(typed.family, AddressFamily::Ipv4);
    QVERIFY(typed.roundTripMicros && *typed.roundTripMicros >= 0 && *typed.roundTripMicros < 3'000'000);
    // 64 is the usual initial lifetime on Linux, and the reply crosses no router on lo that would
    // lower it.
    QCOMPARE(typed.ttl, std::optional<std::uint8_t>(64));
    QCOMPARE(ipv4Of(typed.responder), std::optional(answeringHost));
    QCOMPARE(result.returned, 1u);
    QCOMPARE(result.reply.status(), ip_status::Success);
    QVERIFY2(result.reply.roundTrip() < 3000, qPrintable(QString::number(result.reply.roundTrip())));
    QVERIFY(result.reply.roundTrip() <= result.elapsedMs);
    QCOMPARE(result.reply.address(), answeringHost);
    QCOMPARE(result.reply.dataSize(), static_cast<std::uint16_t>(payload.size()));
    QCOMPARE(result.reply.dataOffset(), static_cast<std::uint32_t>(layout::HeadSize));
    QCOMPARE(result.reply.bytes[layout::OptionsTtl], std::uint8_t{64});
    // For "Echo" this is the 4 bytes and 246 zeros. As the area was filled with 0xAA before, the
    // zeros can only have been written by the call.
    QCOMPARE(result.reply.dataArea(), payload + QByteArray(250 - payload.size(), '\0'));
}

void TestPlatformLoopback::faults_data() {
    QTest::addColumn<uint>("destination");
    QTest::addColumn<uint>("status");

    addForBothKinds("dropped echo waits the whole timeout", uint(droppingHost), ip_status::ReqTimedOut);
    addForBothKinds("host unreachable", uint(hostUnreachableHost), ip_status::DestHostUnreachable);
    addForBothKinds("net unreachable", uint(netUnreachableHost), ip_status::DestNetUnreachable);
    addForBothKinds("protocol unreachable", uint(protUnreachableHost), ip_status::DestProtUnreachable);
    addForBothKinds("port unreachable", uint(portUnreachableHost), ip_status::DestPortUnreachable);
}

void TestPlatformLoopback::faults() {
    QFETCH(uint, destination);
    QFETCH(uint, status);

    // An answered echo first: what it measured must not stay for the call that brings no reply.
    QCOMPARE(sendEcho(handle4_->get(), answeringHost, "Echo", 1000).reply.status(), ip_status::Success);
    constexpr std::uint32_t timeoutMs = 1000;
    // Both calls run against the same fault, so the row with the dropped echo waits out the
    // timeout twice and takes about two seconds.
    const RecordedEcho result = sendEcho(handle4_->get(), destination, "Echo", timeoutMs);
    const platform::EchoResult typed = IcmpEcho(handle4_->get(), destination, bytesOf("Echo"), timeoutMs);

    // The typed result speaks of this echo alone: no reply, a time only for a report, and the
    // reporting host.
    QVERIFY(!typed.echoReply);
    QCOMPARE(typed.status, status);
    // A report has a sender and an arrival time, while a timeout has neither. The typed result
    // leaves both empty then, where the record keeps its preset time.
    QCOMPARE(typed.roundTripMicros.has_value(), status != ip_status::ReqTimedOut);
    QCOMPARE(typed.responder.has_value(), status != ip_status::ReqTimedOut);
    QCOMPARE(result.returned, 0u);
    QCOMPARE(result.reply.status(), status);
    checkUnanswered(result, status, timeoutMs);
}

void TestPlatformLoopback::sendFailsAtOnce_data() {
    QTest::addColumn<uint>("destination");
    QTest::addColumn<uint>("status");

    // Here sendto itself returns the error, so nothing goes on the wire. The first two statuses
    // also occur in faults_data, where they come from a report instead.
    addForBothKinds("unreachable route", uint(unreachableRouteHost), ip_status::DestHostUnreachable);
    addForBothKinds("no route to the network", uint(noRouteHost), ip_status::DestNetUnreachable);
    addForBothKinds("prohibited route is a general failure", uint(prohibitedRouteHost),
                    ip_status::GeneralFailure);
}

void TestPlatformLoopback::sendFailsAtOnce() {
    QFETCH(uint, destination);
    QFETCH(uint, status);

    const RecordedEcho result = sendEcho(handle4_->get(), destination, "Echo", 1000);

    QCOMPARE(result.returned, 0u);
    QCOMPARE(result.reply.status(), status);
    // No wait may take place once the send has failed. 100 ms is far below the timeout of 1000 ms
    // that was passed.
    QVERIFY2(result.elapsedMs < 100, qPrintable(QString::number(result.elapsedMs)));
    // Nothing was measured and nobody answered.
    QCOMPARE(result.reply.roundTrip(), NoReplyRtt);
    QCOMPARE(result.reply.address(), 0u);
    QCOMPARE(result.reply.dataArea(), QByteArray(250, '\0'));
}

void TestPlatformLoopback::strays_data() {
    QTest::addColumn<Responder::Script>("script");
    QTest::addColumn<uint>("status");
    QTest::addColumn<int>("minRoundTripMs");

    // The three strays go out at once and the right reply 150 ms later. A round trip below 150 ms
    // would therefore show that one of the strays was accepted.
    addForBothKinds(
        "only the right reply counts after strays",
        Responder::Script{
            {Send::WrongSequence}, {Send::WrongPayload}, {Send::SpoofedSource}, {Send::Reply, 150}},
        ip_status::Success, 150);
    addForBothKinds("a wrong sequence alone times out", Responder::Script{{Send::WrongSequence}},
                    ip_status::ReqTimedOut, 0);
    addForBothKinds("a wrong payload alone times out", Responder::Script{{Send::WrongPayload}},
                    ip_status::ReqTimedOut, 0);
    addForBothKinds("a spoofed source alone times out", Responder::Script{{Send::SpoofedSource}},
                    ip_status::ReqTimedOut, 0);
    addForBothKinds("an error about another host's request times out",
                    Responder::Script{{Send::UnreachableForOtherHost, 50}}, ip_status::ReqTimedOut, 0);
    // The stray comes 450 ms into a timeout of 600 ms. If it started the wait afresh, the call
    // would end after about 1050 ms, beyond the 800 ms that the test allows.
    addForBothKinds("a stray shortly before the timeout does not stretch it",
                    Responder::Script{{Send::WrongSequence, 450}}, ip_status::ReqTimedOut, 0);
    // A stray every 10 ms means that the socket keeps becoming readable. A wait that began its
    // timeout again after each packet would not end while the flood lasts.
    addForBothKinds("a flood of strays does not stretch the timeout",
                    Responder::Script{{Send::WrongSequenceFlood}}, ip_status::ReqTimedOut, 0);
    // The wrong sequence must be passed over and the error behind it still be found, which checks
    // that skipping a stray does not stop the search.
    addForBothKinds("an error about our request ends the wait",
                    Responder::Script{{Send::WrongSequence}, {Send::HostUnreachable, 100}},
                    ip_status::DestHostUnreachable, 100);
}

void TestPlatformLoopback::strays() {
    QFETCH(Responder::Script, script);
    QFETCH(uint, status);
    QFETCH(int, minRoundTripMs);
    // The kernel's answers must be off before the echo is sent. Otherwise the kernel would send a
    // correct reply at once, and every row would end in success.
    QVERIFY(writeSysctl("icmp_echo_ignore_all", "1"));
    Responder responder({script});
    QVERIFY(responder.ready());

    constexpr std::uint32_t timeoutMs = 600;
    const RecordedEcho result = sendEcho(handle4_->get(), responderHost, "Echo", timeoutMs);

    // One request per call: a call that sent again after a stray or towards the timeout would
    // raise this count.
    QCOMPARE(responder.requestsSeen(), 1);
    QCOMPARE(result.reply.status(), status);
    QCOMPARE(result.returned, status == ip_status::Success ? 1u : 0u);
    if (status == ip_status::Success) {
        // The fifth byte shows that the area behind the payload is zero. The length is given
        // explicitly because a QByteArray made from the bare literal would end at the zero byte.
        QCOMPARE(result.reply.dataArea().left(5), QByteArray("Echo\0", 5));
        QCOMPARE(result.reply.address(), responderHost);
    } else {
        QCOMPARE(result.reply.dataArea(), QByteArray(250, '\0'));
    }
    if (status == ip_status::ReqTimedOut) {
        QVERIFY2(result.elapsedMs >= timeoutMs && result.elapsedMs < timeoutMs + 200,
                 qPrintable(QString::number(result.elapsedMs)));
        QCOMPARE(result.reply.roundTrip(), NoReplyRtt);
    } else {
        // The answer came late on purpose: a time below that would mean a stray was taken for it.
        QVERIFY2(result.reply.roundTrip() >= std::uint32_t(minRoundTripMs) &&
                     result.reply.roundTrip() < timeoutMs,
                 qPrintable(QString::number(result.reply.roundTrip())));
    }
    // Waiting must sleep, not spin on a socket that keeps reporting something.
    QVERIFY2(result.cpuMs < 100, qPrintable(QString::number(result.cpuMs)));
}

void TestPlatformLoopback::staleErrorOfEarlierCall_data() {
    QTest::addColumn<int>("errorAfterMs"); // the first call gives up after 50 ms

    // The error is sent 150 ms after the request, while the first call gives up after 50 ms, so it
    // arrives when nobody is waiting.
    addForBothKinds("an error 100 ms after the call gave up", 150);
}

// An error that arrives after its call gave up must not answer the next call on the same handle, nor
// make its send fail with the error the socket kept pending.
void TestPlatformLoopback::staleErrorOfEarlierCall() {
    QFETCH(int, errorAfterMs);
    QVERIFY(writeSysctl("icmp_echo_ignore_all", "1"));
    // One script for each call: a late error for the first, silence for the second and a normal
    // reply for the third.
    Responder responder({{{Send::HostUnreachable, errorAfterMs}}, {}, {{Send::Reply}}});
    QVERIFY(responder.ready());

    const RecordedEcho first = sendEcho(handle4_->get(), responderHost, "Echo", 50);
    QCOMPARE(first.reply.status(), ip_status::ReqTimedOut);
    // The first call ended at about 50 ms and the error comes at about 150 ms, so 300 ms of sleep
    // make sure that it already sits on the socket when the second call starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const RecordedEcho second = sendEcho(handle4_->get(), responderHost, "Echo", 400);
    QCOMPARE(second.reply.status(), ip_status::ReqTimedOut);
    // The second request gets no answer, so the call has to wait its full 400 ms. Ending sooner
    // would mean that the old error was taken for its own.
    QVERIFY2(second.elapsedMs >= 400, qPrintable(QString::number(second.elapsedMs)));
    QVERIFY2(second.cpuMs < 100, qPrintable(QString::number(second.cpuMs)));

    // Shows that the handle still finds a proper answer after a stale error and a timeout.
    const RecordedEcho third = sendEcho(handle4_->get(), responderHost, "Echo", 1000);
    QCOMPARE(third.reply.status(), ip_status::Success);
    QCOMPARE(third.returned, 1u);
    QCOMPARE(responder.requestsSeen(), 3);
}

void TestPlatformLoopback::echoInSteps_data() {
    QTest::addColumn<uint>("destination");
    QTest::addColumn<Responder::Script>("script"); // for the responder's address
    QTest::addColumn<uint>("status");
    QTest::addColumn<int>("minRoundTripMs");

    addForBothKinds("answered", uint(answeringHost), Responder::Script{}, ip_status::Success, 0);
    addForBothKinds("dropped: timed out at the deadline", uint(droppingHost), Responder::Script{},
                    ip_status::ReqTimedOut, 0);
    addForBothKinds("an error about the request", uint(hostUnreachableHost), Responder::Script{},
                    ip_status::DestHostUnreachable, 0);
    // This row shares its status with the one above but never gets as far as waiting. The test
    // tells the two apart by the destination.
    addForBothKinds("the send fails", uint(unreachableRouteHost), Responder::Script{},
                    ip_status::DestHostUnreachable, 0);
    addForBothKinds(
        "only the right reply counts after strays", uint(responderHost),
        Responder::Script{
            {Send::WrongSequence}, {Send::WrongPayload}, {Send::SpoofedSource}, {Send::Reply, 150}},
        ip_status::Success, 150);
    addForBothKinds("a stray alone times out", uint(responderHost), Responder::Script{{Send::WrongSequence}},
                    ip_status::ReqTimedOut, 0);
}

// The echo in steps finds what the blocking echo finds: the same status, answer, time and sender.
void TestPlatformLoopback::echoInSteps() {
    QFETCH(uint, destination);
    QFETCH(Responder::Script, script);
    QFETCH(uint, status);
    QFETCH(int, minRoundTripMs);
    // Created just for the rows that aim at its address. The others need the kernel's own answers
    // and so must leave echo_ignore_all at 0.
    std::optional<Responder> responder;
    if (destination == responderHost) {
        QVERIFY(writeSysctl("icmp_echo_ignore_all", "1"));
        responder.emplace(std::vector<Responder::Script>{script});
        QVERIFY(responder->ready());
    }
    constexpr std::uint32_t timeoutMs = 600;

    const SteppedEcho stepped = runInSteps(handle4_->get(), destination, bytesOf("Echo"), timeoutMs);

    const platform::EchoResult& result = stepped.result;
    QCOMPARE(result.status, status);
    QCOMPARE(result.family, AddressFamily::Ipv4);
    QCOMPARE(result.echoReply, status == ip_status::Success);
    // DestHostUnreachable comes from a report in one row and from a failed send in another. Time
    // and sender exist only for the report, so both conditions are needed.
    const bool answered = status == ip_status::Success || status == ip_status::DestHostUnreachable;
    const bool sent = destination != unreachableRouteHost;
    QCOMPARE(result.roundTripMicros.has_value(), answered && sent);
    if (result.roundTripMicros)
        QVERIFY2(*result.roundTripMicros >= minRoundTripMs * 1000 &&
                     *result.roundTripMicros < timeoutMs * 1000,
                 qPrintable(QString::number(*result.roundTripMicros)));
    QCOMPARE(result.responder.has_value(), answered && sent);
    if (status == ip_status::Success) {
        QCOMPARE(ipv4Of(result.responder), std::optional<std::uint32_t>(destination));
        QCOMPARE(result.ttl, std::optional<std::uint8_t>(64));
    }
    if (responder) {
        QCOMPARE(responder->requestsSeen(), 1);
        responder.reset();
        QVERIFY(writeSysctl("icmp_echo_ignore_all", "0"));
    }
    // Each wake took something off the socket, rather than finding it readable again and again.
    QVERIFY2(stepped.wakes <= 8, qPrintable(QString::number(stepped.wakes)));
    QVERIFY2(stepped.cpuMs < 100, qPrintable(QString::number(stepped.cpuMs)));

    // The handle stays good for the next echo, blocking or in steps.
    QCOMPARE(IcmpEcho(handle4_->get(), answeringHost, bytesOf("Echo"), 1000).status, ip_status::Success);
}

// Two waits on one socket would take each other's answers: the second echo is refused at once.
void TestPlatformLoopback::echoInStepsOnABusySocketFailsAtOnce() {
    QVERIFY(allowPingSockets(IcmpSocketKind::Ping));
    // Declared before the echoes, so it is destroyed after them: the socket stays open for as long
    // as one of them may still use it.
    const EchoHandle handle;
    // The request is dropped, so this echo surely stays pending while the second one is tried.
    PendingEcho first(handle.get(), droppingHost, bytesOf("Echo"), 600);
    QVERIFY(!first.result());
    QVERIFY(first.descriptor() >= 0);
    const PendingEcho second(handle.get(), answeringHost, bytesOf("Echo"), 600);
    QVERIFY(second.result());
    QCOMPARE(second.result()->status, ip_status::GeneralFailure);
    // A finished echo gives no descriptor, so an event loop has nothing left to poll for it.
    QCOMPARE(second.descriptor(), -1);
    // Called well before the 600 ms are over. It ends the echo with a timeout status all the same
    // and releases the socket.
    first.expire();
    QCOMPARE(first.result()->status, ip_status::ReqTimedOut);
    QCOMPARE(first.descriptor(), -1);
    // Given up, the socket is free again.
    const PendingEcho third(handle.get(), answeringHost, bytesOf("Echo"), 600);
    QVERIFY(!third.result());
}

void TestPlatformLoopback::refusedBeforeSending_data() {
    QTest::addColumn<std::uint32_t>("replySize");
    QTest::addColumn<bool>("withOptions");
    QTest::addColumn<bool>("withoutData");
    QTest::addColumn<bool>("closedHandle");
    QTest::addColumn<int>("status"); // -1: no Status written
    QTest::addColumn<int>("sent");

    // The control row: its request is counted by the responder. Without it, the zeros of the other
    // rows could also mean that the responder sees nothing at all.
    QTest::newRow("a valid call reaches the wire")
        << std::uint32_t(ReplySize) << false << false << false << int(ip_status::ReqTimedOut) << 1;
    QTest::newRow("IP options are refused")
        << std::uint32_t(ReplySize) << true << false << false << int(ip_status::BadOption) << 0;
    // The payload has 4 bytes, so head and payload need HeadSize + 4. One byte less must be
    // refused before anything is sent.
    QTest::newRow("buffer one byte short of head and payload")
        << std::uint32_t(layout::HeadSize + 3) << false << false << false << int(ip_status::BufTooSmall) << 0;
    QTest::newRow("buffer that just holds the status")
        << std::uint32_t(8) << false << false << false << int(ip_status::BufTooSmall) << 0;
    // With 8 bytes a status is still expected, with 7 it no longer fits. Then the return value
    // alone reports the failure, and the record must stay exactly as it was.
    QTest::newRow("buffer too small for the status")
        << std::uint32_t(7) << false << false << false << -1 << 0;
    QTest::newRow("size given without data")
        << std::uint32_t(ReplySize) << false << true << false << int(ip_status::BadReq) << 0;
    QTest::newRow("closed handle") << std::uint32_t(ReplySize) << false << false << true
                                   << int(ip_status::GeneralFailure) << 0;
}

void TestPlatformLoopback::refusedBeforeSending() {
    QFETCH(std::uint32_t, replySize);
    QFETCH(bool, withOptions);
    QFETCH(bool, withoutData);
    QFETCH(bool, closedHandle);
    QFETCH(int, status);
    QFETCH(int, sent);
    QVERIFY(writeSysctl("icmp_echo_ignore_all", "1"));
    // No scripts, so it counts requests and stays silent. The valid call then runs into its
    // timeout of 100 ms, as its row expects.
    Responder responder({});
    QVERIFY(responder.ready());

    IcmpHandle handle = IcmpCreateFile();
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    if (closedHandle)
        QVERIFY(IcmpCloseHandle(handle));
    const std::uint8_t options[8] = {64, 0, 0, 0, 0, 0, 0, 0};
    ReplyRecord record;
    const ReplyRecord untouched = record;
    const std::uint32_t returned =
        IcmpSendEcho(handle, responderHost, withoutData ? nullptr : "Echo", 4,
                     withOptions ? options : nullptr, record.bytes.data(), replySize, 100);
    if (!closedHandle)
        QVERIFY(IcmpCloseHandle(handle));
    // By now the handle has been closed on either path, so closing it once more must report
    // failure.
    QVERIFY(!IcmpCloseHandle(handle));

    QCOMPARE(returned, 0u);
    if (status < 0) {
        // Compares the whole record, including the part beyond replySize that the call was not
        // allowed to touch.
        QVERIFY(record.bytes == untouched.bytes);
    } else {
        QCOMPARE(record.status(), std::uint32_t(status));
        // Nothing but Status changes, and nothing outside replySize.
        ReplyRecord expected = untouched;
        std::memcpy(expected.bytes.data() + layout::Status, record.bytes.data() + layout::Status, 4);
        QVERIFY(record.bytes == expected.bytes);
    }
    // The responder counts in its own thread. The pause gives it time to see a request that was
    // sent wrongly, before the count is taken as final.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCOMPARE(responder.requestsSeen(), sent);
}

void TestPlatformLoopback::echo6FromLoopback_data() {
    QTest::addColumn<QByteArray>("payload");

    addForBothKinds("the probe's payload", QByteArray("Echo"));
    // The kernel fills in the checksum over the pseudo-header; it drops the request if that fails.
    addForBothKinds("odd payload with a high last byte", QByteArray("Ec\xFF"));
    addForBothKinds("payload filling the data area", QByteArray(250, 'x'));
    addForBothKinds("no payload", QByteArray());
}

void TestPlatformLoopback::echo6FromLoopback() {
    QFETCH(QByteArray, payload);

    // Address has no room for the IPv6 sender and must keep what the caller put there; garbage behind
    // the head shows whether the call zeroes what follows the payload.
    ReplyRecord preset;
    // Four equal bytes, so the value reads the same in either byte order and differs from the zero
    // of a fresh record.
    const std::uint32_t callersAddress = 0xA5A5A5A5;
    std::memcpy(preset.bytes.data() + layout::Address, &callersAddress, 4);
    std::memset(preset.bytes.data() + layout::HeadSize, 0xAA, ReplySize - layout::HeadSize);
    // As in the IPv4 test, one echo goes through the record and one through the typed call. Here
    // the typed result is the one that can name the sender.
    const RecordedEcho result = sendEcho6(handle6_->get(), answeringHost6, payload, 3000, preset);
    const platform::EchoResult typed = IcmpEcho(handle6_->get(), answeringHost6, bytesOf(payload), 3000);

    QVERIFY(typed.echoReply);
    QCOMPARE(typed.status, ip_status::Success);
    QCOMPARE(typed.family, AddressFamily::Ipv6);
    QVERIFY(typed.roundTripMicros && *typed.roundTripMicros < 3'000'000);
    QCOMPARE(typed.ttl, std::optional<std::uint8_t>(64));
    QVERIFY(typed.responder && typed.responder->ss_family == AF_INET6);
    // Compares the 16 address bytes alone, since the port and scope fields of the two structures
    // say nothing about who answered.
    QVERIFY(IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6&>(*typed.responder).sin6_addr,
                               &answeringHost6.sin6_addr));
    QCOMPARE(result.returned, 1u);
    QCOMPARE(result.reply.status(), ip_status::Success);
    QVERIFY2(result.reply.roundTrip() < 3000, qPrintable(QString::number(result.reply.roundTrip())));
    QVERIFY(result.reply.roundTrip() <= result.elapsedMs);
    QCOMPARE(result.reply.address(), callersAddress);
    QCOMPARE(result.reply.dataSize(), static_cast<std::uint16_t>(payload.size()));
    QCOMPARE(result.reply.dataOffset(), static_cast<std::uint32_t>(layout::HeadSize));
    QCOMPARE(result.reply.bytes[layout::OptionsTtl], std::uint8_t{64}); // the hop limit
    QCOMPARE(result.reply.dataArea(), payload + QByteArray(250 - payload.size(), '\0'));
}

void TestPlatformLoopback::faults6_data() {
    QTest::addColumn<QByteArray>("destination");
    QTest::addColumn<uint>("status");

    // The addresses are those of the ip6 table in faultRules, carried as text and parsed by ipv6()
    // in the test. Two kinds of report, address unreachable and administratively prohibited, share
    // one status.
    addForBothKinds("dropped echo waits the whole timeout", QByteArray("2001:db8::2"),
                    ip_status::ReqTimedOut);
    addForBothKinds("address unreachable", QByteArray("2001:db8::3"), ip_status::DestHostUnreachable);
    addForBothKinds("port unreachable", QByteArray("2001:db8::4"), ip_status::DestPortUnreachable);
    addForBothKinds("administratively prohibited", QByteArray("2001:db8::5"), ip_status::DestHostUnreachable);
    addForBothKinds("no route", QByteArray("2001:db8::6"), ip_status::DestNetUnreachable);
    // Our own firewall, on the way out: a reject answers with its report, a drop with nothing.
    addForBothKinds("rejected on its way out", QByteArray("2001:db8::a"), ip_status::DestHostUnreachable);
    // The output chain drops the request before it leaves, and the call still has to wait its
    // whole timeout. This is unlike the rows of sendFailsAtOnce, where a failing send ends it.
    addForBothKinds("dropped on its way out waits the whole timeout", QByteArray("2001:db8::b"),
                    ip_status::ReqTimedOut);
}

void TestPlatformLoopback::faults6() {
    QFETCH(QByteArray, destination);
    QFETCH(uint, status);

    constexpr std::uint32_t timeoutMs = 1000;
    const RecordedEcho result = sendEcho6(handle6_->get(), ipv6(destination.constData()), "Echo", timeoutMs);

    QCOMPARE(result.returned, 0u);
    QCOMPARE(result.reply.status(), status);
    // The record starts out zeroed and the IPv6 call leaves Address alone, so the field stays 0
    // even if a report named a sender.
    QCOMPARE(result.reply.address(), 0u);
    checkUnanswered(result, status, timeoutMs);
}

void TestPlatformLoopback::routerErrors6_data() {
    QTest::addColumn<ErrorResponder6::Error>("error");
    QTest::addColumn<uint>("status");

    using Error = ErrorResponder6::Error;
    // Type 2 carries the MTU in its field, here 1280, the smallest one that IPv6 allows on a link.
    addForBothKinds("packet too big", Error{.type = 2, .field = 1280}, ip_status::PacketTooBig);
    addForBothKinds("hop limit exceeded in transit", Error{.type = 3, .code = 0},
                    ip_status::TtlExpiredTransit);
    addForBothKinds("fragment reassembly time exceeded", Error{.type = 3, .code = 1},
                    ip_status::TtlExpiredReassem);
    // The pointer 40 refers to the first byte behind the quoted IPv6 header, which has exactly 40
    // bytes.
    addForBothKinds("parameter problem", Error{.type = 4, .code = 1, .field = 40}, ip_status::ParamProblem);
    addForBothKinds("address unreachable", Error{.type = 1, .code = 3}, ip_status::DestHostUnreachable);
    // ICMPv6 types below 128 are errors, so 42 counts as one although it has no status of its own.
    // It has to end the wait with a general failure and not be left to time out.
    addForBothKinds("an error of a type unknown here is passed on", Error{.type = 42},
                    ip_status::GeneralFailure);
    // The quoted request starts 8 bytes later than usual. Finding it means following the
    // next-header fields, not looking at a fixed offset behind the IPv6 header.
    addForBothKinds("address unreachable quoting our request behind destination options",
                    Error{.type = 1, .code = 3, .behindDestinationOptions = true},
                    ip_status::DestHostUnreachable);
}

// What a router reports about our request ends the wait with its status, on either socket kind.
void TestPlatformLoopback::routerErrors6() {
    QFETCH(ErrorResponder6::Error, error);
    QFETCH(uint, status);
    // With the kernel's answers on, a correct reply would compete with the router's report, and
    // the result would depend on which came first.
    QVERIFY(writeIpv6IcmpSysctl("echo_ignore_all", "1"));
    ErrorResponder6 responder(error);
    QVERIFY(responder.ready());

    constexpr std::uint32_t timeoutMs = 1000;
    const RecordedEcho result = sendEcho6(handle6_->get(), responderHost6, "Echo", timeoutMs);

    QCOMPARE(responder.requestsSeen(), 1);
    QCOMPARE(result.returned, 0u);
    QCOMPARE(result.reply.status(), status);
    QCOMPARE(result.reply.address(), 0u);
    checkUnanswered(result, status, timeoutMs);
}

// A router holds the subnet-router anycast address of each prefix it has (RFC 4291 section 2.6.1) and
// answers an echo to it from an address of its own; here the namespace, made a router for this test,
// answers for 2001:db8:1:: from 2001:db8:1::1.
void TestPlatformLoopback::echo6ToAnycastTakesAnyAnswer() {
    // This one file object stays open for both writes, switching forwarding on here and off
    // further down. Unbuffered makes each write take effect at once instead of when the file is
    // closed.
    QFile forwarding(QStringLiteral("/proc/sys/net/ipv6/conf/all/forwarding"));
    QVERIFY(forwarding.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && forwarding.write("1\n") == 2);
    // Shared by the commands that add and delete the address, so that what is removed is exactly
    // what was added.
    const QStringList address = {QStringLiteral("2001:db8:1::1/64"), QStringLiteral("dev"),
                                 QStringLiteral("lo"), QStringLiteral("nodad")};
    const QString added = runTool(QStringLiteral("ip"), QStringList{"-6", "address", "replace"} + address);
    // The kernel joins the subnet-router anycast address from its address work queue once the
    // address is ready (addrconf_dad_completed, net/ipv6/addrconf.c), a moment after ip returns;
    // /proc/net/anycast6 lists it from then on.
    const auto anycastJoined = [] {
        QFile anycast(QStringLiteral("/proc/net/anycast6"));
        // The file lists addresses as 32 hex digits without colons; this is 2001:db8:1:: written
        // out.
        return anycast.open(QIODevice::ReadOnly) &&
               anycast.readAll().contains("20010db8000100000000000000000000");
    };
    // Polls the condition until it holds or the macro's time runs out. If ip failed, the first
    // half is true at once: there is nothing to wait for, and the test goes straight on to the
    // clean-up.
    QTRY_VERIFY(!added.isEmpty() || anycastJoined());
    std::array<RecordedEcho, 2> results;
    // Skips both echoes if the address could not be added. The results are only stored here and
    // compared after the namespace has been put back.
    for (std::size_t i = 0; i < results.size() && added.isEmpty(); ++i) {
        QVERIFY(allowPingSockets(socketKinds[i].first));
        const EchoHandle handle(true);
        QCOMPARE(IcmpHandleKind(handle.get()), socketKinds[i].first);
        results[i] = sendEcho6(handle.get(), ipv6("2001:db8:1::"), "Echo", 1000);
    }
    // Address and forwarding are undone before their outcomes are checked, because a failing
    // QVERIFY returns from the function and would leave the rest of the clean-up out.
    const QString removed = runTool(QStringLiteral("ip"), QStringList{"-6", "address", "delete"} + address);
    const bool forwardingOff = forwarding.write("0\n") == 2;
    QVERIFY2(added.isEmpty(), qPrintable(added));
    QVERIFY2(removed.isEmpty(), qPrintable(removed));
    QVERIFY(forwardingOff);

    for (std::size_t i = 0; i < results.size(); ++i) {
        const RecordedEcho& result = results[i];
        QVERIFY2(result.reply.status() == ip_status::Success,
                 qPrintable(QStringLiteral("%1: %2").arg(socketKinds[i].second).arg(result.reply.status())));
        QCOMPARE(result.returned, 1u);
        QCOMPARE(result.reply.dataArea().left(5), QByteArray("Echo\0", 5));
    }
}

// Two echoes, one of each family, wait for answers that never come, with a timeout far beyond the test's
// patience; the abandon must end both, and refuse every later call before it sends.
void TestPlatformLoopback::abandonedWaitsEndAtOnce() {
    QVERIFY(allowPingSockets(kind_));
    // The counters keep counting for the whole run of the program, so the test compares against
    // their values at the start and not against zero.
    const int drops4 = countedDrops("ip");
    const int drops6 = countedDrops("ip6");
    QVERIFY(drops4 >= 0 && drops6 >= 0);
    constexpr std::uint32_t longTimeoutMs = 120'000;
    EchoHandle handle4;
    EchoHandle handle6(true);
    ReplyRecord preset;
    std::memset(preset.bytes.data() + layout::HeadSize, 0xAA, ReplySize - layout::HeadSize);
    RecordedEcho waited4;
    RecordedEcho waited6;
    // Each thread writes its own result, and the main thread reads it only after the join, so no
    // lock is needed. The preset is passed by value and stays as it was for the later comparison.
    std::thread wait4(
        [&] { waited4 = sendEcho(handle4.get(), countedDropHost, "Echo", longTimeoutMs, preset); });
    std::thread wait6(
        [&] { waited6 = sendEcho6(handle6.get(), countedDropHost6, "Echo", longTimeoutMs, preset); });
    // Once the requests have been dropped, both calls are past their sends and in (or entering) the wait.
    QElapsedTimer sent;
    sent.start();
    // The counters go up when nft drops the requests, which proves that both sends have happened.
    // The limit of 20 s keeps a request that never shows up from hanging the test.
    while ((countedDrops("ip") < drops4 + 1 || countedDrops("ip6") < drops6 + 1) && sent.elapsed() < 20'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    IcmpAbandonWaits();
    // Joined before any comparison: a failing QCOMPARE returns from the function, and destroying a
    // thread that is still joinable would end the program.
    wait4.join();
    wait6.join();
    QCOMPARE(countedDrops("ip"), drops4 + 1);
    QCOMPARE(countedDrops("ip6"), drops6 + 1);

    // Every later call is refused before it sends, also to hosts that would answer.
    EchoHandle later4;
    EchoHandle later6(true);
    const RecordedEcho refused4 = sendEcho(later4.get(), countedDropHost, "Echo", longTimeoutMs, preset);
    const RecordedEcho refused6 = sendEcho6(later6.get(), countedDropHost6, "Echo", longTimeoutMs, preset);
    const RecordedEcho refusedAnswering =
        sendEcho6(later6.get(), answeringHost6, "Echo", longTimeoutMs, preset);
    const int dropsAfter4 = countedDrops("ip");
    const int dropsAfter6 = countedDrops("ip6");
    // Comes before the checks on the results. A check that fails returns at once, and with the
    // abandon still in force the later tests would have all their echoes refused.
    platform::testing::ResumeAbandonedWaits();

    for (const RecordedEcho* result : std::initializer_list<const RecordedEcho*>{
             &waited4, &waited6, &refused4, &refused6, &refusedAnswering}) {
        QCOMPARE(result->returned, 0u);
        QCOMPARE(result->reply.status(), ip_status::GeneralFailure);
        // Nothing but Status is written.
        ReplyRecord expected = preset;
        // Takes Status from the result and everything else from the preset, so the comparison also
        // proves that the 0xAA bytes and the preset time were left alone.
        std::memcpy(expected.bytes.data() + layout::Status, result->reply.bytes.data() + layout::Status, 4);
        QVERIFY(result->reply.bytes == expected.bytes);
        // Generous: a wait that the abandon did not end would run two minutes.
        QVERIFY2(result->elapsedMs < 30'000, qPrintable(QString::number(result->elapsedMs)));
    }
    // The three refused calls have not moved the counters beyond the one request each from the
    // waits.
    QCOMPARE(dropsAfter4, drops4 + 1);
    QCOMPARE(dropsAfter6, drops6 + 1);
    // Resumed, the calls work again.
    QCOMPARE(sendEcho6(later6.get(), answeringHost6, "Echo", 1000).reply.status(), ip_status::Success);
    QCOMPARE(sendEcho(later4.get(), answeringHost, "Echo", 1000).reply.status(), ip_status::Success);
}

void TestPlatformLoopback::neitherSocketAllowed_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("IPv4") << false;
    QTest::newRow("IPv6") << true;
}

void TestPlatformLoopback::neitherSocketAllowed() {
    QFETCH(bool, ipv6);
    // Shuts every group out of ping sockets, so that just the raw socket is left, which the thread
    // below loses together with its capability.
    QVERIFY(allowPingSockets(IcmpSocketKind::Raw));
    const int before = openDescriptors();
    IcmpHandle handle = 0;
    bool dropped = false;
    bool denied = false;
    // Starts with the value that fails the check, so a thread that never reaches the second
    // opening cannot pass.
    bool deniedAfterOpening = true;
    IcmpSocketKind reopened = IcmpSocketKind::None;
    // Capabilities belong to a thread, so this thread alone loses the right to open raw sockets.
    std::thread unprivileged([&] {
        // Process id 0 means the calling thread. Version 3 of the interface splits the 64
        // capability bits over two structures, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        // CAP_NET_RAW is 13, so this clears bit 13 in the first element. All other capabilities
        // stay, and the thread can still write the sysctl further down.
        data[CAP_NET_RAW / 32].effective &= ~(1U << (CAP_NET_RAW % 32));
        dropped = ::syscall(SYS_capset, &header, data) == 0;
        // The results are copied into variables of the test and checked there after the join,
        // since a check inside the lambda would return from the lambda alone.
        const EchoOpening opening = IcmpOpen(ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4);
        handle = opening.handle;
        denied = opening.notPermitted;
        // With ping sockets allowed again the next open works, and says nothing of permission.
        if (allowPingSockets(IcmpSocketKind::Ping)) {
            const EchoOpening again = IcmpOpen(ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4);
            reopened = IcmpHandleKind(again.handle);
            deniedAfterOpening = again.notPermitted;
            IcmpCloseHandle(again.handle);
        }
    });
    unprivileged.join();
    // Checked first: if the capability was not really dropped, the raw socket would open and the
    // checks below would say nothing.
    QVERIFY(dropped);
    QCOMPARE(handle, INVALID_HANDLE_VALUE);
    QVERIFY(denied);
    QCOMPARE(reopened, IcmpSocketKind::Ping);
    QVERIFY(!deniedAfterOpening);
    // Both the refused opening and the one closed again must have given back their descriptors.
    // The thread has ended by now, so nothing else is in flight.
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(IcmpHandleKind(handle), IcmpSocketKind::None);
}

// Each round takes a handle through an answer, a timeout, an error report, a refusal and the
// close. Six rounds over the two kinds would let even a single descriptor lost on one of these
// paths show in the final count.
void TestPlatformLoopback::noDescriptorLeaks() {
    const int before = openDescriptors();
    for (const IcmpSocketKind kind : {IcmpSocketKind::Ping, IcmpSocketKind::Raw}) {
        QVERIFY(allowPingSockets(kind));
        for (int round = 0; round < 3; ++round) {
            const IcmpHandle handle = IcmpCreateFile();
            QCOMPARE(IcmpHandleKind(handle), kind);
            QCOMPARE(sendEcho(handle, answeringHost, "Echo", 1000).reply.status(), ip_status::Success);
            // A timeout of 20 ms keeps the rounds short; the request is dropped anyway, so a
            // longer wait would bring nothing more.
            QCOMPARE(sendEcho(handle, droppingHost, "Echo", 20).reply.status(), ip_status::ReqTimedOut);
            QCOMPARE(sendEcho(handle, portUnreachableHost, "Echo", 1000).reply.status(),
                     ip_status::DestPortUnreachable);
            ReplyRecord record;
            // A non-null options pointer is refused, so this covers the path that returns before
            // sending.
            QCOMPARE(IcmpSendEcho(handle, answeringHost, "Echo", 4, "x", record.bytes.data(), ReplySize, 100),
                     0u);
            QVERIFY(IcmpCloseHandle(handle));
            // A second close must fail and the closed handle must report no kind. Otherwise it
            // could close or describe a socket that has since been given the same number.
            QVERIFY(!IcmpCloseHandle(handle));
            QCOMPARE(IcmpHandleKind(handle), IcmpSocketKind::None);

            const IcmpHandle handle6 = Icmp6CreateFile();
            QCOMPARE(IcmpHandleKind(handle6), kind);
            QCOMPARE(sendEcho6(handle6, answeringHost6, "Echo", 1000).reply.status(), ip_status::Success);
            QCOMPARE(sendEcho6(handle6, droppingHost6, "Echo", 20).reply.status(), ip_status::ReqTimedOut);
            QCOMPARE(sendEcho6(handle6, ipv6("2001:db8::4"), "Echo", 1000).reply.status(),
                     ip_status::DestPortUnreachable);
            QVERIFY(IcmpCloseHandle(handle6));
        }
    }
    QCOMPARE(openDescriptors(), before);
}

// Makes no QCoreApplication. The tests do without an event loop: QProcess is used through its
// waiting calls, and runInSteps polls by itself.
QTEST_APPLESS_MAIN(TestPlatformLoopback)
#include "tst_platform_loopback.moc"
