#pragma once
// The history window: for one host of the store, the round trip over a range of time, the outages
// of that range and its figures, with export to CSV. It reads the store on a thread of the pool
// and follows new probes as the writer records them, so it never waits for the disk.
#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "history/figures.h"
#include "history/probe.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QTableWidget;

namespace history {
class Writer;
}

class QAction;

namespace ui {

class Form1;
class HistoryPlot;

struct HistoryRange {
    const char* label;
    std::int64_t ms;
};
inline constexpr std::array<HistoryRange, 5> HistoryRanges{{{"5 min", 5LL * 60 * 1000},
                                                            {"1 h", 60LL * 60 * 1000},
                                                            {"24 h", 24LL * 60 * 60 * 1000},
                                                            {"7 days", 7LL * 24 * 60 * 60 * 1000},
                                                            {"31 days", 31LL * 24 * 60 * 60 * 1000}}};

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
    // Writes the probes of the range shown as CSV, read from the store away from the window's
    // thread; exported() tells how it went.
    void exportTo(const QString& path);

    // Asks where to export; tests answer it themselves.
    std::function<QString()> askExportPath;

    // What the window holds and shows.
    const QString& host() const { return host_; }
    bool loading() const { return loading_; }
    const std::vector<history::Sample>& probes() const { return probes_; }
    const history::Figures& figures() const { return figures_; }
    HistoryPlot& plot() const { return *plot_; }
    QTableWidget& outageTable() const { return *outages_; }
    QLabel& problemLine() const { return *problem_; }

signals:
    void refreshed();
    // Empty on success, else why not.
    void exported(const QString& error);

private:
    struct Loaded;
    void reload();
    void takeLoaded();
    void probeRecorded(const history::Probe& probe);
    void showProblem(const QString& problem);
    void viewMoved(std::int64_t fromMs, std::int64_t toMs);
    void scheduleRefresh();
    void refresh();
    void exportClicked();
    void exportFinished();
    void copyFigures();

    Clock now_;
    QString storePath_;
    history::Writer* writer_;
    QString host_;
    std::size_t range_ = 1;
    bool following_ = true;
    bool loading_ = false;
    std::vector<history::Sample> probes_;
    std::vector<history::Sample> arrivedWhileLoading_;
    std::vector<history::Tally> runs_; // of probes_ from the first, history::RunLength each
    history::Figures figures_;

    QComboBox* hosts_ = nullptr;
    QButtonGroup* rangeButtons_ = nullptr;
    HistoryPlot* plot_ = nullptr;
    QTableWidget* outages_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<QLabel*> figureLabels_; // in the order of history::figureTexts
    QFutureWatcher<std::shared_ptr<Loaded>> loader_;
    QFutureWatcher<QString> exporter_;
    QString exportPath_;
    QTimer refreshTimer_;
};

// Adds "History…" at the top of the main window's context menu and Ctrl+H to the main window; both
// open the history window of the host being watched. Returns that entry, for others to offer too.
QAction* addHistoryWindow(Form1& form, const QString& storePath, history::Writer& writer);

} // namespace ui
