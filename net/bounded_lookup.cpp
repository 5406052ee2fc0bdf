#include "net/bounded_lookup.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <resolv.h>
#include <set>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace net {
namespace {

// A signal delivered to a lookup thread once it has overrun the bound, and again every
// NudgeEveryMs: one lookup may try several servers, names of the search list and both address
// families, each of which can stall. Its handler runs on that thread, in the middle of whatever
// the resolver waits in. Over UDP the resolver has timeouts of its own (resolver_bound.h). Over
// TCP it has none and reads again when a read is interrupted, so the handler shuts the thread's
// own TCP connection to the name server down: the read ends, and the resolver gives that server
// up. An NSS source that hangs elsewhere is left to MaxStragglers. Nothing else uses the signal.
int nudgeSignal() {
    return SIGRTMIN + 3;
}

void nudge(int) {
    const int savedErrno = errno;
    // The resolver state is the thread's own, and the handler runs on that thread.
    const int connection = _res._vcsock;
    if (connection >= 0)
        shutdown(connection, SHUT_RDWR);
    errno = savedErrno;
}

void installNudgeHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = nudge;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(nudgeSignal(), &action, nullptr);
        return true;
    }();
    (void)installed;
}

constexpr long NudgeEveryMs = 250;

// Nudges the calling thread from LookupBoundMs on, until it is destroyed.
class OverrunNudge {
public:
    OverrunNudge() {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = nudgeSignal();
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
            return;
        armed_ = true;
        itimerspec when{};
        when.it_value.tv_sec = LookupBoundMs / 1000;
        when.it_value.tv_nsec = (LookupBoundMs % 1000) * 1'000'000L;
        when.it_interval.tv_nsec = NudgeEveryMs * 1'000'000L;
        timer_settime(timer_, 0, &when, nullptr);
    }
    ~OverrunNudge() {
        if (armed_)
            timer_delete(timer_);
    }
    OverrunNudge(const OverrunNudge&) = delete;
    OverrunNudge& operator=(const OverrunNudge&) = delete;

private:
    timer_t timer_{};
    bool armed_ = false;
};

struct Lookup {
    bool done = false;
    QString answer;
};

// Lookup threads outlive the call that started them, and may outlive main(); so the state they
// share is never destroyed.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::shared_ptr<Lookup>> running;
    bool ending = false;
};

State& state() {
    static State* const shared = new State;
    return *shared;
}

} // namespace

QString boundedLookup(std::function<QString()> lookup) {
    State& s = state();
    installNudgeHandler();
    auto pending = std::make_shared<Lookup>();
    std::unique_lock lock(s.mutex);
    if (s.ending || static_cast<int>(s.running.size()) >= MaxStragglers)
        return QString();
    try {
        std::thread thread([pending, lookup = std::move(lookup)] {
            QString answer;
            {
                const OverrunNudge nudge;
                answer = lookup();
            }
            State& s = state();
            const std::lock_guard lock(s.mutex);
            pending->answer = std::move(answer);
            pending->done = true;
            s.running.erase(pending);
            s.changed.notify_all();
        });
        s.running.insert(pending);
        thread.detach();
    } catch (const std::system_error&) {
        return QString(); // no thread to be had: as good as not found
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LookupBoundMs);
    s.changed.wait_until(lock, deadline, [&] { return pending->done || s.ending; });
    return pending->done ? pending->answer : QString();
}

void abandonLookups() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.ending = true;
    s.changed.notify_all();
}

int runningLookups() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return static_cast<int>(s.running.size());
}

} // namespace net
