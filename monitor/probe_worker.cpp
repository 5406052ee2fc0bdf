// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/probe_worker.h"

#include <QCoreApplication>

namespace monitor {

ProbeWorker::ProbeWorker(Network& network) : network_(network) {
    // The connection has home_ as its context, so it ends with home_ and the lambda cannot run on
    // a destroyed worker.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(
            app, &QCoreApplication::aboutToQuit, &home_, [this] { network_.AbandonWaits(); });
}

ProbeWorker::~ProbeWorker() = default;

void ProbeWorker::run(std::function<void()> work, std::function<void()> then) {
    cycles_.post(std::move(work), std::move(then));
}

void ProbeWorker::runBeside(std::function<void()> work, std::function<void()> then) {
    beside_.post(std::move(work), std::move(then));
}

// thread_ is the last member declared, so the mutex, the condition variable, the queue and
// stopping_ all exist before loop() first touches them.
ProbeWorker::Lane::Lane(QObject& home) : home_(home), thread_([this] { loop(); }) {}

ProbeWorker::Lane::~Lane() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // Jobs still queued run neither their work nor their then; join() below waits only for the
        // one already taken out.
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void ProbeWorker::Lane::post(std::function<void()> work, std::function<void()> then) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(work), std::move(then)});
    }
    wake_.notify_all();
}

void ProbeWorker::Lane::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // The condition is checked under the lock before sleeping, so a job posted while the
            // thread was busy is not missed.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run with the mutex released, so post() does not block the window's thread while this
        // work waits.
        job.work();
        // home_ outlives this thread (the lanes are destroyed before it, and each joins its
        // thread), so posting to it is safe; an event still queued when home_ goes is dropped
        // with it.
        QMetaObject::invokeMethod(&home_, std::move(job.then), Qt::QueuedConnection);
    }
}

void WindowThreadProbes::run(std::function<void()> work, std::function<void()> then) {
    work();
    // Queued rather than called, so run() returns to its caller before then starts.
    QMetaObject::invokeMethod(&home_, std::move(then), Qt::QueuedConnection);
}

void WindowThreadProbes::runBeside(std::function<void()> work, std::function<void()> then) {
    run(std::move(work), std::move(then));
}

} // namespace monitor
