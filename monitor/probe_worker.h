// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The threads on which probe cycles wait for their lookups and echoes.
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "monitor/seams.h"

namespace monitor {

class ProbeWorker final : public ProbeExecutor {
public:
    // Create it on the window's thread: results go back to the thread that created it. When the
    // application is about to quit, the network's waits are abandoned, so that the program ends
    // at once instead of after a lookup or an echo timeout.
    explicit ProbeWorker(Network& network);
    // Waits for the work in progress to end; results not yet delivered are dropped.
    ~ProbeWorker() override;
    ProbeWorker(const ProbeWorker&) = delete;
    ProbeWorker& operator=(const ProbeWorker&) = delete;

    void run(std::function<void()> work, std::function<void()> then) override;
    void runBeside(std::function<void()> work, std::function<void()> then) override;

private:
    // One thread and the work queued for it, done in order.
    class Lane {
    public:
        explicit Lane(QObject& home);
        ~Lane();
        void post(std::function<void()> work, std::function<void()> then);

    private:
        struct Job {
            std::function<void()> work;
            std::function<void()> then;
        };
        void loop();

        QObject& home_;
        std::mutex mutex_;
        std::condition_variable wake_;
        std::deque<Job> jobs_;
        bool stopping_ = false;
        std::thread thread_;
    };

    Network& network_;
    QObject home_; // lives on the window's thread; results are delivered through its event queue
    Lane cycles_{home_};
    Lane beside_{home_};
};

// Where no thread can be had for the probes (a process limit, RLIMIT_NPROC): the probe cycle
// runs on the window's thread, its echo awaited through the window's event loop, and names are not
// looked up, since a lookup waits for its answer and no helper process could start either. run()
// and runBeside() run work that does not wait at once, and then from the event loop.
class WindowThreadProbes final : public ProbeExecutor {
public:
    void run(std::function<void()> work, std::function<void()> then) override;
    void runBeside(std::function<void()> work, std::function<void()> then) override;
    bool onWindowThread() const override { return true; }

private:
    QObject home_;
};

} // namespace monitor
