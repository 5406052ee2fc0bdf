// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a probe cycle's waits at once on the calling thread, then its continuation, so that a test
// sees a whole cycle done when the call that started it returns; work beside the cycle is done
// the same way, at once.
#include "monitor/seams.h"

class InlineExecutor final : public monitor::ProbeExecutor {
public:
    void run(std::function<void()> work, std::function<void()> then) override {
        work();
        then();
    }
    void runBeside(std::function<void()> work, std::function<void()> then) override {
        work();
        then();
    }
};
