// SPDX-License-Identifier: GPL-3.0-or-later
// How fast a program's window answers the window manager's liveness ping, against a peer's window
// pinged at the same moments:
//   bench_liveness WORLD SECONDS PROGRAM [ARG...] -- PEER [ARG...]
// Needs an X server and a window manager on DISPLAY. Starts both programs and finds each one's
// top-level window: created on the root, _NET_WM_PID the child's, and mapped. Then, every 50 ms for
// SECONDS, it sends each window a _NET_WM_PING as a window manager does: a WM_PROTOCOLS client
// message to the client window with no event mask, which goes to the window's owner alone, with
// the window in data[2] and in data[1], where a window manager puts its timestamp, the ping's own
// number. A client answers by sending the message unchanged to the root window; Qt sends it with
// StructureNotify and SubstructureRedirect. The window manager holds the redirect, but any client
// may select StructureNotify on the root, so we see each answer there and match it to its ping by
// the window and the number. A ping still unanswered one second after the last one was sent counts
// with its age then, a lower bound. Both programs are then ended, with SIGKILL if SIGTERM does not
// end them within two seconds: a program may be stuck for good. Prints one row of the result table
// for the world (the network the programs run in) it is told.
#include <xcb/xcb.h>

#include "bench/xcb_query.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Every = std::chrono::milliseconds(50);
// After both windows are mapped, before the first ping; and after the last, for the late answers.
constexpr auto Settle = std::chrono::milliseconds(500);
constexpr auto LastCall = std::chrono::seconds(1);
constexpr auto FindWindows = std::chrono::seconds(20);
constexpr auto EndGrace = std::chrono::seconds(2);
constexpr double TargetMs = 50, TargetRatio = 2;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Target {
    const char* program = nullptr;
    const char* name = nullptr; // the program's file name, for the log
    std::vector<char*> argv;
    pid_t pid = 0;
    xcb_window_t window = XCB_WINDOW_NONE;
    Clock::time_point mapped;
    std::vector<Clock::time_point> sent;
    std::vector<std::optional<Clock::time_point>> answered;
};

struct Summary {
    std::size_t pings = 0, unanswered = 0;
    double worstMs = NAN, medianMs = NAN;
};

class Display {
public:
    Display() {
        // SubstructureNotify shows the windows being created, StructureNotify the answers.
        connection_ = bench::connectWatchingRoot(
            "bench_liveness", XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY, root_);
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        pidAtom_ = atom("_NET_WM_PID");
    }
    ~Display() { xcb_disconnect(connection_); }

    int fd() const { return xcb_get_file_descriptor(connection_); }
    std::size_t strays() const { return strays_; } // answers that matched none of our pings
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Reads what has arrived: notes new windows on the root and the answers to our pings.
    void readEvents(std::vector<Target>& targets) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto now = Clock::now();
            if (const auto created = bench::createdOnRoot(event, root_))
                fresh_.push_back(*created);
            else if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
                noteAnswer(*reinterpret_cast<xcb_client_message_event_t*>(event), now, targets);
            std::free(event);
        }
    }

    // Each target's mapped top-level window, once one of the new windows says it is the target's.
    void findWindows(std::vector<Target>& targets) {
        for (Target& target : targets) {
            if (target.window != XCB_WINDOW_NONE)
                continue;
            for (xcb_window_t candidate : fresh_) {
                const auto owner = cardinal(candidate, pidAtom_);
                if (owner && static_cast<pid_t>(*owner) == target.pid &&
                    bench::viewable(connection_, candidate)) {
                    target.window = candidate;
                    target.mapped = Clock::now();
                    break;
                }
            }
        }
    }

    void sendPing(Target& target) {
        const std::uint32_t number = static_cast<std::uint32_t>(target.sent.size()) + 1; // 0 is CurrentTime
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = target.window;
        message.type = protocols_;
        message.data.data32[0] = ping_;
        message.data.data32[1] = number;
        message.data.data32[2] = target.window;
        xcb_send_event(connection_, 0, target.window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
        target.sent.push_back(Clock::now());
        target.answered.emplace_back();
    }

private:
    void noteAnswer(const xcb_client_message_event_t& message, Clock::time_point now,
                    std::vector<Target>& targets) {
        if (message.window != root_ || message.format != 32 || message.type != protocols_ ||
            message.data.data32[0] != ping_)
            return;
        for (Target& target : targets) {
            if (target.window == XCB_WINDOW_NONE || message.data.data32[2] != target.window)
                continue;
            const std::uint32_t number = message.data.data32[1];
            if (number == 0 || number > target.sent.size() || target.answered[number - 1]) {
                ++strays_;
                return;
            }
            target.answered[number - 1] = now;
            return;
        }
        ++strays_; // the window manager's own pings, or another client's
    }

    xcb_atom_t atom(const char* name) { return bench::internAtom(connection_, name); }
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property) {
        return bench::firstWord(connection_, window, property);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE, pidAtom_ = XCB_ATOM_NONE;
    std::vector<xcb_window_t> fresh_;
    std::size_t strays_ = 0;
};

// Reads the display until the moment, sleeping on its socket in between.
void readUntil(Display& display, std::vector<Target>& targets, Clock::time_point until) {
    for (;;) {
        display.readEvents(targets);
        const auto now = Clock::now();
        if (now >= until || display.broken())
            return;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                               static_cast<long>(left % 1'000'000'000)};
        pollfd watched{display.fd(), POLLIN, 0};
        ppoll(&watched, 1, &timeout, nullptr);
    }
}

Summary summarize(const Target& target, Clock::time_point end) {
    Summary s;
    s.pings = target.sent.size();
    std::vector<double> ms;
    for (std::size_t i = 0; i < target.sent.size(); ++i) {
        if (target.answered[i]) {
            ms.push_back(msBetween(target.sent[i], *target.answered[i]));
        } else {
            ++s.unanswered;
            ms.push_back(msBetween(target.sent[i], end));
        }
    }
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    s.worstMs = ms.back();
    const std::size_t mid = ms.size() / 2;
    s.medianMs = ms.size() % 2 ? ms[mid] : (ms[mid - 1] + ms[mid]) / 2;
    return s;
}

// The answers of one window over the run, a line for the log: each stall (a run of pings answered
// later than the target, or never) with the moment its first ping was sent and its worst answer.
void logAnswers(const Target& target, const Summary& s, Clock::time_point start, Clock::time_point end) {
    std::string stalls;
    std::size_t count = 0;
    double stallWorst = 0;
    for (std::size_t i = 0; i <= target.sent.size(); ++i) {
        const bool last = i == target.sent.size();
        const double ms = last ? 0 : msBetween(target.sent[i], target.answered[i].value_or(end));
        const bool late = !last && (ms > TargetMs || !target.answered[i]);
        if (late && stallWorst == 0) {
            ++count;
            char item[48];
            std::snprintf(item, sizeof item, " %.2fs", msBetween(start, target.sent[i]) / 1000);
            stalls += item;
        }
        if (late) {
            stallWorst = std::max(stallWorst, ms);
        } else if (stallWorst > 0) {
            char item[32];
            std::snprintf(item, sizeof item, ":%.0f", stallWorst);
            stalls += item;
            stallWorst = 0;
        }
    }
    std::fprintf(stderr,
                 "liveness: %s: %zu pings, %zu unanswered, worst %.1f ms, median %.1f ms; %zu stalls%s%s\n",
                 target.name, s.pings, s.unanswered, s.worstMs, s.medianMs, count,
                 count ? " (first ping sent at s:worst ms)" : "", stalls.c_str());
}

void endProgram(Target& target) {
    if (target.pid <= 0)
        return;
    kill(target.pid, SIGTERM);
    const auto giveUp = Clock::now() + EndGrace;
    int status = 0;
    while (waitpid(target.pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= giveUp) {
            std::fprintf(stderr, "liveness: %s did not end within %lld s of SIGTERM; killed\n", target.name,
                         static_cast<long long>(EndGrace.count()));
            kill(target.pid, SIGKILL);
            waitpid(target.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    target.pid = 0;
}

std::string figure(const Summary& s) {
    char text[128];
    const char* atLeast = s.unanswered ? "≥ " : "";
    std::snprintf(text, sizeof text, "%s%.1f ms (%s%.1f ms)", atLeast, s.worstMs,
                  s.unanswered * 2 >= s.pings ? "≥ " : "", s.medianMs);
    std::string result = text;
    if (s.unanswered)
        result += ", " + std::to_string(s.unanswered) + " of " + std::to_string(s.pings) + " unanswered";
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    std::vector<Target> targets(2);
    int arg = 3;
    for (Target& target : targets) {
        for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg)
            target.argv.push_back(argv[arg]);
        ++arg; // past the "--"
        target.argv.push_back(nullptr);
        target.program = target.argv.front();
        if (target.program) {
            const char* slash = std::strrchr(target.program, '/');
            target.name = slash ? slash + 1 : target.program;
        }
    }
    if (seconds < 1 || !targets[0].program || !targets[1].program) {
        std::fprintf(stderr, "usage: bench_liveness WORLD SECONDS PROGRAM [ARG...] -- PEER [ARG...]\n");
        return 2;
    }
    const char* world = argv[1];

    Display display;
    const auto launched = Clock::now();
    for (Target& target : targets) {
        if (posix_spawn(&target.pid, target.program, nullptr, nullptr, target.argv.data(), environ) != 0) {
            std::fprintf(stderr, "bench_liveness: cannot start %s\n", target.program);
            target.pid = 0;
            for (Target& started : targets)
                endProgram(started);
            return 2;
        }
    }
    const auto lookUntil = Clock::now() + FindWindows;
    auto found = [&] {
        return std::all_of(targets.begin(), targets.end(),
                           [](const Target& t) { return t.window != XCB_WINDOW_NONE; });
    };
    while (!found() && Clock::now() < lookUntil && !display.broken()) {
        readUntil(display, targets, Clock::now() + std::chrono::milliseconds(10));
        display.findWindows(targets);
    }
    if (!found()) {
        std::fprintf(stderr, "bench_liveness: no mapped window of %s within %lld s\n",
                     targets[0].window ? targets[1].name : targets[0].name,
                     static_cast<long long>(FindWindows.count()));
        for (Target& target : targets)
            endProgram(target);
        return 1;
    }
    readUntil(display, targets, Clock::now() + Settle);

    // Every 50 ms on a fixed grid from the first ping, so that a slow read never delays the rest.
    const auto start = Clock::now();
    std::fprintf(stderr, "liveness: windows mapped %.0f ms (%s) and %.0f ms (%s) after the start\n",
                 msBetween(launched, targets[0].mapped), targets[0].name,
                 msBetween(launched, targets[1].mapped), targets[1].name);
    const int count = static_cast<int>(std::chrono::seconds(seconds) / Every);
    for (int k = 0; k < count && !display.broken(); ++k) {
        readUntil(display, targets, start + k * Every);
        for (Target& target : targets)
            display.sendPing(target);
    }
    const auto end = Clock::now() + LastCall;
    readUntil(display, targets, end);
    if (display.broken())
        std::fprintf(stderr, "bench_liveness: the display connection broke\n");
    for (Target& target : targets)
        endProgram(target);

    const Summary ours = summarize(targets[0], end), peer = summarize(targets[1], end);
    logAnswers(targets[0], ours, start, end);
    logAnswers(targets[1], peer, start, end);
    if (display.strays())
        std::fprintf(stderr, "liveness: %zu answers matched none of our pings\n", display.strays());

    const double ratio = ours.worstMs / peer.worstMs;
    const bool met =
        ours.unanswered == 0 && peer.unanswered == 0 && ours.worstMs <= TargetMs && ratio <= TargetRatio;
    // With the peer's own answers missing, its worst is no floor to compare with.
    char ratioText[32] = "–";
    if (peer.unanswered == 0)
        std::snprintf(ratioText, sizeof ratioText, "%s%.2f", ours.unanswered ? "≥ " : "", ratio);
    std::printf(
        "| 8. Liveness ping answered (_NET_WM_PING every %lld ms for %d s), %s, worst (median) | %s | "
        "bare window: %s | %s | ≤ %.0f ms, ≤ %.0f× bare | %s |\n",
        static_cast<long long>(Every.count()), seconds, world, figure(ours).c_str(), figure(peer).c_str(),
        ratioText, TargetMs, TargetRatio, met ? "met" : "**missed**");
    return 0;
}
