#include "history/writer.h"

#include <QDateTime>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "history/store.h"

namespace history {

namespace {

constexpr std::int64_t DayMs = 24LL * 60 * 60 * 1000;
constexpr auto PruneEvery = std::chrono::hours(1);
constexpr auto RetryAfter = std::chrono::seconds(5);
// A disk that takes no writes for a day at interval 1 holds up 86,400 probes; beyond that the
// oldest go, so that memory stays bounded (about 150 bytes a probe).
constexpr std::size_t QueueLimit = 86400;
constexpr std::size_t BatchLimit = 1000;
constexpr auto ClosingWait = std::chrono::seconds(3);

} // namespace

struct Writer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable progress;
    std::deque<Probe> queue;
    Writer* owner = nullptr; // null once the writer has gone; the thread may outlive it
    bool stopping = false;
    bool finished = false;
    bool failing = false;
    std::uint64_t queued = 0;  // probes handed over so far
    std::uint64_t settled = 0; // of those, written or given up: the number of the queue's first
    QString problem;

    // Called with the mutex held.
    void setProblem(const QString& why) {
        failing = !why.isEmpty();
        if (why == problem)
            return;
        // stderr hears once of each time the history stops being kept.
        if (problem.isEmpty())
            std::fprintf(stderr, "tarvok: history is not kept: %s\n", why.toLocal8Bit().constData());
        problem = why;
        if (owner)
            emit owner->problemChanged(problem);
    }
    // Takes the probes numbered below end off the queue.
    void settleUpTo(std::uint64_t end) {
        for (; settled < end && !queue.empty(); ++settled)
            queue.pop_front();
        progress.notify_all();
    }
};

namespace {

void runWriter(std::shared_ptr<Writer::Shared> shared, QString path, std::function<int()> keepDays) {
    std::unique_ptr<Store> store;
    auto nextPrune = std::chrono::steady_clock::now();
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // While the store fails, try again every few seconds rather than on every probe.
        const auto until = shared->failing ? std::chrono::steady_clock::now() + RetryAfter : nextPrune;
        shared->wake.wait_until(
            lock, until, [&] { return shared->stopping || (!shared->failing && !shared->queue.empty()); });
        const std::vector<Probe> batch(
            shared->queue.begin(),
            shared->queue.begin() + static_cast<std::ptrdiff_t>(std::min(shared->queue.size(), BatchLimit)));
        const std::uint64_t batchEnd = shared->settled + batch.size();
        const bool stopping = shared->stopping;
        lock.unlock();

        QString why;
        if (!store) {
            QString error;
            store = Store::open(path, Store::Mode::Write, &error);
            if (!store)
                why = error;
        }
        if (store && std::chrono::steady_clock::now() >= nextPrune) {
            nextPrune = std::chrono::steady_clock::now() + PruneEvery;
            if (!store->prune(QDateTime::currentMSecsSinceEpoch() - keepDays() * DayMs))
                why = store->error();
        }
        bool written = false;
        if (store && why.isEmpty() && !batch.empty()) {
            written = store->append(batch);
            if (!written)
                why = store->error();
        }
        // A database that went corrupt under us is moved aside; the next round starts a new one.
        if (store && !why.isEmpty() && store->failure() == Store::Failure::Corrupt) {
            store.reset();
            moveAside(path);
        }

        lock.lock();
        shared->setProblem(why);
        if (written)
            shared->settleUpTo(batchEnd);
        if (stopping && (!why.isEmpty() || shared->queue.empty())) {
            // Closed before the writer hears it is done, so that the store is free once it has.
            lock.unlock();
            store.reset();
            lock.lock();
            shared->settleUpTo(shared->queued); // given up: nothing more can be done at closing
            shared->finished = true;
            shared->progress.notify_all();
            return;
        }
    }
}

} // namespace

Writer::Writer(const QString& path, std::function<int()> keepDays, QObject* parent)
    : QObject(parent), path_(path), shared_(std::make_shared<Shared>()) {
    qRegisterMetaType<history::Probe>();
    shared_->owner = this;
    // Detached: at closing, a disk that does not answer must not keep the program from ending.
    std::thread(runWriter, shared_, path, std::move(keepDays)).detach();
}

Writer::~Writer() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->progress.wait_for(lock, ClosingWait, [&] { return shared_->finished; });
    shared_->owner = nullptr;
}

void Writer::probeFinished(const monitor::ProbeOutcome& outcome) {
    record(probeOf(outcome));
}

void Writer::record(const Probe& probe) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.size() >= QueueLimit)
            shared_->settleUpTo(shared_->settled + 1);
        shared_->queue.push_back(probe);
        ++shared_->queued;
        shared_->wake.notify_one();
    }
    emit recorded(probe);
}

QString Writer::problem() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->problem;
}

bool Writer::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t target = shared_->queued;
    return shared_->progress.wait_for(lock, timeout, [&] { return shared_->settled >= target; });
}

} // namespace history
