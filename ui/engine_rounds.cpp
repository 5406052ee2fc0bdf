// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/engine_rounds.h"

#include <QtConcurrent>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "net/name_lookup.h"
#include "net/trim.h"
#include "platform/session_bus.h"

namespace ui {

struct EngineRounds::Trace {
    QString target;
    std::mutex mutex; // guards rounds and stopped between the round's thread and the window's
    std::unique_ptr<diagnosis::PathRounds> rounds;
    bool stopped = false;
    std::vector<diagnosis::Hop> before; // the rounds' sums at the end of the last round; its thread's
};

EngineRounds::EngineRounds(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFutureWatcher<std::vector<diagnosis::Hop>>::finished, this, &EngineRounds::finished);
}

EngineRounds::~EngineRounds() {
    cancel();
    watcher_.waitForFinished(); // stopped: it returns at once
}

std::vector<diagnosis::Hop> EngineRounds::thisRound(const std::vector<diagnosis::Hop>& sofar,
                                                    const std::vector<diagnosis::Hop>& before) {
    std::vector<diagnosis::Hop> round = sofar;
    for (diagnosis::Hop& hop : round) {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const diagnosis::Hop& b) { return b.number == hop.number; });
        if (was == before.end())
            continue;
        const int received = hop.received - was->received;
        hop.sent -= was->sent;
        hop.received = received;
        hop.sumMicros -= was->sumMicros;
        if (received <= 0)
            hop.lastMicros.reset();
    }
    return round;
}

void EngineRounds::startRound(const QString& target,
                              std::function<void(const std::vector<diagnosis::Hop>&)> done) {
    if (!trace_ || trace_->target != target) {
        cancel();
        trace_ = std::make_shared<Trace>();
        trace_->target = target;
    }
    // A pool thread refused (a process limit) would leave the round never run, and the wait for it
    // at exit would never end; one of our own tells beforehand. Then no round runs, and the window
    // shows none.
    if (std::string why; !platform::threadCanStart(why)) {
        static bool said = false;
        if (!std::exchange(said, true))
            std::fprintf(stderr, "tarvok: cannot start a thread for the Path window's rounds: %s\n",
                         why.c_str());
        return;
    }
    done_ = std::move(done);
    std::shared_ptr<Trace> trace = trace_;
    watcher_.setFuture(QtConcurrent::run([trace]() -> std::vector<diagnosis::Hop> {
        diagnosis::PathRounds* rounds = nullptr;
        {
            std::lock_guard lock(trace->mutex);
            if (trace->stopped)
                return {};
            rounds = trace->rounds.get();
        }
        if (!rounds) {
            // The engine's rounds take an address: a name is looked up here, within the lookup's bound.
            QString address = net::trimSpaces(trace->target);
            if (const QString found = net::lookUpName(address); !found.isEmpty())
                address = found;
            auto made = std::make_unique<diagnosis::PathRounds>(address);
            std::lock_guard lock(trace->mutex);
            if (trace->stopped)
                return {};
            trace->rounds = std::move(made);
            rounds = trace->rounds.get();
        }
        // Only this thread ever resets rounds, and only one round runs at a time.
        const std::vector<diagnosis::Hop> sofar = rounds->next();
        std::vector<diagnosis::Hop> round = thisRound(sofar, trace->before);
        trace->before = sofar;
        return round;
    }));
}

void EngineRounds::cancel() {
    done_ = nullptr;
    if (!trace_)
        return;
    std::lock_guard lock(trace_->mutex);
    trace_->stopped = true;
    if (trace_->rounds)
        trace_->rounds->stop();
    trace_.reset(); // the round under way keeps its own share; the next round starts afresh
}

void EngineRounds::finished() {
    if (!done_)
        return;
    auto done = std::exchange(done_, nullptr);
    done(watcher_.result());
}

} // namespace ui
