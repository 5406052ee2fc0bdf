// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted network whose lookups and echo block, on the probe worker's thread, until the test
// releases them, as a dead name server or a dropped echo would. Abandoning the waits releases them
// too, as the real network does when the program ends.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "fakes/scripted_network.h"

class BlockingNetwork : public ScriptedNetwork {
public:
    // Calls blocked at this moment; the test waits for the worker to arrive with it.
    std::atomic<int> blocked{0};
    std::atomic<int> lookups{0};
    std::atomic<int> echoes{0};

    // Every wait from now on passes.
    void release() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // The next count waits pass; the ones after block again.
    void letThrough(int count) {
        {
            const std::lock_guard lock(mutex_);
            passes_ += count;
        }
        opened_.notify_all();
    }

    QString ResolveName(const QString& name) override {
        ++lookups;
        gate();
        return ScriptedNetwork::ResolveName(name);
    }
    QString ResolveAddress(const QString& address) override {
        ++lookups;
        gate();
        return ScriptedNetwork::ResolveAddress(address);
    }
    Module1::EchoResult Echo(const QString& host, const QString& data) override {
        ++echoes;
        gate();
        return ScriptedNetwork::Echo(host, data);
    }
    void AbandonWaits() override {
        ScriptedNetwork::AbandonWaits();
        release();
    }

private:
    void gate() {
        std::unique_lock lock(mutex_);
        ++blocked;
        opened_.wait(lock, [this] { return open_ || passes_ > 0; });
        if (!open_)
            --passes_;
        --blocked;
    }

    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int passes_ = 0;
};
