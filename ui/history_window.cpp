// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <string>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "history/csv.h"
#include "history/store.h"
#include "history/writer.h"
#include "monitor/duration_text.h"
#include "platform/session_bus.h"
#include "ui/Form1.h"
#include "ui/accessible_combo_box.h"
#include "ui/companion_window.h"
#include "ui/history_plot.h"
#include "ui/history_table.h"
#include "ui/history_text.h"
#include "ui/verdict_announcement.h"

namespace ui {

using history::Outage;
using history::Probe;
using history::Sample;

namespace {

// How far back the window looks for the start of an outage that was going on when its range began.
constexpr std::int64_t LookBackStepMs = 60LL * 60 * 1000;
constexpr std::int64_t LookBackMostMs = 31LL * 24 * 60 * 60 * 1000;
// Ranges longer than this are held as a summary with the probes of a few hours, rather than every
// probe.
constexpr std::int64_t SummarisedFromMs = 24LL * 60 * 60 * 1000;

// A cell that sorts by a number of its own (a time, a length) rather than by its text.
class SortedItem : public QTableWidgetItem {
public:
    SortedItem() : QTableWidgetItem(UserType) {}
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(SortRole), theirs = other.data(SortRole);
        if (mine.isValid() && theirs.isValid())
            return mine.toLongLong() < theirs.toLongLong();
        return QTableWidgetItem::operator<(other);
    }
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int StartRole = Qt::UserRole + 1; // of the row's outage, on every cell
    static constexpr int EndRole = Qt::UserRole + 2;
};

enum OutageColumn { StartColumn, EndColumn, DurationColumn, WhatColumn, WhereColumn, OutageColumns };

// The probes before fromMs of an outage going on at fromMs, front being the first probe from
// fromMs on: read back to its start, so that the outage is shown whole.
std::vector<Sample> lookBack(history::Store& store, const QString& host, std::int64_t fromMs,
                             const Sample& front) {
    std::vector<Sample> probes;
    std::int64_t before = fromMs;
    const auto first = [&]() -> const Sample& { return probes.empty() ? front : probes.front(); };
    while (first().verdict != monitor::Verdict::Online && fromMs - before < LookBackMostMs) {
        std::vector<Sample> earlier;
        store.forEachSample(before - LookBackStepMs, before, host,
                            [&](const Sample& sample) { earlier.push_back(sample); });
        before -= LookBackStepMs;
        if (earlier.empty()) {
            if (!history::watched(first().timeMs - before))
                break; // an hour without probes before it: it began at the first
            continue;
        }
        // From the last ONLINE probe or the last one before a gap on.
        std::size_t keep = 0;
        bool found = false;
        for (std::size_t i = earlier.size(); i-- > 0;) {
            const std::int64_t next = i + 1 < earlier.size() ? earlier[i + 1].timeMs : first().timeMs;
            if (!history::watched(next - earlier[i].timeMs)) {
                keep = i + 1;
                found = true;
                break;
            }
            if (earlier[i].verdict == monitor::Verdict::Online) {
                keep = i;
                found = true;
                break;
            }
        }
        probes.insert(probes.begin(), earlier.begin() + static_cast<std::ptrdiff_t>(keep), earlier.end());
        if (found)
            break;
    }
    return probes;
}

// Probes of host from fromMs on, with an outage going on at fromMs read back to its start.
std::vector<Sample> readProbes(history::Store& store, const QString& host, std::int64_t fromMs) {
    std::vector<Sample> probes;
    store.forEachSample(fromMs, std::numeric_limits<std::int64_t>::max(), host,
                        [&](const Sample& sample) { probes.push_back(sample); });
    if (!probes.empty()) {
        const std::vector<Sample> earlier = lookBack(store, host, fromMs, probes.front());
        probes.insert(probes.begin(), earlier.begin(), earlier.end());
    }
    return probes;
}

// A long range as the window holds it, read probe by probe without keeping them: its summary,
// with the probes of the hours the figures of the range's start need, and its outages.
void readSummary(history::Store& store, const QString& host, std::int64_t fromMs,
                 std::vector<std::int64_t> stopsMs, history::Summary& summary,
                 history::OutageTracker& tracker) {
    std::vector<Sample> front;
    store.forEachSample(fromMs, fromMs + LookBackStepMs, host, [&](const Sample& sample) {
        if (front.empty())
            front.push_back(sample);
    });
    const std::vector<Sample> earlier =
        front.empty() ? std::vector<Sample>{} : lookBack(store, host, fromMs, front.front());
    // Following, the start moves on: the hour after it too.
    summary.pin(history::hourOf(fromMs));
    summary.pin(history::hourOf(fromMs) + history::SummaryHourMs);
    summary.setEnds(stopsMs);
    tracker = history::OutageTracker(std::move(stopsMs));
    const auto take = [&](const Sample& sample) {
        if (summary.add(sample))
            tracker.add(sample);
    };
    for (const Sample& sample : earlier)
        take(sample);
    store.forEachSample(fromMs, std::numeric_limits<std::int64_t>::max(), host, take);
    summary.shrink();
}

// The threads the window's reads run on. A read's thread ends as soon as no other read waits for
// it, giving back its stack: one idle in the application's pool would keep it resident for half a
// minute after every read. The application owns the pool and waits for its reads at exit.
QThreadPool* readPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setExpiryTimeout(0);
    }
    return pool;
}

} // namespace

struct HistoryWindow::Loaded {
    std::uint64_t reload = 0; // the reload it was read for
    bool summarised = false;  // a long range: summary and tracker rather than probes and runs
    std::vector<Sample> probes;
    std::vector<history::Tally> runs;
    history::Summary summary;
    history::OutageTracker tracker;
    std::vector<std::int64_t> stopsMs; // of the host's sessions, sorted
    std::vector<history::Finding> findings;
    bool watchedNow = false;
    QStringList hosts;
    QString error;
};

// A long range summed up from the store's minute roll-ups, shown while its probes are read.
struct HistoryWindow::Sums {
    std::uint64_t reload = 0; // the reload it was read for
    std::vector<history::Tally> minutes;
    history::Tally total;
};

// The probes of some hours of a long range, read for the edges of the time shown or to draw it at
// full resolution.
struct HistoryWindow::DetailRead {
    std::uint64_t reload = 0;
    bool failed = false; // the store could not be opened
    std::vector<std::pair<std::int64_t, std::vector<Sample>>> hours;
};

// A host of the list: how it is now and its uptime over the range.
struct HistoryWindow::HostState {
    QString host;
    QString state;
};

namespace {

// Now on the time line the writer files probes on: after the wall clock was set back, that runs
// ahead of the wall clock, and the window shows what was filed since rather than the hour before.
HistoryWindow::Clock filedClock(HistoryWindow::Clock wall, history::Writer* writer) {
    if (!writer)
        return wall;
    return [wall = std::move(wall), writer] { return writer->filedTime(wall()); };
}

} // namespace

HistoryWindow::HistoryWindow(const QString& storePath, history::Writer* writer, const QString& host,
                             QWidget* parent, Clock clock)
    : QWidget(parent, Qt::Window),
      now_(filedClock(clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); }, writer)),
      storePath_(storePath), writer_(writer), host_(host) {
    setObjectName(QStringLiteral("HistoryWindow"));
#ifdef __GLIBC__
    // A month's reads make and free blocks of megabytes on the pool's threads (the roll-ups, the
    // minute sums and tallies as their vectors grow). glibc raises its mmap threshold past each such
    // block freed, and its trim threshold to twice that, after which the next ones stay at the top
    // of the thread's heap, resident for good (malloc_trim gives back the main heap's top alone;
    // glibc's malloc.c, mtrim): large blocks are to come from the system and go back to it.
    // The setting is the process's, not the read's: glibc keeps one threshold for all threads, and
    // once set it stays fixed, with no call that gives back the sliding default (mallopt(3),
    // M_MMAP_THRESHOLD), so it cannot be set around a read and undone. It is made at the first
    // history window, so that a program that never opens one keeps glibc's defaults. Elsewhere the
    // program's blocks of 256 KiB and more are the windows' backing images, mapped afresh at each
    // resize then rather than kept in the heap; what the program does is the same, and the main
    // window's own memory no larger.
    static const bool largeBlocksMapped = mallopt(M_MMAP_THRESHOLD, 256 * 1024) != 0;
    Q_UNUSED(largeBlocksMapped);
#endif
    setWindowIcon(QIcon(QStringLiteral(":/tarvok/bolt.xpm")));
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export history"),
                                            QStringLiteral("tarvok-history.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    };
    installAccessibleComboBoxes(); // the host box read with its host
    new QVBoxLayout(this);
    addProblemLine();
    addHostAndRangeRow();
    addPlotOutagesAndFigures();
    connectParts();
    resize(980, 620);
    showHost(host_);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::addProblemLine() {
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    problem_->setAccessibleName(QStringLiteral("History not kept"));
    problem_->hide();
    layout()->addWidget(problem_);
}

void HistoryWindow::addHostAndRangeRow() {
    auto* top = new QHBoxLayout;
    auto* hostLabel = new QLabel(QStringLiteral("&Host:"), this);
    hosts_ = new QComboBox(this);
    hosts_->setObjectName(QStringLiteral("hosts"));
    hosts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    hosts_->setToolTip(
        QStringLiteral("Each host with how it is now and its uptime over the range; type to find one"));
    hostLabel->setBuddy(hosts_);
    top->addWidget(hostLabel);
    top->addWidget(hosts_);
    top->addSpacing(12);
    // Radio buttons: one range of several, as a screen reader should say it.
    auto* ranges = new QGroupBox(QStringLiteral("Range"), this);
    ranges->setObjectName(QStringLiteral("ranges"));
    ranges->setFlat(true);
    auto* rangeRow = new QHBoxLayout(ranges);
    rangeRow->setContentsMargins(4, 0, 4, 0);
    rangeButtons_ = new QButtonGroup(this);
    for (std::size_t i = 0; i < HistoryRanges.size(); ++i) {
        auto* button = new QRadioButton(QString::fromUtf8(HistoryRanges[i].label), ranges);
        button->setAccessibleName(QStringLiteral("Last ") + button->text());
        rangeButtons_->addButton(button, static_cast<int>(i));
        rangeRow->addWidget(button);
    }
    // Tab reaches the group at the range chosen, and the arrow keys move within it; otherwise Tab
    // landed on the first range, "not selected", whichever was chosen.
    connect(rangeButtons_, &QButtonGroup::buttonToggled, this, [this] {
        for (QAbstractButton* button : rangeButtons_->buttons())
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    });
    top->addWidget(ranges);
    top->addStretch();
    auto* blipLabel = new QLabel(QStringLiteral("&Show:"), this);
    blipBox_ = new QComboBox(this);
    blipBox_->setObjectName(QStringLiteral("blips"));
    blipBox_->setAccessibleName(QStringLiteral("Outages shown"));
    for (const BlipLength& blip : BlipLengths)
        blipBox_->addItem(blip.ms == 0 ? QString::fromUtf8(blip.label)
                                       : QStringLiteral("%1 and longer").arg(QString::fromUtf8(blip.label)));
    blipLabel->setBuddy(blipBox_);
    top->addWidget(blipLabel);
    top->addWidget(blipBox_);
    static_cast<QVBoxLayout*>(layout())->addLayout(top);
}

// The plot with the range's figures beside it, and the outages below it across the whole width: a
// row of the table (its start and end with their offsets, its length, what it was and where the
// break was) needs all of it to read whole without scrolling sideways.
void HistoryWindow::addPlotOutagesAndFigures() {
    plot_ = new HistoryPlot(this);
    plot_->setProbes(&probes_, &runs_);
    addOutageTable(); // made before the figures: Tab goes from the plot to the outages, then on
    auto* plotRow = new QHBoxLayout;
    plotRow->addWidget(plot_, 2);
    plotRow->addLayout(figuresColumn(), 1);
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addLayout(plotRow, 3);
    column->addWidget(outageTable_, 2);
    announcement_ = new VerdictAnnouncement(this);
}

void HistoryWindow::addOutageTable() {
    outageTable_ = new QTableWidget(0, OutageColumns, this);
    outageTable_->setObjectName(QStringLiteral("outages"));
    outageTable_->setAccessibleName(QStringLiteral("Outages"));
    outageTable_->setHorizontalHeaderLabels({QStringLiteral("Start"), QStringLiteral("End"),
                                             QStringLiteral("Duration"), QStringLiteral("What"),
                                             QStringLiteral("Where")});
    outageTable_->verticalHeader()->hide();
    outageTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outageTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    outageTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    outageTable_->horizontalHeader()->setStretchLastSection(true);
    outageTable_->horizontalHeader()->setSortIndicatorShown(true);
    outageTable_->horizontalHeader()->setSortIndicator(StartColumn, Qt::DescendingOrder); // newest first
    outageTable_->setSortingEnabled(true);
    outageTable_->setTabKeyNavigation(false); // Tab leaves the table for the next control
    outageTable_->setItemDelegate(new WholeTextDelegate(outageTable_));
}

QFormLayout* HistoryWindow::figuresColumn() {
    auto* figures = new QFormLayout;
    for (const FigureText& figure : figureTexts(history::Figures{})) {
        auto* label = new QLabel(this);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setFocusPolicy(Qt::StrongFocus); // so that a screen reader's user reaches it by Tab
        label->setWordWrap(true);
        // The caption is no buddy of the value: the value's name holds the caption already, and a
        // screen reader says a buddy's text before the name, so the caption twice.
        figures->addRow(new QLabel(figure.name + QLatin1Char(':'), this), label);
        figureLabels_.push_back(label);
        figureNames_.push_back(figure.name);
    }
    auto* buttons = new QHBoxLayout;
    exportButton_ = new QPushButton(QStringLiteral("&Export CSV…"), this);
    copyButton_ = new QPushButton(QStringLiteral("&Copy figures"), this);
    buttons->addWidget(exportButton_);
    buttons->addWidget(copyButton_);
    figures->addRow(buttons);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    figures->addRow(note_);
    return figures;
}

void HistoryWindow::connectParts() {
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(&loader_, &QFutureWatcher<std::shared_ptr<Loaded>>::finished, this, &HistoryWindow::takeLoaded);
    connect(&sums_, &QFutureWatcher<std::shared_ptr<Sums>>::finished, this, &HistoryWindow::takeSums);
    connect(&detail_, &QFutureWatcher<std::shared_ptr<DetailRead>>::finished, this,
            &HistoryWindow::takeDetail);
    connect(&hostStates_, &QFutureWatcher<std::vector<HostState>>::finished, this,
            &HistoryWindow::takeHostStates);
    connect(&exporter_, &QFutureWatcher<QString>::finished, this, &HistoryWindow::exportFinished);
    // Toggled rather than clicked: a screen reader's action toggles a radio button without a click.
    connect(rangeButtons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked && static_cast<std::size_t>(id) != range_) {
            selectRange(static_cast<std::size_t>(id));
            rangeJustToggled_ = true;
            QTimer::singleShot(0, this, [this] { rangeJustToggled_ = false; });
        }
    });
    // A click on the range shown takes the view back to the present; one that just chose the
    // range has done that already.
    connect(
        rangeButtons_, &QButtonGroup::idClicked, this,
        [this](int id) {
            if (!rangeJustToggled_)
                selectRange(static_cast<std::size_t>(id));
            rangeJustToggled_ = false;
        });
    connect(
        hosts_, &QComboBox::activated, this,
        [this](int index) { showHost(hosts_->itemData(index).toString()); });
    connect(blipBox_, &QComboBox::activated, this,
            [this](int index) { hideBlips(static_cast<std::size_t>(index)); });
    connect(plot_, &HistoryPlot::viewChanged, this, &HistoryWindow::viewMoved);
    connect(outageTable_, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::outageSelected);
    connect(exportButton_, &QPushButton::clicked, this, &HistoryWindow::exportClicked);
    connect(copyButton_, &QPushButton::clicked, this, &HistoryWindow::copyFigures);
    if (writer_) {
        connect(writer_, &history::Writer::recorded, this, &HistoryWindow::probeRecorded);
        connect(writer_, &history::Writer::problemChanged, this, &HistoryWindow::showProblem);
        // The clock stepped or the store was replaced: what the window holds is no longer what is
        // there.
        connect(
            writer_, &history::Writer::storeChanged, this,
            [this] {
                if (following_)
                    selectRange(range_);
                else
                    reload();
            },
            Qt::QueuedConnection);
        showProblem(writer_->problem());
    }
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoryWindow::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    plot_->setTimeZone(zone);
    scheduleRefresh();
}

void HistoryWindow::setHostItem(const QString& host, const QString& state) {
    if (host.isEmpty())
        return;
    int index = hosts_->findData(host);
    if (index < 0) {
        hosts_->addItem(host, host);
        index = hosts_->count() - 1;
    }
    if (!state.isEmpty())
        hosts_->setItemText(index, host + QStringLiteral(" – ") + state);
}

void HistoryWindow::showHost(const QString& host) {
    host_ = host;
    setWindowTitle(
        QStringLiteral("History of %1 – Tarvok").arg(host.isEmpty() ? QStringLiteral("every host") : host));
    setHostItem(host, QString());
    hosts_->setCurrentIndex(hosts_->findData(host));
    hosts_->setAccessibleName(QStringLiteral("Host: ") + host);
    selectRange(range_);
}

void HistoryWindow::selectRange(std::size_t index) {
    range_ = std::min(index, HistoryRanges.size() - 1);
    rangeButtons_->button(static_cast<int>(range_))->setChecked(true);
    following_ = true;
    const std::int64_t to = now_(), from = to - HistoryRanges[range_].ms;
    plot_->setLimits(from, to);
    plot_->setView(from, to);
    reload();
}

void HistoryWindow::hideBlips(std::size_t index) {
    blips_ = std::min(index, BlipLengths.size() - 1);
    blipBox_->setCurrentIndex(static_cast<int>(blips_));
    scheduleRefresh();
}

void HistoryWindow::reload() {
    loading_ = true;
    sumsShown_ = false;
    plot_->setLoading(true);
    arrivedWhileLoading_.clear();
    showFigures(); // "Loading…" rather than the figures of the range before
    const QString path = storePath_, host = host_;
    const std::int64_t now = now_(), from = now - HistoryRanges[range_].ms;
    // A week or a month: its roll-ups first, a few thousand rows, so that the plot and the figures
    // show at once; the probes, millions of them, follow.
    const std::uint64_t serial = ++reloads_;
    if (HistoryRanges[range_].ms > 24 * history::HourMs)
        sums_.setFuture(QtConcurrent::run(readPool(), [path, host, from, now, serial] {
            auto sums = std::make_shared<Sums>();
            sums->reload = serial;
            QString error;
            const std::unique_ptr<history::Store> store =
                history::Store::open(path, history::Store::Mode::Read, &error);
            if (!store || !store->hasRollups())
                return sums;
            for (const history::Rollup& r : store->rollups(history::Resolution::Minute, host, from, now)) {
                sums->minutes.push_back(history::tallyOf(r));
                history::addSums(sums->total, sums->minutes.back());
            }
            return sums;
        }));
    // Away from the window's thread: a month of probes takes a while to read, and the disk may stall.
    // After the roll-ups, where there are any: read beside them it slowed them down threefold.
    const bool summarised = summarised_ = HistoryRanges[range_].ms > SummarisedFromMs;
    pendingLoad_ = [this, path, host, from, now, summarised, serial] {
        loader_.setFuture(QtConcurrent::run(readPool(), [path, host, from, now, summarised, serial] {
            auto loaded = std::make_shared<Loaded>();
            loaded->reload = serial;
            loaded->summarised = summarised;
            const std::unique_ptr<history::Store> store =
                history::Store::open(path, history::Store::Mode::Read, &loaded->error);
            if (store) {
                // Where watching ended, from a month before the range for a summary: an outage
                // read back to its start lies within it.
                const auto stopsFrom = [&](std::int64_t first) {
                    loaded->stopsMs =
                        store->watchingEnds(host, first, std::numeric_limits<std::int64_t>::max());
                };
                std::int64_t first = from;
                if (summarised) {
                    stopsFrom(from - LookBackMostMs);
                    readSummary(*store, host, from, loaded->stopsMs, loaded->summary, loaded->tracker);
                    if (!loaded->summary.empty())
                        first = std::min(from, loaded->summary.firstMs());
                } else {
                    loaded->probes = readProbes(*store, host, from);
                    history::extendRuns(loaded->probes, loaded->runs);
                    if (!loaded->probes.empty())
                        first = std::min(from, loaded->probes.front().timeMs);
                    stopsFrom(first);
                }
                loaded->findings = store->findings(host, first, std::numeric_limits<std::int64_t>::max());
                loaded->watchedNow = store->watchedNow(host, now);
                loaded->hosts = store->hosts();
                loaded->error = store->error();
            }
            return loaded;
        }));
    };
    if (HistoryRanges[range_].ms <= 24 * history::HourMs)
        std::exchange(pendingLoad_, {})();
}

void HistoryWindow::takeLoaded() {
    const std::shared_ptr<Loaded> loaded = loader_.result();
    if (loaded->reload != reloads_)
        return; // read for the range before, whose probes' read was still running
    loading_ = false;
    sumsShown_ = false;
    plot_->setLoading(false);
    plot_->setSums({});
    probes_ = std::move(loaded->probes);
    runs_ = std::move(loaded->runs);
    summary_ = std::move(loaded->summary);
    tracker_ = std::move(loaded->tracker);
    outagesSeen_.reset();
    viewProbes_.clear();
    viewRuns_.clear();
    detailFailed_ = false;
    stopsMs_ = std::move(loaded->stopsMs);
    plot_->setWatchingEnds(stopsMs_);
    findings_ = std::move(loaded->findings);
    watchedAtLoad_ = loaded->watchedNow;
    recordedSinceLoad_ = !arrivedWhileLoading_.empty();
    for (const Sample& probe : arrivedWhileLoading_) {
        if (summarised_) {
            if (summary_.add(probe))
                tracker_.add(probe);
        } else if (probes_.empty() || probe.timeMs > probes_.back().timeMs) {
            probes_.push_back(probe);
        }
    }
    arrivedWhileLoading_.clear();
    std::int64_t first = 0;
    if (summarised_) {
        plot_->setSummary(&summary_);
        plot_->setProbes(nullptr, nullptr);
        first = summary_.empty() ? plot_->viewFrom() : summary_.firstMs();
    } else {
        history::extendRuns(probes_, runs_);
        plot_->setSummary(nullptr);
        plot_->setProbes(&probes_, &runs_);
        first = probes_.empty() ? plot_->viewFrom() : probes_.front().timeMs;
    }
    // An outage going on when the range began was read back to its start: the view may go there.
    if (first < plot_->viewFrom())
        plot_->setLimits(first, plot_->viewTo());
    for (const QString& host : loaded->hosts)
        setHostItem(host, QString());
    // Opened with no host in the main window: the first host of the history, if there is one.
    if (host_.isEmpty() && !loaded->hosts.isEmpty()) {
        showHost(loaded->hosts.first());
        return;
    }
    note_->setText(loaded->error.isEmpty() ? QString()
                                           : QStringLiteral("Cannot read the history: ") + loaded->error);
    refresh();
    reloadHostStates();
}

void HistoryWindow::takeSums() {
    const std::shared_ptr<Sums> sums = sums_.result();
    if (sums->reload == reloads_ && pendingLoad_)
        std::exchange(pendingLoad_, {})();
    if (!loading_ || sums->reload != reloads_ || sums->total.probes == 0)
        return; // the probes came first, the range changed since, or the store keeps no roll-ups
    figures_ = history::figuresOfSums(sums->total);
    sumsShown_ = true;
    plot_->setSums(std::move(sums->minutes));
    showFigures();
    emit figuresShown();
}

void HistoryWindow::reloadHostStates() {
    QStringList hosts;
    for (int i = 0; i < hosts_->count(); ++i)
        hosts << hosts_->itemData(i).toString();
    const QString path = storePath_;
    const std::int64_t to = now_(), from = to - HistoryRanges[range_].ms;
    hostStates_.setFuture(QtConcurrent::run(readPool(), [path, hosts, from, to] {
        std::vector<HostState> states;
        QString error;
        const std::unique_ptr<history::Store> store =
            history::Store::open(path, history::Store::Mode::Read, &error);
        if (!store)
            return states;
        for (const QString& host : hosts) {
            // As the figures count it, a week or a month mostly from the store's roll-ups.
            const history::HostUptime uptime = history::hostUptimeOf(*store, host, from, to);
            const std::int64_t watchedMs = uptime.watchedMs, downMs = uptime.downMs;
            QString state;
            if (!uptime.last || !history::watched(to - uptime.last->timeMs))
                state = QStringLiteral("not watched now");
            else
                state = monitor::verdictWord(uptime.last->verdict);
            if (watchedMs > 0)
                state += QStringLiteral(", up %1 %")
                             .arg(QString::number(100.0 * static_cast<double>(watchedMs - downMs) /
                                                      static_cast<double>(watchedMs),
                                                  'f', 2));
            states.push_back(HostState{host, state});
        }
        return states;
    }));
}

void HistoryWindow::takeHostStates() {
    for (const HostState& state : hostStates_.result())
        setHostItem(state.host, state.state);
    giveBackMemory();
}

void HistoryWindow::giveBackMemory() {
#ifdef __GLIBC__
    // The reads of a range free what they took on the pool's threads, whose heaps keep it: a
    // month's read would stay tens of megabytes in the program's resident memory.
    if (!loading_ && !loader_.isRunning() && !sums_.isRunning() && !hostStates_.isRunning())
        malloc_trim(0);
#endif
}

void HistoryWindow::probeRecorded(const Probe& recorded) {
    setHostItem(recorded.host, QString());
    if (recorded.host != host_)
        return;
    const Sample probe = history::sampleOf(recorded);
    recordedSinceLoad_ = true;
    if (loading_) {
        arrivedWhileLoading_.push_back(probe);
        return;
    }
    if (summarised_) {
        // Added to the last minute, hour and outage: the same work whatever the range.
        if (!summary_.add(probe)) {
            reload(); // older than the last: read the range again
            return;
        }
        tracker_.add(probe);
        if (plot_->holdsProbes() && probe.timeMs < plot_->probesTo()) {
            viewProbes_.push_back(probe);
            history::extendRuns(viewProbes_, viewRuns_);
        }
        plot_->probesAppended();
    } else if (probes_.empty() || probe.timeMs >= probes_.back().timeMs) {
        probes_.push_back(probe);
        history::extendRuns(probes_, runs_);
        plot_->probesAppended();
    } else {
        runs_.clear(); // tallied again from the start
        probes_.insert(std::upper_bound(probes_.begin(), probes_.end(), probe,
                                        [](const Sample& a, const Sample& b) { return a.timeMs < b.timeMs; }),
                       probe);
        history::extendRuns(probes_, runs_);
        plot_->setProbes(&probes_, &runs_);
    }
    if (following_) {
        const std::int64_t to = std::max(now_(), probe.timeMs + 1);
        const std::int64_t span = plot_->viewTo() - plot_->viewFrom();
        plot_->setLimits(to - HistoryRanges[range_].ms, to);
        plot_->setView(to - span, to);
    }
    scheduleRefresh();
}

void HistoryWindow::showProblem(const QString& problem) {
    problem_->setText(problem); // the writer says what is true in one line
    problem_->setVisible(!problem.isEmpty());
}

void HistoryWindow::viewMoved(std::int64_t, std::int64_t toMs) {
    // Back at the present edge, the window follows new probes again.
    following_ = toMs >= now_() - 1000;
    scheduleRefresh();
}

void HistoryWindow::scheduleRefresh() {
    refreshTimer_.start();
}

std::optional<Sample> HistoryWindow::lastProbe() const {
    if (summarised_)
        return summary_.empty() ? std::nullopt : std::optional<Sample>(summary_.last());
    return probes_.empty() ? std::nullopt : std::optional<Sample>(probes_.back());
}

std::int64_t HistoryWindow::probesRead() const {
    return summarised_ ? summary_.probes() : static_cast<std::int64_t>(probes_.size());
}

bool HistoryWindow::watchingNow() const {
    // A probe of the host within the watched gap, by this program or by one whose session the
    // store knows to be running.
    const std::optional<Sample> last = lastProbe();
    return last && history::watched(now_() - last->timeMs) && (recordedSinceLoad_ || watchedAtLoad_);
}

void HistoryWindow::refreshSummarised(std::int64_t now, std::int64_t from, std::int64_t to) {
    // Found again only when a probe changed them, or while one goes on and its end moves.
    if (!outagesSeen_ || *outagesSeen_ != tracker_.changes() || tracker_.inOutage()) {
        outages_ = tracker_.outages(now, watchingNow());
        outagesSeen_ = tracker_.changes();
    }
    const std::int64_t heldUntil = watchingNow() || summary_.empty() ? now : summary_.last().timeMs;
    // The probes of the hours at the view's edges, the hour after its start for following, and all
    // of the view where the plot draws it probe by probe.
    const bool whole = plot_->wantsFullResolution();
    std::vector<std::int64_t> needed = summary_.missingFor(from, to, whole);
    if (const std::optional<history::Figures> figures = summary_.figures(from, to, heldUntil, outages_))
        figures_ = *figures;
    if (whole && needed.empty()) {
        const std::int64_t lo = history::hourOf(from), hi = history::hourOf(to) + history::SummaryHourMs;
        std::optional<std::vector<Sample>> probes;
        if ((!plot_->holdsProbes() || plot_->probesFrom() > from || plot_->probesTo() < to) &&
            (probes = summary_.detail(lo, hi))) {
            viewProbes_ = std::move(*probes);
            viewRuns_.clear();
            history::extendRuns(viewProbes_, viewRuns_);
            plot_->setProbes(&viewProbes_, &viewRuns_, lo, hi);
        }
    } else if (!whole && plot_->holdsProbes()) {
        viewProbes_ = {};
        viewRuns_ = {};
        plot_->setProbes(nullptr, nullptr);
    }
    if (!needed.empty())
        readDetail(std::move(needed));
}

std::vector<std::int64_t> HistoryWindow::detailKept() const {
    const std::int64_t from = plot_->viewFrom(), to = plot_->viewTo();
    std::vector<std::int64_t> hours{history::hourOf(from), history::hourOf(from) + history::SummaryHourMs,
                                    history::hourOf(to)};
    if (plot_->wantsFullResolution()) {
        const std::int64_t span = to - from;
        for (std::int64_t h = history::hourOf(from - span / 2); h <= history::hourOf(to + span / 2);
             h += history::SummaryHourMs)
            hours.push_back(h);
    }
    return hours;
}

void HistoryWindow::readDetail(std::vector<std::int64_t> hours) {
    if (detail_.isRunning() || detailFailed_)
        return; // asked again once this read is taken; never again after a failed one
    // With the hours around a view drawn probe by probe, so that a small pan needs nothing more.
    if (plot_->wantsFullResolution())
        for (const std::int64_t h : detailKept())
            if (!summary_.hasDetail(h) && std::find(hours.begin(), hours.end(), h) == hours.end())
                hours.push_back(h);
    const QString path = storePath_, host = host_;
    const std::uint64_t serial = reloads_;
    detail_.setFuture(QtConcurrent::run(readPool(), [path, host, hours, serial] {
        auto read = std::make_shared<DetailRead>();
        read->reload = serial;
        QString error;
        const std::unique_ptr<history::Store> store =
            history::Store::open(path, history::Store::Mode::Read, &error);
        if (!store) {
            read->failed = true;
            return read;
        }
        for (const std::int64_t hour : hours) {
            std::vector<Sample> probes;
            store->forEachSample(hour, hour + history::SummaryHourMs, host,
                                 [&](const Sample& sample) { probes.push_back(sample); });
            read->hours.emplace_back(hour, std::move(probes));
        }
        return read;
    }));
}

void HistoryWindow::takeDetail() {
    const std::shared_ptr<DetailRead> read = detail_.result();
    if (read->reload != reloads_ || loading_ || !summarised_)
        return;
    if (read->failed) {
        detailFailed_ = true; // until the range is read again
        return;
    }
    // What the view needs now, and no more.
    const std::vector<std::int64_t> kept = detailKept();
    summary_.keepDetailOnly(kept);
    for (auto& [hour, probes] : read->hours)
        if (std::find(kept.begin(), kept.end(), hour) != kept.end())
            summary_.keepDetail(hour, std::move(probes));
    scheduleRefresh();
}

void HistoryWindow::refresh() {
    if (loading_)
        return;
    const std::int64_t now = now_();
    const std::int64_t from = plot_->viewFrom(), to = plot_->viewTo();
    if (summarised_) {
        refreshSummarised(now, from, to);
    } else {
        outages_ = history::outagesOf(probes_, runs_, now, watchingNow(), stopsMs_);
        // Unwatched now, the last probe's verdict holds no further than itself.
        const std::int64_t heldUntil = watchingNow() || probes_.empty() ? now : probes_.back().timeMs;
        figures_ = history::figuresOf(probes_, runs_, from, to, heldUntil, outages_, stopsMs_);
    }
    std::vector<Outage> shown;
    for (const Outage& outage : history::outagesWithin(outages_, from, to))
        if (outage.durationMs() >= BlipLengths[blips_].ms)
            shown.push_back(outage);
    plot_->setOutages(shown);
    fillOutageTable(shown);
    showFigures();
    emit figuresShown();
    emit refreshed();
}

void HistoryWindow::fillOutageTable(const std::vector<Outage>& shown) {
    const std::int64_t from = plot_->viewFrom(), to = plot_->viewTo();
    // Each probe followed refreshes the window: the table is made again only when what it says
    // changed, since laying out the texts of a month's outages takes far longer than finding them.
    const bool marksChanged = std::any_of(shown.begin(), shown.end(), [&](const Outage& o) {
        return (o.startMs < from) != (o.startMs < tableFrom_) || (o.endMs > to) != (o.endMs > tableTo_);
    });
    if (shown == tableOutages_ && !marksChanged && zone_ == tableZone_)
        return;
    const bool wasEmpty = tableOutages_.empty();
    tableOutages_ = shown;
    tableFrom_ = from;
    tableTo_ = to;
    tableZone_ = zone_;
    const QSignalBlocker quiet(outageTable_);
    // The outage selected stays selected as new probes come in.
    const QList<QTableWidgetItem*> selected = outageTable_->selectedItems();
    const QVariant selectedStart =
        selected.isEmpty() ? QVariant() : selected.front()->data(SortedItem::StartRole);
    outageTable_->setSortingEnabled(false);
    outageTable_->clearContents();
    outageTable_->setRowCount(static_cast<int>(shown.size()));
    for (std::size_t row = 0; row < shown.size(); ++row) {
        const Outage& o = shown[row];
        QString end;
        switch (o.end) {
        case Outage::End::Up:
            end = historyTimeText(o.endMs, zone_);
            break;
        case Outage::End::WatchingEnded:
            end = historyTimeText(o.endMs, zone_) + QStringLiteral(", then not watched");
            break;
        case Outage::End::Ongoing:
            end = QStringLiteral("ongoing");
            break;
        }
        QString start = historyTimeText(o.startMs, zone_);
        // Marked where it reaches past the time shown: its times and length are whole.
        if (o.startMs < from)
            start = QStringLiteral("◂ ") + start;
        if (o.endMs > to && o.end != Outage::End::Ongoing)
            end += QStringLiteral(" ▸");
        const QString cells[OutageColumns] = {start, end, monitor::durationText(o.durationMs()),
                                              outageWhatText(o), whereOf(o)};
        const std::int64_t keys[OutageColumns] = {o.startMs, o.endMs, o.durationMs(), -1, -1};
        for (int column = 0; column < OutageColumns; ++column) {
            auto* item = new SortedItem;
            item->setText(cells[column]);
            if (keys[column] >= 0)
                item->setData(SortedItem::SortRole, QVariant::fromValue<qint64>(keys[column]));
            item->setData(SortedItem::StartRole, QVariant::fromValue<qint64>(o.startMs));
            item->setData(SortedItem::EndRole, QVariant::fromValue<qint64>(o.endMs));
            // The whole text, which a column narrower than a cell's text elides (a mark that came
            // with a zoom, what an outage going on became), and what a mark means.
            if (column == StartColumn && o.startMs < from)
                item->setToolTip(cells[column] + QStringLiteral("\nBegan before the time shown"));
            else if (column == EndColumn && o.endMs > to && o.end != Outage::End::Ongoing)
                item->setToolTip(cells[column] + QStringLiteral("\nLasted past the time shown"));
            else
                item->setToolTip(cells[column]);
            outageTable_->setItem(static_cast<int>(row), column, item);
        }
    }
    outageTable_->setSortingEnabled(true);
    if (wasEmpty)
        outageTable_->resizeColumnsToContents();
    for (int row = 0; selectedStart.isValid() && row < outageTable_->rowCount(); ++row)
        if (outageTable_->item(row, StartColumn)->data(SortedItem::StartRole) == selectedStart)
            outageTable_->selectRow(row);
}

QString HistoryWindow::whereOf(const Outage& outage) const {
    // The last finding made while it lasted: the diagnosis runs after the break is seen.
    QString where;
    for (const history::Finding& finding : findings_)
        if (finding.atUtcMs >= outage.startMs && finding.atUtcMs <= outage.endMs)
            where = finding.text;
    return where;
}

void HistoryWindow::showFigures() {
    const std::vector<FigureText> texts = figureTexts(figures_);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // While a range loads, its figures are not yet known, never those of the range before;
        // from its roll-ups all but the longest outage, which needs the probes.
        const bool known = !loading_ || (sumsShown_ && figureNames_[i] != QLatin1String("Longest outage"));
        const QString value = known ? texts[i].value : QStringLiteral("Loading…");
        figureLabels_[i]->setText(value);
        // Read as caption and value together, the way the screen shows them.
        figureLabels_[i]->setAccessibleName(figureNames_[i] + QStringLiteral(": ") + value);
    }
    copyButton_->setEnabled(!loading_);
}

void HistoryWindow::outageSelected() {
    const QList<QTableWidgetItem*> selected = outageTable_->selectedItems();
    if (selected.isEmpty())
        return;
    const std::int64_t start = selected.front()->data(SortedItem::StartRole).toLongLong();
    const std::int64_t end = selected.front()->data(SortedItem::EndRole).toLongLong();
    // The outage with a quarter of its length on either side, and half a minute at least.
    const std::int64_t margin = std::max<std::int64_t>((end - start) / 4, 30'000);
    plot_->zoomTo(start - margin, end + margin);
}

void HistoryWindow::exportTo(const QString& path) {
    const QString storePath = storePath_, host = host_;
    const std::int64_t from = plot_->viewFrom(), to = plot_->viewTo();
    exportPath_ = path;
    note_->setText(QStringLiteral("Exporting to %1…").arg(path));
    exporter_.setFuture(QtConcurrent::run(readPool(), [storePath, host, from, to, path] {
        return history::exportCsvFile(storePath, from, to, host, path);
    }));
}

void HistoryWindow::exportFinished() {
    const QString error = exporter_.result();
    note_->setText(error.isEmpty() ? QStringLiteral("Exported to %1").arg(exportPath_)
                                   : QStringLiteral("Cannot export to %1: %2").arg(exportPath_, error));
    emit exported(error);
}

void HistoryWindow::exportClicked() {
    const QString path = askExportPath();
    if (!path.isEmpty())
        exportTo(path);
}

void HistoryWindow::copyFigures() {
    if (loading_)
        return;
    const std::int64_t to = std::min(plot_->viewTo(), now_());
    QGuiApplication::clipboard()->setText(figuresText(figures_, host_, plot_->viewFrom(), to, zone_));
    const QString said = QStringLiteral("Copied the figures of %1").arg(host_);
    note_->setText(said);
    announcement_->announce(said); // a screen reader says it at once
    emit figuresCopied();
}

QAction* addHistoryWindow(Form1& form, const QString& storePath, history::Writer& writer) {
    QAction* action = addCompanionEntry(form, QStringLiteral("History…"), QStringLiteral("historyAction"),
                                        QKeySequence(Qt::CTRL | Qt::Key_H));
    auto window = std::make_shared<QPointer<HistoryWindow>>();
    QObject::connect(action, &QAction::triggered, &form, [&form, &writer, storePath, window] {
        const QString host = form.typedHost();
        if (!*window) {
            // Its reads run on threads of their own; one refused (a process limit) would never run,
            // and the wait for it at exit would never end. One of our own tells beforehand.
            if (std::string why; !platform::threadCanStart(why)) {
                std::fprintf(stderr, "tarvok: cannot start a thread to read the history: %s\n", why.c_str());
                return;
            }
            // A child of the main window: it goes with it, and it never keeps the program running alone.
            *window = new HistoryWindow(storePath, &writer, host, &form);
            (*window)->setAttribute(Qt::WA_DeleteOnClose);
        } else if (!host.isEmpty() && host != (*window)->host()) {
            (*window)->showHost(host);
        }
        bringToFront(**window);
    });
    return action;
}

} // namespace ui
