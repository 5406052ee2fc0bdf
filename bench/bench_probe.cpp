// SPDX-License-Identifier: GPL-3.0-or-later
// One echo of Module1::PingHost, and one whole probe cycle of the main window, against one iputils
// ping process, side by side in the same run:
//   bench_probe echo LABEL RUNS [ADDRESS]    127.0.0.1 (or ADDRESS, such as ::1): CPU and wall time, and
//                                            the round trip reported
//   bench_probe dropped ADDRESS LABEL RUNS   an address whose echo requests are dropped: time to give up
//   bench_probe timer RUNS                   a bare 3000 ms ppoll(), the floor under the dropped figures
//   bench_probe delayed RUNS DELAY_MS        127.0.0.1 answered by our own responder after DELAY_MS
//   bench_probe cycle RUNS [HOST WHAT]       CPU of one probe cycle of a real Form1 watching 127.0.0.1
//                                            (or HOST, a name: WHAT says where it is found), the
//                                            resolver helper's part counted in
// Rows of the result table go to stdout, notes to stderr. The caller provides the network.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/bench_table.h"
#include "bench/process_cpu.h"
#include "history/writer.h"
#include "monitor/probe_worker.h"
#include "monitor/seams.h"
#include "net/Module1.h"
#include "platform/icmp_echo.h"
#include "ui/Form1.h"
#include "ui/toolkit.h"

extern char** environ;

namespace {

using bench::childrenCpuMs;
using bench::cpuMs;
using bench::fixed;
using bench::median;
using bench::row;

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The history's observer, with the CPU time of each of its calls on the window's thread.
struct RecordCost final : monitor::ProbeObserver {
    explicit RecordCost(history::Writer& writer) : writer(writer) {}
    void sessionStarted(const QString& host) override { writer.sessionStarted(host); }
    void sessionStopped() override { writer.sessionStopped(); }
    void probeFinished(const monitor::ProbeOutcome& outcome) override {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        writer.probeFinished(outcome);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        costsMs.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    }
    history::Writer& writer;
    std::vector<double> costsMs;
};

const char* metOrMissed(bool met) {
    return met ? "met" : "**missed**";
}

struct Sample {
    double cpuMs = 0;
    double wallMs = 0;
    std::optional<double> roundTripMs; // as the prober reports it
    bool answered = false;
};

// One `ping -c 1 -W 3 ADDRESS` process (`ping -6 ...` for an IPv6 address); its CPU comes from
// RUSAGE_CHILDREN once it is reaped.
Sample runPing(const char* address) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The IPv4 peer runs exactly as it always did; only an IPv6 address gets -6.
    std::vector<char*> argv = {const_cast<char*>("ping")};
    if (std::strchr(address, ':') != nullptr)
        argv.push_back(const_cast<char*>("-6"));
    for (const char* argument : {"-c", "1", "-W", "3"})
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(const_cast<char*>(address));
    argv.push_back(nullptr);

    Sample sample;
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ping", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench_probe: cannot start ping\n");
        std::exit(2);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    sample.wallMs = msBetween(start, Clock::now());
    sample.cpuMs = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    posix_spawn_file_actions_destroy(&actions);

    sample.answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (const auto at = text.find("time="); at != std::string::npos)
        sample.roundTripMs = std::strtod(text.c_str() + at + 5, nullptr);
    return sample;
}

// One PingHost as the probe cycle makes it, with the reply record preset the same way.
Sample runPingHost(const QString& address) {
    const QString data = QStringLiteral("Echo");
    Module1::EchoReply reply;
    reply.RoundTripTime = Module1::NoReplyRtt;

    Sample sample;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    const auto start = Clock::now();
    const std::int32_t status = Module1::PingHost(address, data, reply);
    sample.wallMs = msBetween(start, Clock::now());
    sample.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;

    sample.answered = status == 0 && reply.DataArea.at(0) != QChar(0);
    if (reply.RoundTripTime != Module1::NoReplyRtt)
        sample.roundTripMs = reply.RoundTripTime;
    if (!sample.answered && status != 11010)
        std::fprintf(stderr, "bench_probe: PingHost(%s) returned %d\n", qPrintable(address), status);
    return sample;
}

std::vector<double> field(const std::vector<Sample>& samples, double Sample::*member) {
    std::vector<double> values;
    for (const Sample& s : samples)
        values.push_back(s.*member);
    return values;
}

std::vector<double> roundTrips(const std::vector<Sample>& samples) {
    std::vector<double> values;
    for (const Sample& s : samples)
        if (s.roundTripMs)
            values.push_back(*s.roundTripMs);
    return values;
}

int unanswered(const std::vector<Sample>& samples) {
    return static_cast<int>(std::count_if(
        samples.begin(), samples.end(), [](const Sample& s) { return !s.answered; }));
}

// Which socket the echo handle stands on here, to put beside the label the caller chose.
const char* socketKind(bool ipv6) {
    const platform::IcmpHandle handle = ipv6 ? platform::Icmp6CreateFile() : platform::IcmpCreateFile();
    const platform::IcmpSocketKind kind = platform::IcmpHandleKind(handle);
    if (handle != platform::INVALID_HANDLE_VALUE)
        platform::IcmpCloseHandle(handle);
    switch (kind) {
    case platform::IcmpSocketKind::Ping:
        return "ping socket";
    case platform::IcmpSocketKind::Raw:
        return "raw socket";
    default:
        return "no socket";
    }
}

// The worker the window uses, counting the pieces of work it has not yet handed back: a cycle of an
// address looks up the address's name beside its echo, and may show its verdict before that lookup
// (and the helper's part in it) is done. A cycle is measured until both are.
class CountingExecutor final : public monitor::ProbeExecutor {
public:
    explicit CountingExecutor(monitor::ProbeExecutor& real) : real_(real) {}
    void run(std::function<void()> work, std::function<void()> then) override {
        real_.run(std::move(work), counted(std::move(then)));
    }
    void runBeside(std::function<void()> work, std::function<void()> then) override {
        real_.runBeside(std::move(work), counted(std::move(then)));
    }
    int outstanding() const { return outstanding_; }

private:
    std::function<void()> counted(std::function<void()> then) {
        ++outstanding_;
        return [this, then = std::move(then)] {
            then();
            --outstanding_;
        };
    }
    monitor::ProbeExecutor& real_;
    int outstanding_ = 0; // touched on the window's thread only
};

struct QuietBoxes final : net::MessageBoxes {
    void MessageBox(const QString& text, net::MessageIcon, const QString&) override {
        std::fprintf(stderr, "bench_probe: message box: %s\n", qPrintable(text));
    }
};

int benchEcho(const std::string& label, int runs, const char* target) {
    std::fprintf(stderr, "echo (%s): PingHost opens a %s\n", label.c_str(),
                 socketKind(std::strchr(target, ':') != nullptr));
    Module1::SocketsStartup();
    const QString address = QString::fromLatin1(target);
    for (int i = 0; i < 3; ++i) { // unmeasured: the first calls load the converters and warm the caches
        runPingHost(address);
        runPing(target);
    }
    std::vector<Sample> ours, peer;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(runPingHost(address));
        peer.push_back(runPing(target));
    }
    QuietBoxes boxes;
    Module1::SocketsCleanup(boxes);

    const double ourCpu = median(field(ours, &Sample::cpuMs)), peerCpu = median(field(peer, &Sample::cpuMs));
    const double ourWall = median(field(ours, &Sample::wallMs)),
                 peerWall = median(field(peer, &Sample::wallMs));
    const auto ourRtt = roundTrips(ours), peerRtt = roundTrips(peer);
    const double cpuRatio = ourCpu / peerCpu;
    const std::string n = std::to_string(runs);
    if (unanswered(ours) || unanswered(peer))
        std::fprintf(stderr, "echo (%s): unanswered: PingHost %d, ping %d of %d\n", label.c_str(),
                     unanswered(ours), unanswered(peer), runs);

    const std::string to = target;
    row("1. One echo to " + to + ", CPU user+sys, median of " + n + " (" + label + ")",
        fixed(ourCpu, 3) + " ms", fixed(peerCpu, 3) + " ms", fixed(cpuRatio, 3), "≤ 0.1",
        metOrMissed(cpuRatio <= 0.1 && !unanswered(ours)));
    row("1. One echo to " + to + ", wall, median of " + n + " (" + label + ")", fixed(ourWall, 3) + " ms",
        fixed(peerWall, 3) + " ms", fixed(ourWall / peerWall, 3), "–", "–");
    auto largest = [](const std::vector<double>& v) {
        return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
    };
    const double ourRttMax = largest(ourRtt), peerRttMedian = median(peerRtt);
    row("3. Reported round trip, " + to + ", median (max) (" + label + ")",
        fixed(median(ourRtt), 0) + " ms (" + fixed(ourRttMax, 0) + ")",
        fixed(peerRttMedian, 3) + " ms (" + fixed(largest(peerRtt), 3) + ")", "–",
        "both near 0; ours = ⌊ping's⌋",
        metOrMissed(peerRttMedian < 1 && ourRttMax == std::floor(peerRttMedian)));
    return 0;
}

int benchDropped(const char* address, const std::string& label, int runs) {
    Module1::SocketsStartup();
    std::vector<Sample> ours, peer;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(runPingHost(QString::fromLatin1(address)));
        peer.push_back(runPing(address));
    }
    QuietBoxes boxes;
    Module1::SocketsCleanup(boxes);
    const int answered = runs - unanswered(ours) + runs - unanswered(peer);
    if (answered)
        std::fprintf(stderr, "dropped: %d echoes to %s were answered; is the drop rule in place?\n", answered,
                     address);

    auto span = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return fixed(median(v), 1) + " ms (" + fixed(*lo, 1) + "–" + fixed(*hi, 1) + ")";
    };
    const auto ourWall = field(ours, &Sample::wallMs), peerWall = field(peer, &Sample::wallMs);
    const auto [lo, hi] = std::minmax_element(ourWall.begin(), ourWall.end());
    const std::string what =
        std::string(address) + ", " + label + ", median (min–max) of " + std::to_string(runs);
    row("2. Give up on a dropped echo: " + what, span(ourWall), "ideal 3000 ms",
        fixed(median(ourWall) / 3000, 4), "3000–3002 ms",
        metOrMissed(*lo >= 3000 && *hi <= 3002 && !answered));
    const std::string family = std::strchr(address, ':') != nullptr ? "-6 " : "";
    row("2. Same, against `ping " + family + "-c 1 -W 3 " + std::string(address) + "`", span(ourWall),
        span(peerWall), fixed(median(ourWall) / median(peerWall), 4), "–", "–");
    return 0;
}

// What the machine's own timer makes of a 3000 ms wait with nothing to wake it early: the floor
// under both figures above.
int benchTimer(int runs) {
    std::vector<double> waits;
    for (int i = 0; i < runs; ++i) {
        const timespec timeout{3, 0};
        const auto start = Clock::now();
        ppoll(nullptr, 0, &timeout, nullptr);
        waits.push_back(msBetween(start, Clock::now()));
    }
    const auto [lo, hi] = std::minmax_element(waits.begin(), waits.end());
    row("2. For reference: a bare ppoll() of 3000 ms on this machine, median (min–max) of " +
            std::to_string(runs),
        "–", fixed(median(waits), 1) + " ms (" + fixed(*lo, 1) + "–" + fixed(*hi, 1) + ")", "–", "–", "–");
    return 0;
}

// Answers echo requests itself, DELAY ms after each arrives, over a raw socket; the kernel's own
// answers are switched off by the caller (net.ipv4.icmp_echo_ignore_all=1 in the namespace).
[[noreturn]] void delayedResponder(int fd, int delayMs) {
    std::vector<std::uint8_t> packet(65536);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length =
            recvfrom(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 20)
            continue;
        const std::size_t headerLength = (packet[0] & 0x0F) * 4u;
        if (static_cast<std::size_t>(length) < headerLength + 8 || packet[headerLength] != ICMP_ECHO)
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::vector<std::uint8_t> answer(packet.begin() + static_cast<long>(headerLength),
                                         packet.begin() + length);
        answer[0] = ICMP_ECHOREPLY;
        answer[2] = answer[3] = 0;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 1 < answer.size(); i += 2)
            sum += static_cast<std::uint32_t>(answer[i] << 8 | answer[i + 1]);
        if (answer.size() % 2)
            sum += static_cast<std::uint32_t>(answer.back() << 8);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        const auto checksum = static_cast<std::uint16_t>(~sum);
        answer[2] = static_cast<std::uint8_t>(checksum >> 8);
        answer[3] = static_cast<std::uint8_t>(checksum);
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

int benchDelayed(int runs, int delayMs) {
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("bench_probe: raw socket for the responder");
        return 2;
    }
    icmp_filter onlyRequests{~(1U << ICMP_ECHO)}; // a set bit filters that type out
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
    const pid_t responder = fork();
    if (responder == 0)
        delayedResponder(fd, delayMs);
    close(fd);

    Module1::SocketsStartup();
    std::vector<Sample> ours, peer;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(runPingHost(QStringLiteral("127.0.0.1")));
        peer.push_back(runPing("127.0.0.1"));
    }
    QuietBoxes boxes;
    Module1::SocketsCleanup(boxes);
    kill(responder, SIGTERM);
    waitpid(responder, nullptr, 0);

    const auto ourRtt = roundTrips(ours), peerRtt = roundTrips(peer);
    if (ourRtt.size() != ours.size() || peerRtt.size() != peer.size()) {
        std::fprintf(stderr, "delayed: answers missing (PingHost %zu, ping %zu of %d)\n", ourRtt.size(),
                     peerRtt.size(), runs);
        if (ourRtt.empty() || peerRtt.empty())
            return 1;
    }
    // Each of ours is floored, so it must equal the floor of a peer figure taken moments apart.
    const double ourMedian = median(ourRtt), peerMedian = median(peerRtt);
    row("3. Reported round trip, " + std::to_string(delayMs) + " ms delayed answers, median of " +
            std::to_string(runs),
        fixed(ourMedian, 0) + " ms", fixed(peerMedian, 3) + " ms", "–",
        "ours = ⌊ping's⌋ = " + fixed(std::floor(peerMedian), 0),
        metOrMissed(ourMedian == std::floor(peerMedian)));
    return 0;
}

// One probe cycle is what Command1_Click starts when it starts a session, up to its verdict on the
// screen, with its lookup's part in the resolver helper; the repaint it leaves behind is measured
// on its own line. Of an address, the cycle looks up its name; of a name, its address.
int benchCycle(int runs, const char* host, const char* where) {
    int argc = 1;
    char name[] = "bench_probe";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv); // no further arguments: the window must not start on its own
    ui::QtToolkit toolkit;
    monitor::Module1Network network;
    monitor::ProbeWorker realWorker(network);
    CountingExecutor worker(realWorker);
    ui::Form1 form(toolkit, network, worker);
    // The history's writer hears of each cycle as in the program; its part on the window's thread
    // is timed by itself, against the cycle it belongs to.
    const std::string store = "/tmp/bench_probe_history." + std::to_string(getpid());
    // Removed once the writer is gone: it still writes to the store as it ends.
    struct RemovedAtEnd {
        const std::string& path;
        ~RemovedAtEnd() {
            for (const char* suffix : {"", "-wal", "-shm"})
                std::remove((path + suffix).c_str());
        }
    } storeFiles{store};
    history::Writer writer(QString::fromStdString(store), 31);
    RecordCost recording(writer);
    form.session().addObserver(recording);
    form.setText(ui::Control::Text1, QString::fromLocal8Bit(host));
    form.setText(ui::Control::Text2, QStringLiteral("60"));
    form.show();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    std::vector<double> cycle, helper, withRepaint, peer;
    int online = 0;
    for (int i = -3; i < runs; ++i) { // three unmeasured rounds first
        const Sample ping = runPing(host);
        const double childrenBefore = childrenCpuMs();
        const double before = cpuMs(RUSAGE_SELF);
        form.Command1_Click(); // Start: the first probe cycle begins with the click
        while (form.session().probeCycleRunning() || worker.outstanding() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double afterCycle = cpuMs(RUSAGE_SELF);
        const double childrenAfter = childrenCpuMs();
        const double repaintBefore = cpuMs(RUSAGE_SELF);
        QCoreApplication::processEvents();
        const double repaint = cpuMs(RUSAGE_SELF) - repaintBefore;
        online += form.text(ui::Control::Label9) == QStringLiteral("ONLINE");
        form.Command1_Click(); // Stop
        QCoreApplication::processEvents();
        if (i < 0) {
            recording.costsMs.clear();
            continue;
        }
        helper.push_back(childrenAfter - childrenBefore);
        cycle.push_back(afterCycle - before + helper.back());
        withRepaint.push_back(cycle.back() + repaint);
        peer.push_back(ping.cpuMs);
    }
    if (online != runs + 3)
        std::fprintf(stderr, "cycle: only %d of %d cycles ended ONLINE\n", online, runs + 3);

    const double ratio = median(cycle) / median(peer);
    const std::string n = std::to_string(runs);
    const std::string on = where == nullptr ? std::string(host) : std::string(host) + " (" + where + ")";
    row("5. One probe cycle on " + on +
            " (Command1_Click), CPU with the resolver helper's, against `ping -c 1 " + host +
            "`, median of " + n,
        fixed(median(cycle), 3) + " ms", fixed(median(peer), 3) + " ms", fixed(ratio, 3), "≤ 0.1",
        metOrMissed(ratio <= 0.1 && online == runs + 3));
    row("5. Same, the resolver helper's part alone, median of " + n, fixed(median(helper), 3) + " ms",
        fixed(median(peer), 3) + " ms", fixed(median(helper) / median(peer), 3), "–", "–");
    row("5. Same, with the repaint that follows it, median of " + n, fixed(median(withRepaint), 3) + " ms",
        fixed(median(peer), 3) + " ms", fixed(median(withRepaint) / median(peer), 3), "–", "–");
    if (where == nullptr) {
        const double record = median(recording.costsMs);
        row("9. Recording one probe in the history (its observer on the window's thread), CPU, median of " +
                std::to_string(recording.costsMs.size()) + ", against the probe cycle above",
            fixed(record, 4) + " ms", fixed(median(cycle), 3) + " ms", fixed(record / median(cycle), 4),
            "≤ 0.05 ms", metOrMissed(record <= 0.05));
    }
    writer.flush(std::chrono::seconds(10));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && (argc == 4 || argc == 5))
        return benchEcho(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "127.0.0.1");
    if (mode == "dropped" && argc == 5)
        return benchDropped(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "timer" && argc == 3)
        return benchTimer(std::atoi(argv[2]));
    if (mode == "delayed" && argc == 4)
        return benchDelayed(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "cycle" && argc == 3)
        return benchCycle(std::atoi(argv[2]), "127.0.0.1", nullptr);
    if (mode == "cycle" && argc == 5)
        return benchCycle(std::atoi(argv[2]), argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: bench_probe echo LABEL RUNS [ADDRESS] | dropped ADDRESS LABEL RUNS | timer RUNS |\n"
                 "                   delayed RUNS DELAY_MS | cycle RUNS [HOST WHAT]\n");
    return 2;
}
