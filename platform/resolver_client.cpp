// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/resolver_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_group.h"
#include "platform/resolver_wire.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

namespace wire = resolver_wire;

constexpr const char* HelperName = "tarvok-resolver";
// Helpers kept for the next lookups: one for the probe cycle, one for whatever looks up beside it.
constexpr std::size_t MaxIdleHelpers = 2;
// A helper that still waits in this many lookups the program went on from (a source that never
// returns) is not kept: each holds a thread of it for good.
constexpr unsigned MaxLingeringLookups = 16;
// A helper sends at most two answers and an end for each request, and the next request may find
// one earlier request's frames still on their way: a helper that sends more is broken.
constexpr unsigned MaxFramesPerRequest = 8;

// Raised once by AbandonResolverWaits; the eventfd is never read, so it wakes every wait that polls
// it, those already sleeping and those yet to come.
struct AbandonSignal {
    std::atomic<bool> raised{false};
    UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};
AbandonSignal abandon;

} // namespace

// Owns the helper process and our end of its socket: a helper let go of is killed and reaped, with
// whatever it started in its process group.
struct ResolverLookup::Helper {
    Helper(pid_t process, int ours) : pid(process), socket(ours) {}
    ~Helper() {
        signalProcessGroup(pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    const pid_t pid;
    const UniqueFd socket;              // the helper has the other end as its descriptors 0 and 1
    std::vector<std::uint8_t> received; // frames read from the socket and not yet taken, from `taken` on
    std::size_t taken = 0;
    unsigned frames = 0;  // frames taken since the latest request was sent
    int open = 0;         // requests sent whose end frame has not come
    bool broken = false;  // died, failed, sent what no helper sends, or was given up
    bool retired = false; // waits in too many lookups of earlier requests to be kept
};

namespace {

using Helper = ResolverLookup::Helper;

struct Idle {
    std::mutex mutex;
    std::vector<std::unique_ptr<Helper>> helpers;
};
Idle& idle() {
    static Idle* const shared = new Idle; // helpers may still be handed back while the program ends
    return *shared;
}

std::string helperPath() {
    if (const char* chosen = secure_getenv("TARVOK_RESOLVER"); chosen != nullptr && *chosen != '\0')
        return chosen;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string folder(self, static_cast<std::size_t>(length));
        folder.resize(folder.rfind('/') + 1);
        for (const std::string& candidate : {folder + HelperName, folder + TARVOK_RESOLVER_FROM_BINDIR})
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
    }
    return TARVOK_RESOLVER_INSTALLED;
}

// One line on stderr when lookups start failing for want of a helper, not one per lookup.
std::atomic<bool> helperMissing{false};

void reportStart(const std::string& path, int error) {
    if (error == 0)
        helperMissing.store(false);
    else if (!helperMissing.exchange(true))
        std::fprintf(stderr, "tarvok: name lookups fail: cannot start the resolver helper %s: %s\n",
                     path.c_str(), std::strerror(error));
}

std::atomic<unsigned> helpersStarted{0};

std::unique_ptr<Helper> start() {
    const std::string path = helperPath();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        reportStart(path, errno);
        return nullptr;
    }
    // The helper's end becomes its descriptors 0 and 1; dup2 leaves those open across exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    // The calling thread may block signals or the program ignore some; the helper starts with none
    // blocked, and dies of a broken socket once the program has gone.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of its own, so that killing it kills whatever it started too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(HelperName), nullptr};
    pid_t pid = -1;
    // glibc's posix_spawn reports a failed exec (a missing helper) as its own error (posix_spawn(3)).
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    reportStart(path, error);
    if (error != 0) {
        close(ends[0]);
        return nullptr;
    }
    helpersStarted.fetch_add(1, std::memory_order_relaxed);
    return std::make_unique<Helper>(pid, ends[0]);
}

bool send(Helper& helper, std::uint8_t request, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(wire::MaxFrame);
    frame.resize(wire::writeFrame(frame.data(), request, payload.data(), payload.size()));
    for (std::size_t sent = 0; sent < frame.size();) {
        // MSG_NOSIGNAL: a helper that died makes this fail with EPIPE instead of raising SIGPIPE,
        // whose default action would end the program (send(2)).
        const ssize_t n = ::send(helper.socket.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    ++helper.open;
    helper.frames = 0;
    return true;
}

// The next whole frame read from the helper, decoded; nothing when none has come whole yet, and
// a broken helper when it is none a helper sends.
std::optional<ResolverAnswer> takeFrame(Helper& helper) {
    const std::span<const std::uint8_t> unread = std::span(helper.received).subspan(helper.taken);
    if (unread.size() < wire::HeaderSize)
        return std::nullopt;
    const std::size_t length = wire::HeaderSize + wire::payloadLength(unread.data());
    if (unread.size() < length)
        return std::nullopt;
    auto answer = wire::decode(unread[0], unread.subspan(wire::HeaderSize, length - wire::HeaderSize));
    helper.taken += length;
    if (!answer || ++helper.frames > MaxFramesPerRequest) {
        helper.broken = true;
        return std::nullopt;
    }
    return answer;
}

// The next answer to the helper's latest request, read before deadline: no frame is read after it,
// however many the helper keeps sending. Answers to the requests before it are passed over.
std::optional<ResolverAnswer> readAnswer(Helper& helper, std::chrono::steady_clock::time_point deadline) {
    while (helper.open > 0 && !helper.broken && !ResolverWaitsAbandoned()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        if (auto answer = takeFrame(helper)) {
            if (answer->kind == ResolverAnswer::Kind::End) {
                --helper.open;
                helper.retired = helper.retired || answer->stillWaiting >= MaxLingeringLookups;
                // Nothing may follow the end of the latest request.
                helper.broken = helper.open == 0 && helper.taken < helper.received.size();
            } else if (helper.open == 1) {
                return answer;
            }
            continue;
        }
        if (helper.broken)
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd watched[] = {{helper.socket.get(), POLLIN, 0}, {abandon.wake.get(), POLLIN, 0}};
        const int ready = ppoll(watched, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            helper.broken = true;
        if (ready <= 0 || watched[0].revents == 0)
            continue;
        // What has been taken makes room first, so the buffer holds at most one frame and a read.
        helper.received.erase(helper.received.begin(),
                              helper.received.begin() + static_cast<std::ptrdiff_t>(helper.taken));
        helper.taken = 0;
        std::uint8_t chunk[4096];
        const ssize_t n = recv(helper.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            helper.broken = true; // it died or closed: no more answers from it
        else
            helper.received.insert(helper.received.end(), chunk, chunk + n);
    }
    return std::nullopt;
}

// Whether a kept helper may take the next request: it has not gone (died while it was kept), and
// it has sent nothing since the end of its latest request, unless the caller went on before that end.
bool usable(const Helper& helper) {
    pollfd watched{helper.socket.get(), POLLIN, 0};
    if (poll(&watched, 1, 0) < 0 || (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return false;
    return helper.open > 0 || (watched.revents & POLLIN) == 0;
}

// A kept helper that still lives, or none. One may still be looking up for a request the program
// went on from: the next request ends that one.
std::unique_ptr<Helper> takeIdle() {
    for (;;) {
        std::unique_ptr<Helper> helper;
        {
            Idle& kept = idle();
            const std::lock_guard lock(kept.mutex);
            if (kept.helpers.empty())
                return nullptr;
            helper = std::move(kept.helpers.back());
            kept.helpers.pop_back();
        }
        if (usable(*helper))
            return helper;
    }
}

} // namespace

ResolverLookup::ResolverLookup(std::uint8_t request, std::span<const std::uint8_t> payload) {
    if (ResolverWaitsAbandoned() || payload.size() > wire::MaxPayload)
        return;
    helper_ = takeIdle();
    // A kept helper may have died since its last lookup; then a fresh one takes the request.
    if (helper_ && !send(*helper_, request, payload))
        helper_.reset();
    if (!helper_) {
        helper_ = start();
        if (helper_ && !send(*helper_, request, payload))
            helper_.reset();
    }
}

ResolverLookup::~ResolverLookup() {
    // Answers the caller had no more use for may still be on their way; the next lookup to take
    // this helper passes them over. One that was given up or broke is not kept.
    if (!helper_ || helper_->broken || helper_->retired || helper_->open > 1 || ResolverWaitsAbandoned())
        return;
    Idle& kept = idle();
    const std::lock_guard lock(kept.mutex);
    if (kept.helpers.size() < MaxIdleHelpers)
        kept.helpers.push_back(std::move(helper_));
}

std::optional<ResolverAnswer> ResolverLookup::next(std::chrono::steady_clock::time_point deadline) {
    if (!helper_)
        return std::nullopt;
    auto answer = readAnswer(*helper_, deadline);
    // Given up at the deadline or at the program's end: whatever the helper still waits in goes
    // with it when it is killed.
    if (!answer && helper_->open > 0)
        helper_->broken = true;
    return answer;
}

void AbandonResolverWaits() {
    abandon.raised.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (abandon.wake) [[maybe_unused]]
        const ssize_t ignored = write(abandon.wake.get(), &one, sizeof one);
}

bool ResolverWaitsAbandoned() {
    return abandon.raised.load(std::memory_order_acquire);
}

} // namespace platform

namespace platform::testing {

void ResumeAbandonedLookups() {
    abandon.raised.store(false, std::memory_order_release);
    std::uint64_t count = 0;
    if (abandon.wake) [[maybe_unused]]
        const ssize_t ignored = read(abandon.wake.get(), &count, sizeof count);
}

std::vector<pid_t> IdleResolverHelpers() {
    Idle& kept = idle();
    const std::lock_guard lock(kept.mutex);
    std::vector<pid_t> pids;
    for (const auto& helper : kept.helpers)
        pids.push_back(helper->pid);
    return pids;
}

void DropIdleResolverHelpers() {
    std::vector<std::unique_ptr<Helper>> dropped;
    {
        Idle& kept = idle();
        const std::lock_guard lock(kept.mutex);
        dropped.swap(kept.helpers);
    }
}

unsigned ResolverHelpersStarted() {
    return helpersStarted.load(std::memory_order_relaxed);
}

} // namespace platform::testing
