// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Path window: the hops to the watched host, round after round while it is open (hop, address,
// name, loss, last, average, best and worst round trip), with the break the alerts found marked.
// It probes only while it is shown, at most one round a second.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "alerts/change_command.h"
#include "diagnosis/diagnosis.h"

class QAction;
class QLabel;
class QTableWidget;

namespace ui {

class Alerting;
class Form1;

// Where the rounds come from: the diagnosis engine in the program, a script in the tests.
class RoundSource {
public:
    virtual ~RoundSource() = default;
    // One round of hops to target (an address, or a name to resolve first), away from the caller's
    // thread; done() runs on the caller's thread from its event loop, each hop with what this round
    // sent and received. A round under way when cancel() comes never reports.
    virtual void startRound(const QString& target,
                            std::function<void(const std::vector<diagnosis::Hop>&)> done) = 0;
    virtual void cancel() = 0;
};

// The rounds added up per hop, as the hop table shows them.
class PathTally {
public:
    void add(const std::vector<diagnosis::Hop>& round);
    void clear() { hops_.clear(); }
    const std::vector<diagnosis::Hop>& hops() const { return hops_; }

    static double lossPercent(const diagnosis::Hop& hop);
    static std::optional<std::int64_t> averageMicros(const diagnosis::Hop& hop);

private:
    std::vector<diagnosis::Hop> hops_; // by hop number, from 1
};

class PathWindow : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>;         // now, ms since the epoch (UTC)
    static constexpr std::int64_t RoundSpacingMs = 1000; // from the start of one round to the next

    struct Target {
        QString host;    // as typed
        QString address; // as probed; empty to have the round source resolve the host
        bool operator==(const Target&) const = default;
    };

    // pacing: where the wait between rounds is timed (a timer where none is given).
    PathWindow(RoundSource& source, QWidget* parent = nullptr, Clock clock = {},
               alerts::Deadline* pacing = nullptr);
    ~PathWindow() override;

    // Asked at each round: what to trace, and the break found there (nothing while up).
    std::function<Target()> target;
    std::function<std::optional<diagnosis::Finding>()> finding;

    const PathTally& tally() const { return tally_; }
    QTableWidget& hopTable() const { return *table_; }
    QLabel& breakLine() const { return *breakLine_; }
    bool roundUnderway() const { return underway_; }
    // The row marked as where the path breaks; nothing when none is.
    std::optional<int> markedRow() const { return marked_; }

    // Column captions, as the table's header shows them.
    static const QStringList& columns();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startRound();
    void roundDone(const std::vector<diagnosis::Hop>& round);
    void stop();
    void showTally();

    RoundSource& source_;
    Clock now_;
    std::unique_ptr<alerts::TimerDeadline> ownPacing_;
    alerts::Deadline& pacing_;
    PathTally tally_;
    Target traced_;
    std::optional<diagnosis::Finding> finding_;
    bool running_ = false; // shown, rounds follow each other
    bool underway_ = false;
    std::int64_t lastStartMs_ = 0;
    std::optional<int> marked_;
    QLabel* heading_ = nullptr;
    QLabel* breakLine_ = nullptr;
    QTableWidget* table_ = nullptr;
};

// Adds "Path…" to the main window's context menu and Ctrl+P to the main window; both open the one
// Path window of the host watched, or raise it. Returns that entry, for the tray to offer too.
QAction* addPathWindow(Form1& form, Alerting& alerting, RoundSource& source);

} // namespace ui
