// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/writer.h"

#include <QDateTime>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <time.h>
#include <variant>
#include <vector>

#include "history/store.h"

namespace history {

namespace {

constexpr std::int64_t DayMs = 24LL * 60 * 60 * 1000;
constexpr auto PruneEvery = std::chrono::hours(1);
constexpr auto RetryAfter = std::chrono::seconds(5);
// Between two steps of a migration the write lock is left free for other programs for this long.
constexpr auto MigrationPause = std::chrono::milliseconds(40);
// A disk that takes no writes for a day at interval 1 holds up 86,400 probes; beyond that the
// oldest go, so that memory stays bounded (about 150 bytes a probe).
constexpr std::size_t QueueLimit = 86400;
constexpr std::size_t BatchLimit = 1000;
constexpr auto ClosingWait = std::chrono::seconds(3);
// The wall clock drifts from the monotonic clock by far less than this between two probes;
// anything more is a step (settimeofday, an NTP step, a resumed virtual machine).
constexpr std::int64_t ClockStepMs = 1000;
// A probe's time lies at most one cycle (the longest interval and the lookup's and echo's waits)
// before it is recorded; one outside that began under the clock before a step.
constexpr std::int64_t LongestCycleMs = 70 * 1000;

struct SessionStart {
    QString host;
    std::int64_t startMs = 0;
};
struct SessionStop {
    std::int64_t stopMs = 0;
};
struct Break {
    QString host;
    Finding finding;
};
using Entry = std::variant<Probe, SessionStart, SessionStop, Break, ClockStep>;

// The line the window and stderr show, by what went wrong.
QString problemLine(Store::Failure kind, const QString& error) {
    switch (kind) {
    case Store::Failure::None:
        return QString();
    case Store::Failure::Busy:
        return QStringLiteral("History is waiting: another program holds the store's lock; the probes are "
                              "kept until it is free");
    case Store::Failure::Newer:
        return QStringLiteral("History is not written: %1").arg(error);
    case Store::Failure::ReadOnly:
    case Store::Failure::Corrupt:
    case Store::Failure::Other:
        break;
    }
    return QStringLiteral("History is not being kept: %1").arg(error);
}

} // namespace

Clocks Clocks::system() {
    // CLOCK_BOOTTIME goes on through a suspend, as the wall clock does, so that a suspend is not
    // taken for a step (clock_gettime(2)).
    return Clocks{[] { return QDateTime::currentMSecsSinceEpoch(); },
                  [] {
                      timespec now{};
                      clock_gettime(CLOCK_BOOTTIME, &now);
                      return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
                  }};
}

struct Writer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable progress;
    std::deque<Entry> queue;
    Writer* owner = nullptr; // null once the writer has gone; the thread may outlive it
    bool stopping = false;
    bool finished = false;
    bool failing = false;
    std::uint64_t queued = 0;  // entries handed over so far
    std::uint64_t settled = 0; // of those, written or given up: the number of the queue's first
    std::atomic<std::uint64_t> changes = 0;
    QString problem;

    // Called with the mutex held.
    void setProblem(const QString& line) {
        failing = !line.isEmpty();
        if (line == problem)
            return;
        // stderr hears once of each time the history stops being kept.
        if (problem.isEmpty())
            std::fprintf(stderr, "tarvok: %s\n", line.toLocal8Bit().constData());
        problem = line;
        if (owner)
            emit owner->problemChanged(problem);
    }
    // Called with the mutex held.
    void changed() {
        ++changes;
        if (owner)
            emit owner->storeChanged();
    }
    // Takes the entries numbered below end off the queue.
    void settleUpTo(std::uint64_t end) {
        for (; settled < end && !queue.empty(); ++settled)
            queue.pop_front();
        progress.notify_all();
    }
    void push(Entry entry) {
        {
            std::lock_guard lock(mutex);
            if (queue.size() >= QueueLimit)
                settleUpTo(settled + 1);
            queue.push_back(std::move(entry));
            ++queued;
        }
        wake.notify_one();
    }
};

namespace {

// The writer thread: waits for work, keeps a store open (reopening one another program replaced,
// moving a corrupt one aside), prunes it in short steps and writes the queue in batches.
class WriterLoop {
public:
    WriterLoop(std::shared_ptr<Writer::Shared> shared, QString path, std::function<int()> keepDays)
        : shared_(std::move(shared)), path_(std::move(path)), keepDays_(std::move(keepDays)) {}

    void run() {
        std::unique_lock lock(shared_->mutex);
        for (;;) {
            waitForWork(lock);
            const std::vector<Entry> batch = takeBatch();
            const std::uint64_t batchStart = shared_->settled;
            const bool stopping = shared_->stopping;
            lock.unlock();

            failure_ = Store::Failure::None;
            error_.clear();
            std::size_t written = 0;
            if (openStore()) {
                pruneStep();
                migrationStep();
                written = write(batch);
            }
            recoverFromCorruption();

            lock.lock();
            shared_->setProblem(problemLine(failure_, error_));
            if (tellReaders_) {
                tellReaders_ = false;
                shared_->changed();
            }
            shared_->settleUpTo(batchStart + written);
            if (stopping && (failure_ != Store::Failure::None || shared_->queue.empty())) {
                finish(lock);
                return;
            }
        }
    }

private:
    void waitForWork(std::unique_lock<std::mutex>& lock) {
        // While the store fails, try again every few seconds rather than on every probe; while a
        // prune goes on, take its next step at once.
        const auto now = std::chrono::steady_clock::now();
        const auto until = shared_->failing                ? now + RetryAfter
                           : pruning_                      ? now
                           : store_ && store_->migrating() ? now + MigrationPause
                                                           : nextPrune_;
        shared_->wake.wait_until(
            lock, until, [&] { return shared_->stopping || (!shared_->failing && !shared_->queue.empty()); });
    }

    std::vector<Entry> takeBatch() const {
        const auto end =
            shared_->queue.begin() + static_cast<std::ptrdiff_t>(std::min(shared_->queue.size(), BatchLimit));
        return {shared_->queue.begin(), end};
    }

    bool openStore() {
        if (store_ && store_->replaced()) {
            // Another program moved it aside (found corrupt): the store at the path is the one to use.
            store_.reset();
            tellReaders_ = true;
        }
        if (store_)
            return true;
        store_ = Store::open(path_, Store::Mode::Write, &error_, &failure_);
        if (!store_)
            return false;
        failure_ = Store::Failure::None;
        // A session that began in a store since replaced goes on in this one.
        if (session_)
            store_->startSession(session_->host, session_->startMs);
        return true;
    }

    // The next rows of a version-1 store, between the writes: other programs write between the
    // steps too.
    void migrationStep() {
        bool done = false;
        if (store_->migrating() && !store_->migrationStep(&done))
            noteFailure();
    }

    void pruneStep() {
        if (!pruning_ && std::chrono::steady_clock::now() >= nextPrune_) {
            nextPrune_ = std::chrono::steady_clock::now() + PruneEvery;
            pruneBefore_ = QDateTime::currentMSecsSinceEpoch() - keepDays_() * DayMs;
            pruning_ = true;
        }
        if (!pruning_)
            return;
        bool done = false;
        if (!store_->pruneStep(pruneBefore_, &done))
            noteFailure();
        pruning_ = !done && failure_ == Store::Failure::None;
    }

    // Writes the entries in order, the probes between other entries in one transaction; the
    // number written.
    std::size_t write(const std::vector<Entry>& batch) {
        if (failure_ != Store::Failure::None)
            return 0;
        std::size_t done = 0;
        while (done < batch.size()) {
            std::size_t end = done;
            while (end < batch.size() && std::holds_alternative<Probe>(batch[end]))
                ++end;
            if (end > done) {
                std::vector<Probe> probes;
                for (std::size_t i = done; i < end; ++i)
                    probes.push_back(std::get<Probe>(batch[i]));
                const std::optional<Store::SessionProgress> progress = sessionProgress(probes);
                if (!store_->append(probes, progress))
                    return noteFailure(), done;
                if (progress)
                    aliveMs_ = progress->aliveMs;
                done = end;
                continue;
            }
            if (!writeOther(batch[done]))
                return noteFailure(), done;
            ++done;
        }
        return done;
    }

    // The session's last probe and heartbeat after these probes, written with them.
    std::optional<Store::SessionProgress> sessionProgress(const std::vector<Probe>& probes) const {
        if (!session_)
            return std::nullopt;
        std::optional<std::int64_t> last;
        for (const Probe& probe : probes)
            if (probe.host == session_->host)
                last = std::max(last.value_or(probe.timeMs), probe.timeMs);
        return Store::SessionProgress{session_->host, session_->startMs, last,
                                      last ? std::max(aliveMs_, *last) : aliveMs_};
    }

    bool writeOther(const Entry& entry) {
        if (const auto* start = std::get_if<SessionStart>(&entry)) {
            session_ = *start;
            aliveMs_ = start->startMs;
            return store_->startSession(start->host, start->startMs);
        }
        if (const auto* stop = std::get_if<SessionStop>(&entry)) {
            if (!session_)
                return true;
            aliveMs_ = std::max(aliveMs_, stop->stopMs);
            const bool ok = store_->updateSession(session_->host, session_->startMs, std::nullopt, aliveMs_,
                                                  stop->stopMs);
            if (ok) {
                session_.reset();
                // Watching ended there: readers count no time after it, once they read it.
                tellReaders_ = true;
            }
            return ok;
        }
        if (const auto* finding = std::get_if<Break>(&entry))
            return store_->addFinding(finding->host, finding->finding);
        return store_->addClockStep(std::get<ClockStep>(entry));
    }

    void noteFailure() {
        failure_ = store_->failure();
        error_ = store_->error();
    }

    // A database that went corrupt under us is moved aside, unless another program did so
    // already; the next round opens the store at the path, new or not.
    void recoverFromCorruption() {
        if (!store_ || failure_ != Store::Failure::Corrupt)
            return;
        if (const std::optional<FileId> found = store_->fileId())
            if (const std::optional<QString> aside = moveAside(path_, *found))
                std::fprintf(
                    stderr,
                    "tarvok: the history was found corrupt and moved aside to %s; a new one is begun\n",
                    aside->toLocal8Bit().constData());
        store_.reset();
        pruning_ = false;
        tellReaders_ = true;
        // Nothing is lost yet: the probes of the batch go into the new store at once.
        failure_ = Store::Failure::None;
        error_.clear();
    }

    // Closed before the writer hears it is done, so that the store is free once it has.
    void finish(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        if (store_ && session_)
            store_->updateSession(session_->host, session_->startMs, std::nullopt, aliveMs_, aliveMs_);
        store_.reset();
        lock.lock();
        shared_->settleUpTo(shared_->queued); // given up: nothing more can be done at closing
        shared_->finished = true;
        shared_->progress.notify_all();
    }

    std::shared_ptr<Writer::Shared> shared_;
    QString path_;
    std::function<int()> keepDays_;
    std::unique_ptr<Store> store_;
    Store::Failure failure_ = Store::Failure::None;
    QString error_;
    bool tellReaders_ = false; // that the store changed under them: replaced, or a session stopped
    std::chrono::steady_clock::time_point nextPrune_ = std::chrono::steady_clock::now();
    bool pruning_ = false;
    std::int64_t pruneBefore_ = 0;
    std::optional<SessionStart> session_;
    std::int64_t aliveMs_ = 0;
};

} // namespace

Writer::Writer(const QString& path, std::function<int()> keepDays, QObject* parent, Clocks clocks)
    : QObject(parent), path_(path), shared_(std::make_shared<Shared>()), clocks_(std::move(clocks)) {
    qRegisterMetaType<history::Probe>();
    shared_->owner = this;
    try {
        // Detached: at closing, a disk that does not answer must not keep the program from ending.
        std::thread([shared = shared_, path, keepDays = std::move(keepDays)]() mutable {
            WriterLoop(std::move(shared), std::move(path), std::move(keepDays)).run();
        }).detach();
    } catch (const std::system_error& error) {
        // A process limit (RLIMIT_NPROC, setrlimit(2)) or too little memory refuses the thread:
        // the monitor goes on without history.
        std::lock_guard lock(shared_->mutex);
        shared_->setProblem(QStringLiteral("History is not being kept: cannot start its thread (%1)")
                                .arg(QString::fromLocal8Bit(error.code().message().c_str())));
        shared_->finished = true;
    }
}

Writer::~Writer() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->progress.wait_for(lock, ClosingWait, [&] { return shared_->finished; });
    shared_->owner = nullptr;
}

std::int64_t Writer::filedTime(std::int64_t wallMs) {
    return wallMs + correction_;
}

void Writer::sessionStarted(const QString& host) {
    sessionHost_ = host;
    shared_->push(SessionStart{host, filedTime(clocks_.wallMs())});
}

void Writer::sessionStopped() {
    if (!sessionHost_)
        return;
    sessionHost_.reset();
    shared_->push(SessionStop{filedTime(clocks_.wallMs())});
}

void Writer::probeFinished(const monitor::ProbeOutcome& outcome) {
    record(probeOf(outcome));
}

void Writer::record(const Probe& given) {
    // A step of the wall clock shows as a change of its distance to the monotonic clock. After a
    // step back the probes go on being filed on the time line they began on, so that they follow
    // the ones before them rather than fall among older rows; a step forward takes back what such
    // a correction added first. The step itself is kept, and readers hear that the store changed.
    const std::int64_t wall = clocks_.wallMs();
    const std::int64_t offset = wall - clocks_.steadyMs();
    std::int64_t correction = correction_;
    std::optional<ClockStep> step;
    if (clockOffset_ && std::abs(offset - *clockOffset_) > ClockStepMs) {
        const std::int64_t moved = offset - *clockOffset_;
        correction_ = moved < 0 ? correction_ - moved : std::max<std::int64_t>(0, correction_ - moved);
        // A probe that began before the step keeps the correction of the clock it read.
        const bool begunAfter = given.timeMs <= wall && wall - given.timeMs <= LongestCycleMs;
        if (begunAfter)
            correction = correction_;
        step = ClockStep{given.timeMs + correction, moved};
    }
    clockOffset_ = offset;
    Probe probe = given;
    probe.timeMs += correction;
    if (step) {
        shared_->push(*step);
        ++shared_->changes;
        emit storeChanged();
    }
    shared_->push(probe);
    emit recorded(probe);
}

void Writer::recordBreak(const QString& host, std::int64_t atUtcMs, const QString& word, const QString& at,
                         const QString& text) {
    shared_->push(Break{host, Finding{filedTime(atUtcMs), word, at, text}});
}

QString Writer::problem() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->problem;
}

std::uint64_t Writer::changes() const {
    return shared_->changes;
}

bool Writer::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t target = shared_->queued;
    if (shared_->finished)
        return shared_->settled >= target;
    return shared_->progress.wait_for(lock, timeout, [&] { return shared_->settled >= target; });
}

} // namespace history
