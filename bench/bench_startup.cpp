// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up to the first painted window, and peak memory, of a program against its peers, all
// started the same way:
//   bench_startup RUNS [--label TEXT] PROGRAM PEER [PEER...]
// Needs an X server with a black root window (Xvfb -br) and a window manager on DISPLAY. Each run
// starts one program without arguments and watches, from outside, for its top-level window: a
// window created on the root whose _NET_WM_PID is the child's. The clock runs from just before the
// program is started until the first row of that window, read back from the screen, holds a pixel
// that is not black, that is until the program's first paint has reached the screen. The program is
// then left alone for a moment, ended with SIGTERM, and its peak resident size read from wait4. The
// programs take turns, after one unmeasured start of each that warms the file caches.
#include <xcb/xcb.h>

#include "bench/bench_table.h"
#include "bench/xcb_query.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using bench::fixed;
using bench::median;

using Clock = std::chrono::steady_clock;
constexpr auto Settle = std::chrono::milliseconds(500); // after the first paint, before SIGTERM
constexpr auto GiveUp = std::chrono::seconds(20);

struct Start {
    double paintedMs = NAN;
    double maxRssMiB = NAN;
};

class Screen {
public:
    Screen() {
        connection_ = bench::connectWatchingRoot("bench_startup", XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, root_);
        pidAtom_ = atom("_NET_WM_PID");
    }
    ~Screen() { xcb_disconnect(connection_); }

    // The window manager announces itself on the root window; starting before it is up would time
    // the program's wait for it too.
    bool waitForWindowManager() {
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        for (int i = 0; i < 200; ++i) {
            if (windowProperty(root_, check))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Windows created on the root since the last call.
    void collectNewWindows() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if (const auto created = bench::createdOnRoot(event, root_))
                fresh_.push_back(*created);
            std::free(event);
        }
    }

    void forgetWindows() {
        collectNewWindows();
        fresh_.clear();
    }

    // The child's top-level window, once one of the new windows says it belongs to pid.
    std::optional<xcb_window_t> windowOf(pid_t pid) {
        collectNewWindows();
        for (auto it = fresh_.begin(); it != fresh_.end(); ++it) {
            if (const auto owner = windowProperty(*it, pidAtom_);
                owner && static_cast<pid_t>(*owner) == pid) {
                const xcb_window_t window = *it;
                fresh_.clear();
                return window;
            }
        }
        return std::nullopt;
    }

    // True once the window is mapped and its middle row on the screen holds a pixel that is not
    // black; before the program paints, the black root shows through it.
    bool painted(xcb_window_t window) {
        if (!bench::viewable(connection_, window))
            return false;
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry)
            return false;
        const std::uint16_t width = geometry->width,
                            middle = static_cast<std::uint16_t>(geometry->height / 2);
        std::free(geometry);
        auto* image = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                                                        static_cast<std::int16_t>(middle), width, 1, ~0u),
                                          nullptr);
        if (!image)
            return false;
        const std::uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        bool lit = false;
        for (int i = 0; i + 3 < length && !lit; i += 4) // 32 bits per pixel at depth 24
            lit = (data[i] | data[i + 1] | data[i + 2]) != 0;
        std::free(image);
        return lit;
    }

private:
    xcb_atom_t atom(const char* name) { return bench::internAtom(connection_, name); }
    std::optional<std::uint32_t> windowProperty(xcb_window_t window, xcb_atom_t property) {
        return bench::firstWord(connection_, window, property);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    std::vector<xcb_window_t> fresh_;
};

Start startOnce(Screen& screen, const char* program) {
    screen.forgetWindows(); // what earlier runs left behind
    char* const argv[] = {const_cast<char*>(program), nullptr};
    Start start;
    const auto begin = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", program);
        std::exit(2);
    }
    std::optional<xcb_window_t> window;
    while (Clock::now() - begin < GiveUp) {
        if (!window)
            window = screen.windowOf(pid);
        if (window && screen.painted(*window)) {
            start.paintedMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (std::isnan(start.paintedMs))
        std::fprintf(stderr, "bench_startup: no painted window of %s within %lld s\n", program,
                     static_cast<long long>(GiveUp.count()));
    std::this_thread::sleep_for(Settle);
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    start.maxRssMiB = usage.ru_maxrss / 1024.0; // ru_maxrss is in KiB
    return start;
}

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

int main(int argc, char* argv[]) {
    // --label TEXT: the conditions of this run, named in each row ("without a history store").
    int first = 2;
    std::string label;
    if (argc > 3 && std::strcmp(argv[2], "--label") == 0) {
        label = std::string(", ") + argv[3];
        first = 4;
    }
    if (argc < first + 2 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: bench_startup RUNS [--label TEXT] PROGRAM PEER [PEER...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::vector<const char*> programs(argv + first, argv + argc); // the program first, then its peers
    Screen screen;
    if (!screen.waitForWindowManager()) {
        std::fprintf(stderr, "bench_startup: no window manager on the display\n");
        return 2;
    }
    for (const char* program : programs)
        startOnce(screen, program);
    std::vector<std::vector<double>> times(programs.size()), sizes(programs.size());
    for (int i = 0; i < runs; ++i) {
        // Rotate who goes first, so that none always follows the same one.
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::size_t which = (turn + static_cast<std::size_t>(i)) % programs.size();
            const Start s = startOnce(screen, programs[which]);
            times[which].push_back(s.paintedMs);
            sizes[which].push_back(s.maxRssMiB);
        }
    }
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::string list;
        for (double ms : times[p])
            list.append(" ").append(fixed(ms, 0));
        std::fprintf(stderr, "startup: %s ms:%s\n", baseName(programs[p]).c_str(), list.c_str());
    }

    auto complete = [](const std::vector<double>& v) {
        return std::none_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
    };
    const std::string ours = baseName(programs[0]);
    for (std::size_t p = 1; p < programs.size(); ++p) {
        const bool targeted = p == 1; // the targets hold against the first peer
        const double timeRatio = median(times[0]) / median(times[p]),
                     rssRatio = median(sizes[0]) / median(sizes[p]);
        const bool timeMet = complete(times[0]) && complete(times[p]) && timeRatio <= 1.3;
        const std::string against =
            label + ", against " + baseName(programs[p]) + ", median of " + std::to_string(runs);
        std::printf(
            "| 7. Start to first painted window (Xvfb, openbox), %s%s | %s ms | %s ms | %s | %s | %s |\n",
            ours.c_str(), against.c_str(), fixed(median(times[0]), 1).c_str(),
            fixed(median(times[p]), 1).c_str(), fixed(timeRatio, 3).c_str(), targeted ? "≤ 1.3" : "–",
            targeted ? (timeMet ? "met" : "**missed**") : "–");
        std::printf("| 7. Peak resident memory (ru_maxrss), %s%s | %s MiB | %s MiB | %s | %s | %s |\n",
                    ours.c_str(), against.c_str(), fixed(median(sizes[0]), 1).c_str(),
                    fixed(median(sizes[p]), 1).c_str(), fixed(rssRatio, 3).c_str(), targeted ? "≤ 1.15" : "–",
                    targeted ? (rssRatio <= 1.15 ? "met" : "**missed**") : "–");
    }
    return 0;
}
