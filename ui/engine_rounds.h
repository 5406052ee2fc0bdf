// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Path window's rounds from the diagnosis engine: each round runs on a thread of the pool (the
// engine's round blocks up to 3 s), a name is looked up there first, and what comes back to the
// window is this round's own counts, which the window adds up itself.
#include <QFutureWatcher>
#include <QObject>
#include <memory>
#include <vector>

#include "diagnosis/diagnosis.h"
#include "ui/path_window.h"

namespace ui {

class EngineRounds : public QObject, public RoundSource {
    Q_OBJECT
public:
    explicit EngineRounds(QObject* parent = nullptr);
    ~EngineRounds() override;

    void startRound(const QString& target,
                    std::function<void(const std::vector<diagnosis::Hop>&)> done) override;
    void cancel() override;

    // What the engine's rounds hold so far, less what they held at the round before: the counts of
    // this round alone. Best and worst stay as they are, since the window keeps their minimum and
    // maximum.
    static std::vector<diagnosis::Hop> thisRound(const std::vector<diagnosis::Hop>& sofar,
                                                 const std::vector<diagnosis::Hop>& before);

    struct Trace; // one target's rounds, shared with the round under way

private:
    void finished();

    std::shared_ptr<Trace> trace_;
    QFutureWatcher<std::vector<diagnosis::Hop>> watcher_;
    std::function<void(const std::vector<diagnosis::Hop>&)> done_;
};

} // namespace ui
