// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A deadline that falls due only when the test says so, for the change command's time limits.
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "alerts/change_command.h"

class ManualDeadline final : public alerts::Deadline {
public:
    std::vector<std::chrono::milliseconds> armed; // every arm, in order

    void arm(std::chrono::milliseconds after, std::function<void()> then) override {
        armed.push_back(after);
        then_ = std::move(then);
    }
    void cancel() override { then_ = nullptr; }
    bool pending() const { return bool(then_); }
    // The time has come.
    void fallDue() {
        if (then_)
            std::exchange(then_, nullptr)();
    }

private:
    std::function<void()> then_;
};
