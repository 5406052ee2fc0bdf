#include "ui/history_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "history/csv.h"
#include "history/store.h"
#include "history/writer.h"
#include "ui/Form1.h"
#include "ui/history_plot.h"

namespace ui {

using history::Probe;
using history::Sample;

namespace {

QString timeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::span<const Sample> probesBetween(const std::vector<Sample>& probes, std::int64_t fromMs,
                                      std::int64_t toMs) {
    const auto byTime = [](const Sample& p, std::int64_t t) { return p.timeMs < t; };
    const auto first = std::lower_bound(probes.begin(), probes.end(), fromMs, byTime);
    const auto last = std::lower_bound(first, probes.end(), toMs, byTime);
    return {first, last};
}

} // namespace

struct HistoryWindow::Loaded {
    std::vector<Sample> probes;
    std::vector<HistoryPlot::Block> blocks;
    std::vector<history::Tally> runs;
    QStringList hosts;
    QString error;
};

HistoryWindow::HistoryWindow(const QString& storePath, history::Writer* writer, const QString& host,
                             QWidget* parent, Clock clock)
    : QWidget(parent, Qt::Window),
      now_(clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); }),
      storePath_(storePath), writer_(writer), host_(host) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/tarvok/bolt.xpm")));
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export history"),
                                            QStringLiteral("tarvok-history.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    };

    auto* layout = new QVBoxLayout(this);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    problem_->setAccessibleName(QStringLiteral("History not kept"));
    problem_->hide();
    layout->addWidget(problem_);

    auto* top = new QHBoxLayout;
    auto* hostLabel = new QLabel(QStringLiteral("&Host:"), this);
    hosts_ = new QComboBox(this);
    hosts_->setObjectName(QStringLiteral("hosts"));
    hosts_->setAccessibleName(QStringLiteral("Host"));
    hosts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    hostLabel->setBuddy(hosts_);
    if (!host_.isEmpty())
        hosts_->addItem(host_);
    top->addWidget(hostLabel);
    top->addWidget(hosts_);
    top->addSpacing(12);
    rangeButtons_ = new QButtonGroup(this);
    for (std::size_t i = 0; i < HistoryRanges.size(); ++i) {
        auto* button = new QPushButton(QString::fromUtf8(HistoryRanges[i].label), this);
        button->setCheckable(true);
        button->setAccessibleName(QStringLiteral("Last ") + button->text());
        rangeButtons_->addButton(button, static_cast<int>(i));
        top->addWidget(button);
    }
    top->addStretch();
    layout->addLayout(top);

    plot_ = new HistoryPlot(this);
    plot_->setProbes(&probes_);
    layout->addWidget(plot_, 3);

    auto* lower = new QHBoxLayout;
    outages_ = new QTableWidget(0, 4, this);
    outages_->setObjectName(QStringLiteral("outages"));
    outages_->setAccessibleName(QStringLiteral("Outages, newest first"));
    outages_->setHorizontalHeaderLabels(
        {QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Duration"), QStringLiteral("What")});
    outages_->verticalHeader()->hide();
    outages_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outages_->setSelectionBehavior(QAbstractItemView::SelectRows);
    outages_->horizontalHeader()->setStretchLastSection(true);
    outages_->setTabKeyNavigation(false); // Tab leaves the table for the next control
    lower->addWidget(outages_, 3);

    auto* figures = new QFormLayout;
    for (const history::FigureText& figure : history::figureTexts(history::Figures{})) {
        auto* label = new QLabel(this);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setFocusPolicy(Qt::StrongFocus); // so that a screen reader's user reaches it by Tab
        label->setAccessibleName(figure.name);
        figures->addRow(figure.name + QLatin1Char(':'), label);
        figureLabels_.push_back(label);
    }
    auto* buttons = new QHBoxLayout;
    auto* exportButton = new QPushButton(QStringLiteral("&Export CSV…"), this);
    auto* copyButton = new QPushButton(QStringLiteral("&Copy figures"), this);
    buttons->addWidget(exportButton);
    buttons->addWidget(copyButton);
    figures->addRow(buttons);
    note_ = new QLabel(this);
    note_->setAccessibleName(QStringLiteral("Export"));
    figures->addRow(note_);
    lower->addLayout(figures, 2);
    layout->addLayout(lower, 2);

    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(&loader_, &QFutureWatcher<std::shared_ptr<Loaded>>::finished, this, &HistoryWindow::takeLoaded);
    connect(&exporter_, &QFutureWatcher<QString>::finished, this, &HistoryWindow::exportFinished);
    connect(
        rangeButtons_, &QButtonGroup::idClicked, this,
        [this](int id) { selectRange(static_cast<std::size_t>(id)); });
    connect(hosts_, &QComboBox::activated, this, [this](int index) { showHost(hosts_->itemText(index)); });
    connect(plot_, &HistoryPlot::viewChanged, this, &HistoryWindow::viewMoved);
    connect(exportButton, &QPushButton::clicked, this, &HistoryWindow::exportClicked);
    connect(copyButton, &QPushButton::clicked, this, &HistoryWindow::copyFigures);
    if (writer_) {
        connect(writer_, &history::Writer::recorded, this, &HistoryWindow::probeRecorded);
        connect(writer_, &history::Writer::problemChanged, this, &HistoryWindow::showProblem);
        showProblem(writer_->problem());
    }
    resize(900, 560);
    showHost(host_);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::showHost(const QString& host) {
    host_ = host;
    setWindowTitle(
        QStringLiteral("History of %1 – Tarvok").arg(host.isEmpty() ? QStringLiteral("every host") : host));
    if (hosts_->findText(host) < 0 && !host.isEmpty())
        hosts_->addItem(host);
    hosts_->setCurrentIndex(hosts_->findText(host));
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

void HistoryWindow::reload() {
    loading_ = true;
    arrivedWhileLoading_.clear();
    const QString path = storePath_, host = host_;
    const std::int64_t from = now_() - HistoryRanges[range_].ms;
    // Away from the window's thread: a month of probes takes a while to read, and the disk may stall.
    loader_.setFuture(QtConcurrent::run([path, host, from] {
        auto loaded = std::make_shared<Loaded>();
        const std::unique_ptr<history::Store> store =
            history::Store::open(path, history::Store::Mode::Read, &loaded->error);
        if (store) {
            store->forEachSample(from, std::numeric_limits<std::int64_t>::max(), host,
                                 [&](const Sample& sample) { loaded->probes.push_back(sample); });
            loaded->blocks = HistoryPlot::blocksOf(loaded->probes);
            history::extendRuns(loaded->probes, loaded->runs);
            loaded->hosts = store->hosts();
            loaded->error = store->error();
        }
        return loaded;
    }));
}

void HistoryWindow::takeLoaded() {
    const std::shared_ptr<Loaded> loaded = loader_.result();
    loading_ = false;
    probes_ = std::move(loaded->probes);
    runs_ = std::move(loaded->runs);
    for (const Sample& probe : arrivedWhileLoading_)
        if (probes_.empty() || probe.timeMs > probes_.back().timeMs)
            probes_.push_back(probe);
    arrivedWhileLoading_.clear();
    plot_->setProbes(&probes_, std::move(loaded->blocks));
    for (const QString& host : loaded->hosts)
        if (hosts_->findText(host) < 0)
            hosts_->addItem(host);
    // Opened with no host in the main window: the first host of the history, if there is one.
    if (host_.isEmpty() && !loaded->hosts.isEmpty()) {
        showHost(loaded->hosts.first());
        return;
    }
    note_->setText(loaded->error.isEmpty() ? QString()
                                           : QStringLiteral("Cannot read the history: ") + loaded->error);
    refresh();
}

void HistoryWindow::probeRecorded(const Probe& recorded) {
    if (hosts_->findText(recorded.host) < 0)
        hosts_->addItem(recorded.host);
    if (recorded.host != host_)
        return;
    const Sample probe = history::sampleOf(recorded);
    if (loading_) {
        arrivedWhileLoading_.push_back(probe);
        return;
    }
    if (probes_.empty() || probe.timeMs >= probes_.back().timeMs) {
        probes_.push_back(probe);
        plot_->probesAppended();
    } else {
        runs_.clear(); // tallied again from the start at the next refresh
        probes_.insert(std::upper_bound(probes_.begin(), probes_.end(), probe,
                                        [](const Sample& a, const Sample& b) { return a.timeMs < b.timeMs; }),
                       probe);
        plot_->setProbes(&probes_);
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

void HistoryWindow::refresh() {
    const std::int64_t from = plot_->viewFrom(), to = plot_->viewTo();
    const std::span<const Sample> shown = probesBetween(probes_, from, to);
    const auto first = static_cast<std::size_t>(shown.data() - probes_.data());
    history::extendRuns(probes_, runs_);
    history::Summary summary =
        history::summarize(probes_, first, first + shown.size(), runs_, std::min(to, now_()));
    figures_ = summary.figures;
    const std::vector<history::Outage>& outages = summary.outages;

    outages_->setRowCount(static_cast<int>(outages.size()));
    int row = 0;
    for (auto it = outages.rbegin(); it != outages.rend(); ++it, ++row) {
        const QString cells[] = {timeText(it->startMs),
                                 it->endMs ? timeText(*it->endMs) : QStringLiteral("ongoing"),
                                 history::durationText(it->durationMs), it->what};
        for (int column = 0; column < 4; ++column) {
            QTableWidgetItem* item = outages_->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                outages_->setItem(row, column, item);
            }
            item->setText(cells[column]);
        }
    }

    const std::vector<history::FigureText> texts = history::figureTexts(figures_);
    for (std::size_t i = 0; i < texts.size(); ++i)
        figureLabels_[i]->setText(texts[i].value);
    emit refreshed();
}

void HistoryWindow::exportTo(const QString& path) {
    const QString storePath = storePath_, host = host_;
    const std::int64_t from = plot_->viewFrom(), to = plot_->viewTo();
    exportPath_ = path;
    note_->setText(QStringLiteral("Exporting to %1…").arg(path));
    exporter_.setFuture(QtConcurrent::run([storePath, host, from, to, path] {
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
    QGuiApplication::clipboard()->setText(history::figuresText(figures_));
}

QAction* addHistoryWindow(Form1& form, const QString& storePath, history::Writer& writer) {
    auto* action = new QAction(QStringLiteral("History…"), &form);
    action->setObjectName(QStringLiteral("historyAction"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    action->setShortcutContext(Qt::WindowShortcut);
    form.addAction(action);
    form.addContextEntry(action);
    auto window = std::make_shared<QPointer<HistoryWindow>>();
    QObject::connect(action, &QAction::triggered, &form, [&form, &writer, storePath, window] {
        const QString host = form.text(monitor::Control::Text1).trimmed();
        if (!*window) {
            // A child of the main window: it goes with it, and it never keeps the program running alone.
            *window = new HistoryWindow(storePath, &writer, host, &form);
            (*window)->setAttribute(Qt::WA_DeleteOnClose);
        } else if (!host.isEmpty() && host != (*window)->host()) {
            (*window)->showHost(host);
        }
        (*window)->show();
        (*window)->raise();
        (*window)->activateWindow();
    });
    return action;
}

} // namespace ui
