// SPDX-License-Identifier: GPL-3.0-or-later
// The history on a store of a month at interval 1: its size on disk, the store's own reads and
// prune, and the history window opening on it and redrawing each range (offscreen). bench/run times
// --export-history against sqlite3 itself on the same store.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "history/places.h"
#include "history/store.h"
#include "history/writer.h"
#include "monitor/probe_worker.h"
#include "ui/Form1.h"
#include "ui/history_plot.h"
#include "ui/history_window.h"
#include "ui/toolkit.h"

namespace {

using bench::fixed;
using bench::median;

using Clock = std::chrono::steady_clock;
const QString Host = QStringLiteral("127.0.0.1"); // the host the liveness row watches on this store

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void row(const std::string& what, const std::string& ours, const std::string& peer, const std::string& ratio,
         const std::string& target, bool met) {
    bench::row(what, ours, peer, ratio, target, met ? "met" : "**missed**");
}

// The eight hours closed, on the 20th day.
constexpr std::int64_t ClosedFromS = 20 * 86400, ClosedForS = 8 * 3600;
// The probes fillStore makes of each host.
std::int64_t probesOf(int days) {
    const std::int64_t all = days * 86400LL;
    return all - std::clamp<std::int64_t>(all - ClosedFromS, 0, ClosedForS);
}

// A probe of each host every second for days up to now: round trips of 20 to 80 µs, an outage of
// a minute every six hours, and as a user's month holds them: once an outage of six hours, once
// one of OFFLINE, NO DNS and OFFLINE again (2, 3 and 1 minutes), once eight hours with the program
// closed (no probes), and in the last hour an outage of five minutes.
bool fillStore(history::Store& store, int days, const std::vector<std::pair<QString, QString>>& hosts) {
    const std::int64_t count = days * 86400LL;
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - count * 1000;
    std::mt19937 random(1);
    std::vector<history::Probe> batch;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t sinceDay3 = i - 3 * 86400, sinceDay10 = i - 10 * 86400;
        const std::int64_t beforeEnd = count - i;
        const bool closed = i >= ClosedFromS && i < ClosedFromS + ClosedForS;
        const bool noDns = sinceDay10 >= 120 && sinceDay10 < 300;
        const bool down = i % 21600 < 60 || (sinceDay3 >= 0 && sinceDay3 < 6 * 3600) ||
                          (sinceDay10 >= 0 && sinceDay10 < 360) ||
                          (beforeEnd <= 25 * 60 && beforeEnd > 20 * 60);
        for (const auto& [host, address] : hosts) {
            if (closed)
                break;
            batch.push_back(
                noDns  ? history::Probe{start + i * 1000, host, QString(), monitor::Verdict::NoDns, 11010, {}}
                : down ? history::Probe{start + i * 1000, host, address, monitor::Verdict::Offline, 11010, {}}
                       : history::Probe{start + i * 1000, host, address, monitor::Verdict::Online, 0,
                                        20 + static_cast<std::int64_t>(random() % 61)});
        }
        if (batch.size() >= 86400 || i + 1 == count) {
            if (!store.append(batch)) {
                std::fprintf(stderr, "bench_history: %s\n", qPrintable(store.error()));
                return false;
            }
            batch.clear();
        }
    }
    return true;
}

std::unique_ptr<history::Store> openStore(const QString& path) {
    QString error;
    auto store = history::Store::open(path, history::Store::Mode::Write, &error);
    if (!store)
        std::fprintf(stderr, "bench_history: %s\n", qPrintable(error));
    return store;
}

int buildStore(const QString& path, int days) {
    const auto store = openStore(path);
    return store && fillStore(*store, days, {{Host, Host}}) ? 0 : 1;
}

double bytesOnDisk(const QString& path) {
    return static_cast<double>(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size());
}

// The store's own rows, each on stores of its own in folder: the bytes of a probe whatever the
// lengths of host and address, one host's month read beside a second host, and a prune from a
// month to a day.
int storeRows(const QString& folder, int days) {
    const std::int64_t count = probesOf(days);
    const QString longHost = QStringLiteral("a-host-name-of-32-characters.net");
    const QString ipv6 = QStringLiteral("2001:db8:85a3:8d3:1319:8a2e:370:7348");
    const QString one = folder + QStringLiteral("/one-host.sqlite3");
    const QString two = folder + QStringLiteral("/two-hosts.sqlite3");
    for (const QString& path : {one, two})
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    {
        const auto store = openStore(one);
        if (!store || !fillStore(*store, days, {{longHost, ipv6}}))
            return 1;
    }
    const auto second = openStore(two);
    if (!second || !fillStore(*second, days, {{longHost, ipv6}, {Host, Host}}))
        return 1;
    // The WAL is part of the store until it is checkpointed: both are counted.
    const double perProbe = bytesOnDisk(one) / static_cast<double>(count);
    row("13. History of " + std::to_string(days) +
            " days at interval 1 of a 32-character host with an IPv6 "
            "address (" +
            std::to_string(count) + " probes) on disk, bytes per probe",
        fixed(perProbe, 1) + " B", "–", "–", "≤ 30 B", perProbe <= 30);

    // One host's month, read alone and beside a second host at interval 1, in turns.
    const auto readMonth = [&](const QString& path, std::size_t* probes) {
        QString error;
        const auto store = history::Store::open(path, history::Store::Mode::Read, &error);
        const auto start = Clock::now();
        std::size_t n = 0;
        store->forEachSample(0, std::numeric_limits<std::int64_t>::max(), longHost,
                             [&](const history::Sample&) { ++n; });
        *probes = n;
        return msSince(start);
    };
    std::vector<double> alone, beside;
    std::size_t probes = 0;
    for (int i = 0; i < 6; ++i) {
        const double a = readMonth(one, &probes), b = readMonth(two, &probes);
        if (i > 0) // the first of each warms the page cache
            alone.push_back(a), beside.push_back(b);
    }
    const double ratio = median(beside) / median(alone);
    row("14. One host's " + std::to_string(days) + " days (" + std::to_string(probes) +
            " probes) read from the store, with a second host at interval 1 beside it against alone, median "
            "of 5",
        fixed(median(beside), 0) + " ms", fixed(median(alone), 0) + " ms", fixed(ratio, 2), "≤ 1.2",
        ratio <= 1.2);
    QString error;
    const auto reader = history::Store::open(two, history::Store::Mode::Read, &error);
    for (const auto& [resolution, name] : {std::pair{history::Resolution::Minute, "a minute"},
                                           std::pair{history::Resolution::Hour, "an hour"}}) {
        std::vector<double> reads;
        std::size_t rows = 0;
        for (int i = 0; i < 6; ++i) {
            const auto start = Clock::now();
            rows = reader->rollups(resolution, longHost, 0, std::numeric_limits<std::int64_t>::max()).size();
            if (i > 0)
                reads.push_back(msSince(start));
        }
        row("14. The same " + std::to_string(days) + " days as roll-ups of " + name + " (" +
                std::to_string(rows) + " rows), read, median of 5",
            fixed(median(reads), 1) + " ms", fixed(median(beside), 0) + " ms (the probes)",
            fixed(median(reads) / median(beside), 3), "–", true);
    }

    // keep_days lowered from the month to one day: the prune's steps and what is left on disk.
    const double before = bytesOnDisk(two);
    const auto pruning = Clock::now();
    if (!second->prune(QDateTime::currentMSecsSinceEpoch() - 86400LL * 1000)) {
        std::fprintf(stderr, "bench_history: %s\n", qPrintable(second->error()));
        return 1;
    }
    const double pruneMs = msSince(pruning);
    row("15. Prune of " + std::to_string(days) +
            " days of two hosts at interval 1 to one day: longest hold of the "
            "write lock (the whole prune took " +
            fixed(pruneMs / 1000, 1) + " s)",
        fixed(second->longestPruneStepMs(), 1) + " ms", "–", "–", "≤ 50 ms",
        second->longestPruneStepMs() <= 50);
    const double after = bytesOnDisk(two);
    row("15. The same prune: the store and its WAL on disk after it, against before",
        fixed(after / 1048576, 1) + " MiB", fixed(before / 1048576, 1) + " MiB", fixed(after / before, 3),
        "≤ 1/" + std::to_string(days) + " and a bit", after / before <= 1.5 / days);
    return 0;
}

int storeSize(const QString& path, int days) {
    const std::int64_t count = probesOf(days);
    const double bytes = bytesOnDisk(path);
    row("10. History of " + std::to_string(days) + " days at interval 1 (" + std::to_string(count) +
            " probes) on disk, bytes per probe",
        fixed(bytes / static_cast<double>(count), 1) + " B", "–", "–", "≤ 30 B",
        bytes / static_cast<double>(count) <= 30);
    return 0;
}

// Waits until the window has taken what it read.
bool waitForLoad(ui::HistoryWindow& window) {
    QEventLoop loop;
    QObject::connect(&window, &ui::HistoryWindow::refreshed, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (window.loading())
        loop.exec();
    return !window.loading();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Following a session: the window's thread's CPU from a probe recorded to the window brought up to
// date with it, 1 hour against 31 days, 30 probes each.
int following(const QString& path) {
    int argc = 1;
    char name[] = "bench_history";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    history::Writer writer(path, history::DefaultKeepDays);
    ui::HistoryWindow window(path, &writer, Host);
    window.show();
    std::vector<double> cpu[2];
    const std::size_t ranges[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        window.selectRange(ranges[k]);
        if (!waitForLoad(window))
            return 1;
        for (int i = 0; i < 30; ++i) {
            QEventLoop loop;
            const auto connection =
                QObject::connect(&window, &ui::HistoryWindow::refreshed, &loop, &QEventLoop::quit);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            const double before = threadCpuMs();
            writer.record(history::Probe{QDateTime::currentMSecsSinceEpoch(), Host, Host,
                                         monitor::Verdict::Online, 0, 40});
            loop.exec();
            cpu[k].push_back(threadCpuMs() - before);
            QObject::disconnect(connection);
        }
    }
    const double hour = median(cpu[0]), month = median(cpu[1]);
    row("9. History window following a session, the window's thread's CPU per probe recorded, 31 days "
        "against 1 h, "
        "median of 30",
        fixed(month, 3) + " ms", fixed(hour, 3) + " ms", fixed(month / hour, 2), "≤ 1.5",
        month <= 1.5 * hour);
    return writer.flush(std::chrono::seconds(30)) ? 0 : 1;
}

int window(const QString& path) {
    int argc = 1;
    char name[] = "bench_history";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const auto opening = Clock::now();
    ui::HistoryWindow window(path, nullptr, Host);
    window.show();
    QCoreApplication::processEvents();
    const double shownMs = msSince(opening);
    if (!waitForLoad(window))
        return 1;
    const double openMs = msSince(opening);
    row("11. History window on that store, from its making to the last hour shown (offscreen)",
        fixed(openMs, 1) + " ms (on the screen after " + fixed(shownMs, 1) + " ms)", "–", "–", "≤ 300 ms",
        openMs <= 300);

    // From a change of range to its plot and figures painted (from the roll-ups for a week or a
    // month, while the probes are read), and to all its probes taken; each range in turn five
    // times, side by side with the 24 hours.
    std::vector<std::vector<double>> changes(ui::HistoryRanges.size()), whole(ui::HistoryRanges.size());
    for (int round = 0; round < 5; ++round)
        for (std::size_t r = 0; r < ui::HistoryRanges.size(); ++r) {
            QEventLoop shown;
            const auto connection =
                QObject::connect(&window, &ui::HistoryWindow::figuresShown, &shown, &QEventLoop::quit);
            QTimer::singleShot(60000, &shown, &QEventLoop::quit);
            const auto choosing = Clock::now();
            window.selectRange(r);
            shown.exec();
            QObject::disconnect(connection);
            window.repaint();
            changes[r].push_back(msSince(choosing));
            if (!waitForLoad(window))
                return 1;
            whole[r].push_back(msSince(choosing));
        }
    const double day = median(changes[2]);
    for (std::size_t r = 0; r < ui::HistoryRanges.size(); ++r) {
        const double ms = median(changes[r]);
        const bool long_ = ui::HistoryRanges[r].ms > 24LL * 3600 * 1000;
        const bool met = ms <= 1.5 * day && (!long_ || ms <= 100);
        row("9. History window, change of range to " + std::string(ui::HistoryRanges[r].label) +
                " until its plot and figures are painted (offscreen), median of 5, against 24 h; every "
                "probe taken after " +
                fixed(median(whole[r]), 0) + " ms",
            fixed(ms, 1) + " ms", fixed(day, 1) + " ms", fixed(ms / day, 2),
            long_ ? "≤ 100 ms, ≤ 1.5× 24 h" : "≤ 1.5× 24 h", met);
    }

    for (std::size_t r = 0; r < ui::HistoryRanges.size(); ++r) {
        const auto choosing = Clock::now();
        window.selectRange(r);
        if (!waitForLoad(window))
            return 1;
        const double loadMs = msSince(choosing);
        const std::int64_t probes = window.probesRead();
        // Each redraw after a zoom or a pan: the pixel columns are summed up again, then painted.
        ui::HistoryPlot& plot = window.plot();
        const std::int64_t from = plot.viewFrom(), to = plot.viewTo();
        std::vector<double> redraws;
        for (int i = 0; i < 40; ++i) {
            const std::int64_t span = (to - from) * (40 - i / 2) / 40;
            const std::int64_t shift = (to - from - span) * (i % 5) / 4;
            plot.setView(from + shift, from + shift + span);
            const auto painting = Clock::now();
            plot.repaint();
            redraws.push_back(msSince(painting));
        }
        const double worst = *std::max_element(redraws.begin(), redraws.end());
        row("11. History window, range " + std::string(ui::HistoryRanges[r].label) + " (" +
                std::to_string(probes) + " probes): read in " + fixed(loadMs, 0) +
                " ms away from the window's thread; redraw after a zoom "
                "or pan, median (worst) of 40",
            fixed(median(redraws), 2) + " ms (" + fixed(worst, 2) + ")", "–", "–", "≤ 16 ms", worst <= 16);
    }
    return 0;
}

// A line of /proc/self/status in MiB: VmRSS (resident now) or VmHWM (its peak).
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)) + 1)
                       .trimmed()
                       .split(' ')
                       .front()
                       .toDouble() /
                   1024;
    return 0;
}

// The program's main window alone (offscreen), then with the history window open on the last 31
// days of the store and every probe taken and painted: resident memory of each.
int memory(const QString& path) {
    int argc = 1;
    char name[] = "bench_history";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Windows"));
    ui::QtToolkit toolkit;
    monitor::Module1Network network;
    monitor::ProbeWorker worker(network);
    ui::Form1 form(toolkit, network, worker);
    // As the program runs it: its history kept by a writer on the store.
    history::Writer writer(path, history::DefaultKeepDays);
    form.session().addObserver(writer);
    form.show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    form.repaint();
    const double alone = statusMiB("VmRSS:");
    auto* window = new ui::HistoryWindow(path, &writer, Host, &form);
    window->show();
    if (!waitForLoad(*window))
        return 1;
    QEventLoop hour;
    QTimer::singleShot(500, &hour, &QEventLoop::quit);
    hour.exec();
    const double hourOpen = statusMiB("VmRSS:");
    window->selectRange(ui::HistoryRanges.size() - 1);
    if (!waitForLoad(*window))
        return 1;
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    window->repaint();
    // The host list's read after it, and what the window gives back then.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    const double open = statusMiB("VmRSS:"), peak = statusMiB("VmHWM:");
    row("9. Resident memory of the main window with the history window open on 31 days at interval 1 "
        "(offscreen; peak " +
            fixed(peak, 1) + " MiB; " + fixed(hourOpen, 1) +
            " MiB with 1 h open), against the main window alone, both keeping the history",
        fixed(open, 1) + " MiB", fixed(alone, 1) + " MiB", fixed(open / alone, 2), "≤ 1.3",
        open <= 1.3 * alone);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "build" && argc == 4)
        return buildStore(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (mode == "size" && argc == 4)
        return storeSize(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (mode == "store" && argc == 4)
        return storeRows(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (mode == "window" && argc == 3)
        return window(QString::fromLocal8Bit(argv[2]));
    if (mode == "following" && argc == 3)
        return following(QString::fromLocal8Bit(argv[2]));
    if (mode == "memory" && argc == 3)
        return memory(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: bench_history build STORE DAYS | size STORE DAYS | store FOLDER DAYS | "
                         "window STORE | following STORE | memory STORE\n");
    return 2;
}
