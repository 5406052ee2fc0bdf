// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history window: for one host of the store, the round trip over a range of time, the outages
// of that range and its figures, with export to CSV. It reads the store on a thread of the pool
// and follows new probes as the writer records them, so it never waits for the disk.
#include <QFutureWatcher>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "history/figures.h"
#include "history/probe.h"
#include "history/store.h"
#include "history/summary.h"

class QButtonGroup;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace history {
class Writer;
}

class QAction;

namespace ui {

class Form1;
class HistoryPlot;
class VerdictAnnouncement;

struct HistoryRange {
    const char* label;
    std::int64_t ms;
};
inline constexpr std::array<HistoryRange, 5> HistoryRanges{{{"5 min", 5LL * 60 * 1000},
                                                            {"1 h", 60LL * 60 * 1000},
                                                            {"24 h", 24LL * 60 * 60 * 1000},
                                                            {"7 days", 7LL * 24 * 60 * 60 * 1000},
                                                            {"31 days", 31LL * 24 * 60 * 60 * 1000}}};

// The lengths below which outages can be hidden, as blips: none hidden first.
struct BlipLength {
    const char* label;
    std::int64_t ms;
};
inline constexpr std::array<BlipLength, 5> BlipLengths{
    {{"all outages", 0}, {"10 s", 10'000}, {"1 min", 60'000}, {"5 min", 300'000}, {"1 h", 3'600'000}}};

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // now, ms since the epoch (UTC)
    // writer may be null: the window then shows what the store holds, without following. Tests
    // give a clock of their own.
    HistoryWindow(const QString& storePath, history::Writer* writer, const QString& host,
                  QWidget* parent = nullptr, Clock clock = {});
    ~HistoryWindow() override;

    void showHost(const QString& host);
    void selectRange(std::size_t index);
    // Outages shorter than BlipLengths[index] are left out of the table and the plot.
    void hideBlips(std::size_t index);
    // Writes the probes of the range shown as CSV, read from the store away from the window's
    // thread; exported() tells how it went.
    void exportTo(const QString& path);
    // Where times are read; tests give a zone of their own.
    void setTimeZone(const QTimeZone& zone);

    // Asks where to export; tests answer it themselves.
    std::function<QString()> askExportPath;

    // What the window holds and shows.
    const QString& host() const { return host_; }
    bool loading() const { return loading_; }
    // Up to a day, every probe of the range; a longer range is held as a summary.
    const std::vector<history::Sample>& probes() const { return probes_; }
    bool summarised() const { return summarised_; }
    const history::Summary& summary() const { return summary_; }
    // The probes read for the range, an outage going on at its start read back to its start.
    std::int64_t probesRead() const;
    const history::Figures& figures() const { return figures_; }
    // Every outage of the probes held, oldest first, and those the table lists.
    const std::vector<history::Outage>& outages() const { return outages_; }
    HistoryPlot& plot() const { return *plot_; }
    QTableWidget& outageTable() const { return *outageTable_; }
    QComboBox& hostBox() const { return *hosts_; }
    QButtonGroup& rangeButtons() const { return *rangeButtons_; }
    QLabel& problemLine() const { return *problem_; }
    QLabel& noteLine() const { return *note_; }
    const std::vector<QLabel*>& figureLabels() const { return figureLabels_; }

signals:
    void refreshed();
    // The figures of the range are on the screen: from the store's roll-ups while its probes are
    // read, or from the probes.
    void figuresShown();
    // Empty on success, else why not.
    void exported(const QString& error);
    void figuresCopied();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Loaded;
    struct Sums;
    struct HostState;
    struct DetailRead;
    void addProblemLine();
    void addHostAndRangeRow();
    void addPlotOutagesAndFigures();
    void addOutageTable();
    QFormLayout* figuresColumn();
    void connectParts();

    void reload();
    void takeLoaded();
    void takeSums();
    void reloadHostStates();
    void takeHostStates();
    void giveBackMemory();
    void probeRecorded(const history::Probe& probe);
    void showProblem(const QString& problem);
    void viewMoved(std::int64_t fromMs, std::int64_t toMs);
    void scheduleRefresh();
    void refresh();
    void fillOutageTable(const std::vector<history::Outage>& shown);
    void showFigures();
    void outageSelected();
    void exportClicked();
    void exportFinished();
    void copyFigures();
    bool watchingNow() const;
    std::optional<history::Sample> lastProbe() const;
    void refreshSummarised(std::int64_t now, std::int64_t from, std::int64_t to);
    std::vector<std::int64_t> detailKept() const;
    void readDetail(std::vector<std::int64_t> hours);
    void takeDetail();
    QString whereOf(const history::Outage& outage) const;
    void setHostItem(const QString& host, const QString& state);

    Clock now_;
    QString storePath_;
    history::Writer* writer_;
    QString host_;
    QTimeZone zone_ = QTimeZone::systemTimeZone();
    std::size_t range_ = 1;
    std::size_t blips_ = 0;
    bool following_ = true;
    bool rangeJustToggled_ = false;
    bool loading_ = false;
    bool sumsShown_ = false; // while loading, the figures from the roll-ups
    std::uint64_t reloads_ = 0;
    std::vector<history::Sample> probes_;
    std::vector<history::Sample> arrivedWhileLoading_;
    std::vector<history::Tally> runs_; // of probes_ from the first, history::RunLength each
    bool summarised_ = false;          // a long range: summary_ and tracker_ rather than probes_
    history::Summary summary_;
    history::OutageTracker tracker_;
    std::optional<std::uint64_t> outagesSeen_; // tracker_.changes() when outages_ were found
    std::vector<history::Sample> viewProbes_;  // the time shown, where drawn probe by probe
    std::vector<history::Tally> viewRuns_;
    bool detailFailed_ = false; // a read of some hours' probes failed: the figures stay as they are
    std::vector<history::Outage> outages_;
    std::vector<std::int64_t> stopsMs_; // where watching the host ended
    std::vector<history::Finding> findings_;
    // What the outage table says now: its outages and the view and zone it marked them for.
    std::vector<history::Outage> tableOutages_;
    std::int64_t tableFrom_ = 0, tableTo_ = 0;
    QTimeZone tableZone_;
    bool watchedAtLoad_ = false;     // a session of the host ran when the store was read
    bool recordedSinceLoad_ = false; // this program recorded a probe of the host since
    history::Figures figures_;

    QComboBox* hosts_ = nullptr;
    QButtonGroup* rangeButtons_ = nullptr;
    QComboBox* blipBox_ = nullptr;
    HistoryPlot* plot_ = nullptr;
    QTableWidget* outageTable_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<QLabel*> figureLabels_; // in the order of figureTexts
    std::vector<QString> figureNames_;
    QPushButton* exportButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    VerdictAnnouncement* announcement_ = nullptr;
    QFutureWatcher<std::shared_ptr<Loaded>> loader_;
    std::function<void()> pendingLoad_; // the probes' read, started once the roll-ups are read
    QFutureWatcher<std::shared_ptr<Sums>> sums_;
    QFutureWatcher<std::vector<HostState>> hostStates_;
    QFutureWatcher<std::shared_ptr<DetailRead>> detail_;
    QFutureWatcher<QString> exporter_;
    QString exportPath_;
    QTimer refreshTimer_;
};

// Adds "History…" at the top of the main window's context menu and Ctrl+H to the main window; both
// open the history window of the host being watched. Returns that entry, for others to offer too.
QAction* addHistoryWindow(Form1& form, const QString& storePath, history::Writer& writer);

} // namespace ui
