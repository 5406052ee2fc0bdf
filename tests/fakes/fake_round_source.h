// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rounds of hops that come when the test says so: it records each round asked for, and answer()
// hands the one under way its hops.
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "ui/path_window.h"

class FakeRoundSource final : public ui::RoundSource {
public:
    QStringList targets; // of every round started, in order
    int cancels = 0;

    void startRound(const QString& target,
                    std::function<void(const std::vector<diagnosis::Hop>&)> done) override {
        targets << target;
        done_ = std::move(done);
    }
    void cancel() override {
        ++cancels;
        done_ = nullptr;
    }
    bool underway() const { return bool(done_); }
    void answer(const std::vector<diagnosis::Hop>& hops) {
        if (done_)
            std::exchange(done_, nullptr)(hops);
    }

private:
    std::function<void(const std::vector<diagnosis::Hop>&)> done_;
};
