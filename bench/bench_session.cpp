// SPDX-License-Identifier: GPL-3.0-or-later
// A real main window with a monitor session over the real network module, started through
// Command1_Click and driven by the Qt event loop:
//   bench_session schedule HOST INTERVAL SECONDS [WORLD]
//                                                  probe start times against the ideal schedule,
//                                                  and each cycle's time to its verdict against
//                                                  its echo's; WORLD names the network in the rows
//   bench_session load HOST INTERVAL SECONDS       CPU time of the whole session
//   bench_session window HOST INTERVAL [STORE]     the window as `tarvok HOST` shows it, with
//                                                  INTERVAL in its interval box, until it is ended;
//                                                  with STORE, its history window open too
//   bench_session diagnosing HOST INTERVAL          the window mode, with a diagnosis of where the
//                                                  break is to HOST running all along: each one
//                                                  asked for as soon as the one before is done
// The schedule mode prints a row of the result table, the load mode prints `cpu_ms=... probes=...`
// (its resolver helpers' CPU counted in) for the caller to set beside the bare window's figure;
// both are meant for QT_QPA_PLATFORM=offscreen.
// The window mode is for a real display, to be watched from outside.
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

#include "bench/process_cpu.h"
#include "diagnosis/diagnosis.h"
#include "history/writer.h"
#include "monitor/probe_worker.h"
#include "monitor/seams.h"
#include "ui/Form1.h"
#include "ui/history_window.h"
#include "ui/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The session's CPU with its resolver helpers': this process's threads, and its children.
double cpuMs() {
    return bench::cpuMs(RUSAGE_SELF) + bench::childrenCpuMs();
}

// The real network, noting when each probe starts (every probe cycle begins with SocketsStartup)
// and how long each echo waited.
class RecordingNetwork final : public monitor::Network {
public:
    std::vector<Clock::time_point> probeStarts;
    std::vector<double> echoWaits() const {
        const std::lock_guard lock(mutex_);
        return echoMs_;
    }

    bool SocketsStartup() override {
        probeStarts.push_back(Clock::now());
        return real_.SocketsStartup();
    }
    void SocketsCleanup(net::MessageBoxes& boxes) override { real_.SocketsCleanup(boxes); }
    QString ResolveName(const QString& name) override { return real_.ResolveName(name); }
    QString ResolveAddress(const QString& address) override { return real_.ResolveAddress(address); }
    Module1::EchoResult Echo(const QString& host, const QString& data) override {
        const auto start = Clock::now();
        Module1::EchoResult result = real_.Echo(host, data);
        const std::lock_guard lock(mutex_);
        echoMs_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return result;
    }
    void AbandonWaits() override { real_.AbandonWaits(); }

private:
    monitor::Module1Network real_;
    mutable std::mutex mutex_;
    std::vector<double> echoMs_; // on the worker's thread
};

// When each probe's verdict is out: the observers hear of it once the window shows it.
struct VerdictTimes final : monitor::ProbeObserver {
    std::vector<Clock::time_point> at;
    void sessionStarted(const QString&) override {}
    void sessionStopped() override {}
    void probeFinished(const monitor::ProbeOutcome&) override { at.push_back(Clock::now()); }
};

// The program's own start-up, with the host as its command line: the window's first activation
// takes it and starts the session, as it does for `tarvok HOST`. Only the interval is set
// beforehand, the one thing the command line cannot give.
// With a store, the program's history too: its writer records the session into it, and a second
// after the start the history window opens on its last 31 days and follows the session.
int showWindow(char* program, char* host, const char* interval, const char* store, bool diagnosing = false) {
    char* qtArgv[] = {program, host, nullptr};
    int qtArgc = 2;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setStyle(QStringLiteral("Windows"));
    ui::QtToolkit toolkit;
    monitor::Module1Network network;
    monitor::ProbeWorker worker(network);
    ui::Form1 form(toolkit, network, worker);
    form.setText(ui::Control::Text2, QString::fromLocal8Bit(interval));
    std::unique_ptr<history::Writer> writer;
    if (store) {
        writer = std::make_unique<history::Writer>(QString::fromLocal8Bit(store), 31);
        form.session().addObserver(*writer);
        ui::addHistoryWindow(form, writer->path(), *writer);
        QTimer::singleShot(1000, &form, [&form] {
            form.contextMenu().actions().first()->trigger();
            if (auto* history = form.findChild<ui::HistoryWindow*>())
                history->selectRange(ui::HistoryRanges.size() - 1);
        });
    }
    // The engine works on a thread of its own and reports on the window's, as in the program; here
    // it never rests, so that the window is measured while a diagnosis runs, whenever it is pinged.
    std::unique_ptr<diagnosis::Diagnoser> diagnoser;
    std::function<void()> askAgain;
    if (diagnosing) {
        diagnoser = diagnosis::makeDiagnoser();
        diagnosis::Request request;
        request.host = QString::fromLocal8Bit(host);
        request.address = request.host;
        askAgain = [&, request] {
            diagnoser->diagnose(
                request,
                [&](const diagnosis::Finding& finding) {
                    static bool told = false;
                    if (!std::exchange(told, true)) // so that the log shows the diagnoses run
                        std::fprintf(stderr, "bench_session: the diagnosis says: %s\n",
                                     qPrintable(finding.text));
                    askAgain();
                });
        };
        QTimer::singleShot(0, &form, [&] { askAgain(); });
    }
    form.show();
    const int status = QApplication::exec();
    if (diagnoser)
        diagnoser->cancel();
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "window")
        return showWindow(argv[0], argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (argc == 4 && std::string(argv[1]) == "diagnosing")
        return showWindow(argv[0], argv[2], argv[3], nullptr, true);
    const std::string mode = argc == 5 || argc == 6 ? argv[1] : "";
    if ((mode != "schedule" || argc > 6) && (mode != "load" || argc != 5)) {
        std::fprintf(stderr, "usage: bench_session schedule HOST INTERVAL SECONDS [WORLD]\n"
                             "       bench_session load HOST INTERVAL SECONDS\n"
                             "       bench_session window HOST INTERVAL [HISTORY_STORE]\n"
                             "       bench_session diagnosing HOST INTERVAL\n");
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[2]);
    const QString interval = QString::fromLocal8Bit(argv[3]);
    const int seconds = std::atoi(argv[4]);

    int qtArgc = 1; // no further arguments: the window must not start a session on its own
    QApplication app(qtArgc, argv);
    ui::QtToolkit toolkit;
    RecordingNetwork network;
    monitor::ProbeWorker worker(network);
    ui::Form1 form(toolkit, network, worker);
    VerdictTimes verdicts;
    form.session().addObserver(verdicts);
    form.setText(ui::Control::Text1, host);
    form.setText(ui::Control::Text2, interval);
    form.show();

    double cpuAtStart = 0;
    Clock::time_point clickedAt;
    // Once the window is up and settled, start the session from inside the event loop and let
    // the loop run it; the probe due at the last second is still let in. Precise timers: a coarse
    // one may end a 30 s run 1.5 s early.
    QTimer::singleShot(200, Qt::PreciseTimer, &form, [&] {
        QTimer::singleShot(seconds * 1000 + (mode == "schedule" ? 200 : 0), Qt::PreciseTimer, &app,
                           &QCoreApplication::quit);
        cpuAtStart = cpuMs();
        clickedAt = Clock::now();
        form.Command1_Click();
    });
    QApplication::exec();
    const double cpu = cpuMs() - cpuAtStart;
    const double ran = std::chrono::duration<double>(Clock::now() - clickedAt).count();
    const auto& starts = network.probeStarts;

    if (mode == "load") {
        std::printf("cpu_ms=%.3f probes=%zu seconds=%.3f verdict=%s\n", cpu, starts.size(), ran,
                    qPrintable(form.text(ui::Control::Label9)));
        return 0;
    }

    const int step = interval.toInt() * 1000;
    double worst = 0;
    std::string offsets;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const double at = std::chrono::duration<double, std::milli>(starts[k] - starts.front()).count();
        worst = std::max(worst, std::fabs(at - static_cast<double>(k) * step));
        offsets.append(k ? " " : "").append(std::to_string(std::lround(at)));
    }
    const std::size_t expected = static_cast<std::size_t>(seconds * 1000 / step) + 1;
    std::fprintf(stderr, "schedule: %zu probe starts at (ms from the first): %s\n", starts.size(),
                 offsets.c_str());
    const std::string world = argc == 6 ? std::string(", ") + argv[5] : std::string();
    char ours[64];
    std::snprintf(ours, sizeof ours, "%.1f ms worst (%zu probes)", worst, starts.size());
    const bool met = worst <= 50 && starts.size() == expected;
    std::printf("| 4. Probe starts, %s every %s s for %d s%s, against 0, %d, %d, … s from the first | %s | "
                "ideal 0 ms | – | each within 50 ms | %s |\n",
                argv[2], argv[3], seconds, world.c_str(), step / 1000, 2 * step / 1000, ours,
                met ? "met" : "**missed**");

    // Each cycle from its start to its verdict against the echo it waited for: what the cycle adds
    // to its echo (a lookup it waited for, the window's part), worst of the cycles that ended.
    const std::vector<double> echoes = network.echoWaits();
    const std::size_t cycles = std::min({starts.size(), verdicts.at.size(), echoes.size()});
    double worstExtra = -INFINITY, cycleOfWorst = 0, echoOfWorst = 0;
    for (std::size_t k = 0; k < cycles; ++k) {
        const double cycle = std::chrono::duration<double, std::milli>(verdicts.at[k] - starts[k]).count();
        if (cycle - echoes[k] > worstExtra) {
            worstExtra = cycle - echoes[k];
            cycleOfWorst = cycle;
            echoOfWorst = echoes[k];
        }
    }
    if (cycles == 0) {
        std::fprintf(stderr, "schedule: no probe cycle ended\n");
        return 1;
    }
    std::printf(
        "| 4. Start to verdict of a probe cycle, %s every %s s%s, against its own echo's wait, worst "
        "of %zu (the cycle that added most) | %.1f ms | %.1f ms | %.3f | ≤ the echo + 200 ms | %s |\n",
        argv[2], argv[3], world.c_str(), cycles, cycleOfWorst, echoOfWorst, cycleOfWorst / echoOfWorst,
        worstExtra <= 200 ? "met" : "**missed**");
    return 0;
}
