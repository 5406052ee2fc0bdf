// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/path_window.h"

#include <QAction>
#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Form1.h"
#include "ui/alerting.h"
#include "ui/companion_window.h"

namespace ui {

using diagnosis::Break;
using diagnosis::Hop;

// Folds one round into the running sums. Hop n sits at index n - 1 without gaps, which lets the
// code below index by hop number. At the end the list is cut to the target's own number: with 9
// hops held and the target now answering as hop 7, hops 8 and 9 are dropped.
void PathTally::add(const std::vector<Hop>& round) {
    for (const Hop& hop : round) {
        // Hop 0 would give index -1, which the cast to size_t turns into a huge one.
        if (hop.number < 1)
            continue;
        // Fills the gap up to this hop: with 2 hops held and hop 5 coming in, 3, 4 and 5 are
        // appended with only their number set, and 5 then gets its figures below.
        if (hops_.size() < static_cast<std::size_t>(hop.number))
            for (int n = static_cast<int>(hops_.size()) + 1; n <= hop.number; ++n) {
                Hop silent;
                silent.number = n;
                hops_.push_back(silent);
            }
        // Taken only after the list has grown, since push_back may move the elements and leave an
        // earlier reference dangling.
        Hop& sum = hops_[static_cast<std::size_t>(hop.number - 1)];
        if (!hop.address.isEmpty()) {
            // A path that changes shows where it goes now; a silent round keeps who answered before.
            if (hop.address != sum.address)
                sum.name.clear();
            // Stored after the comparison above, which needs the old address to tell that the name
            // belongs to another machine.
            sum.address = hop.address;
        }
        if (!hop.name.isEmpty())
            sum.name = hop.name;
        sum.sent += hop.sent;
        sum.received += hop.received;
        // The newest time replaces the older one; a round without an answer leaves the earlier
        // figure standing.
        if (hop.lastMicros)
            sum.lastMicros = hop.lastMicros;
        // Either side may be empty: a round without a time changes nothing, and the first time
        // measured is taken as it is, so no starting value such as 0 can win the minimum.
        if (hop.bestMicros)
            sum.bestMicros = sum.bestMicros ? std::min(*sum.bestMicros, *hop.bestMicros) : *hop.bestMicros;
        if (hop.worstMicros)
            sum.worstMicros =
                sum.worstMicros ? std::max(*sum.worstMicros, *hop.worstMicros) : *hop.worstMicros;
        sum.sumMicros += hop.sumMicros;
        // Overwritten, not accumulated: a hop that was the target in an earlier round loses the
        // flag once a round says otherwise.
        sum.isTarget = hop.isTarget;
    }
    // The host answered nearer than before: the hops past it were never on the way.
    if (const auto target = std::find_if(round.begin(), round.end(), [](const Hop& h) { return h.isTarget; });
        target != round.end() && target->number >= 1 &&
        hops_.size() > static_cast<std::size_t>(target->number))
        hops_.resize(static_cast<std::size_t>(target->number));
}

// Share of probes lost: 8 sent and 6 received give 100.0 * 2 / 8 = 25.0. Received is capped at
// sent, so surplus answers give 0 and not a negative loss; a hop with nothing sent counts as 0 and
// avoids the division by zero.
double PathTally::lossPercent(const Hop& hop) {
    if (hop.sent <= 0)
        return 0.0;
    return 100.0 * (hop.sent - std::min(hop.received, hop.sent)) / hop.sent;
}

// Averages over the answered probes only, in whole microseconds: a sum of 10000 over 3 answers
// gives 3333, shown as 3.3 ms. Without an answer there is no average, and the cell stays empty.
std::optional<std::int64_t> PathTally::averageMicros(const Hop& hop) {
    if (hop.received <= 0)
        return std::nullopt;
    return hop.sumMicros / hop.received;
}

namespace {

// 12345 microseconds read "12.3". A missing time gives an empty string, so it can't be mistaken
// for a measured 0.0.
QString millis(std::optional<std::int64_t> micros) {
    return micros ? QString::number(double(*micros) / 1000.0, 'f', 1) : QString();
}

// The row of the hop where the finding puts the break, if it puts it on a hop of the table.
std::optional<int> breakRow(const std::vector<Hop>& hops, const diagnosis::Finding& finding) {
    // Only these three kinds point at a row; for any other the address in the finding is not even
    // looked at.
    switch (finding.kind) {
    case Break::Gateway:
    case Break::Path:
    case Break::Host:
        break;
    default:
        return std::nullopt;
    }
    // The first hop with the finding's address wins. An empty address has to be ruled out, as it
    // would match the first silent hop, whose address is empty too.
    for (std::size_t i = 0; i < hops.size(); ++i)
        if (!finding.at.isEmpty() && hops[i].address == finding.at)
            return static_cast<int>(i);
    if (finding.kind == Break::Gateway && !hops.empty())
        return 0; // the gateway is the first hop, whether or not it ever answered
    return std::nullopt;
}

// Covers the same three kinds as breakRow, so a marked row never lacks its note. A kind added to
// one switch belongs in the other as well.
QString breakNote(Break kind) {
    switch (kind) {
    case Break::Gateway:
        return QStringLiteral("the gateway does not answer");
    case Break::Path:
        return QStringLiteral("the path stops after this hop");
    case Break::Host:
        return QStringLiteral("the host does not answer");
    default:
        return QString();
    }
}

} // namespace

// The order here must match the cells built in showTally, which are placed by index. The
// constructor takes the column count from this list.
const QStringList& PathWindow::columns() {
    static const QStringList captions{QStringLiteral("Hop"),      QStringLiteral("Address"),
                                      QStringLiteral("Name"),     QStringLiteral("Loss %"),
                                      QStringLiteral("Sent"),     QStringLiteral("Last ms"),
                                      QStringLiteral("Avg ms"),   QStringLiteral("Best ms"),
                                      QStringLiteral("Worst ms"), QStringLiteral("Break")};
    return captions;
}

// A caller's clock and pacing are used when given, otherwise the system clock and a timer the
// window owns. Members are initialised in the order the class declares them, so ownPacing_ must
// stay declared before pacing_, which may refer to what it holds.
PathWindow::PathWindow(RoundSource& source, QWidget* parent, Clock clock, alerts::Deadline* pacing)
    : QWidget(parent, Qt::Window), source_(source),
      now_(clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); }),
      ownPacing_(pacing ? nullptr : std::make_unique<alerts::TimerDeadline>()),
      pacing_(pacing ? *pacing : *ownPacing_) {
    setObjectName(QStringLiteral("PathWindow"));
    setWindowTitle(QStringLiteral("Path"));
    setWindowIcon(QIcon(QStringLiteral(":/tarvok/bolt.xpm")));
    // Escape closes it, as it closes the history window: Qt gives that key only to dialogs.
    auto* closing = new QAction(this);
    closing->setShortcut(QKeySequence(Qt::Key_Escape));
    // Makes the key work whichever child has the focus, the table included; the shortcut is live
    // only once the action is added to the window.
    closing->setShortcutContext(Qt::WindowShortcut);
    addAction(closing);
    connect(closing, &QAction::triggered, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(QStringLiteral("Hops"), this);
    heading_->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading_);
    breakLine_ = new QLabel(this);
    breakLine_->setObjectName(QStringLiteral("breakLine"));
    breakLine_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    breakLine_->setWordWrap(true);
    breakLine_->hide();
    layout->addWidget(breakLine_);
    table_ = new QTableWidget(0, static_cast<int>(columns().size()), this);
    table_->setObjectName(QStringLiteral("hops"));
    table_->setHorizontalHeaderLabels(columns());
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Tab moves on to the next widget and does not walk through the cells.
    table_->setTabKeyNavigation(false);
    heading_->setBuddy(table_);
    layout->addWidget(table_);
    resize(900, 420);
    // No target has been asked for yet, so this shows the "no host to trace" heading over an empty
    // table.
    showTally();
}

// The timer's and the round's callbacks both hold a bare this, so both are called off before the
// members go. The source, and a pacing passed in, must therefore outlive the window.
PathWindow::~PathWindow() {
    stop();
}

void PathWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (running_)
        return;
    running_ = true;
    if (!underway_)
        startRound();
}

void PathWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
}

// Calls off the waiting timer as well as the round under way. The sums and lastStartMs_ stay: a
// window shown again goes on counting for the same target and still keeps the spacing.
void PathWindow::stop() {
    running_ = false;
    pacing_.cancel();
    if (underway_) {
        source_.cancel();
        underway_ = false;
    }
}

// Reached from showEvent, from the timer and from roundDone; the first check keeps it to one round
// at a time and to none while hidden.
void PathWindow::startRound() {
    if (!running_ || underway_)
        return;
    const std::int64_t now = now_();
    // Too early, so the timer calls back for the rest: a round begun at 5000 and a call at 5300
    // wait 700 ms. A start time of 0 means that no round has begun yet.
    if (lastStartMs_ != 0 && now - lastStartMs_ < RoundSpacingMs) {
        pacing_.arm(std::chrono::milliseconds(lastStartMs_ + RoundSpacingMs - now), [this] { startRound(); });
        return;
    }
    const Target wanted = target ? target() : Target{};
    // Host and address both count, so the sums also start afresh when the same host is probed at
    // another address; figures of two paths never mix.
    if (!(wanted == traced_)) {
        tally_.clear();
        traced_ = wanted;
    }
    finding_ = finding ? finding() : std::nullopt;
    showTally();
    const QString to = traced_.address.isEmpty() ? traced_.host : traced_.address;
    if (to.isEmpty())
        return; // nothing watched, nothing typed: the next opening looks again
    lastStartMs_ = now;
    // Set before the source is called, because roundDone drops a round that arrives while this is
    // false.
    underway_ = true;
    source_.startRound(to, [this](const std::vector<Hop>& round) { roundDone(round); });
}

void PathWindow::roundDone(const std::vector<Hop>& round) {
    if (!underway_)
        return;
    // Must be cleared before startRound below, which returns at once while a round is under way.
    underway_ = false;
    tally_.add(round);
    // Asked again, as the finding may have changed while the round ran.
    finding_ = finding ? finding() : std::nullopt;
    showTally();
    startRound(); // now, or when a second has passed since this one began
}

void PathWindow::showTally() {
    QString heading = QStringLiteral("Hops");
    if (!traced_.host.isEmpty()) {
        heading += QStringLiteral(" to ") + traced_.host;
        // A host typed as an address would otherwise appear twice in the heading.
        if (!traced_.address.isEmpty() && traced_.address != traced_.host)
            heading += QStringLiteral(" (") + traced_.address + QLatin1Char(')');
    } else {
        heading = QStringLiteral("Hops: no host to trace");
    }
    heading_->setText(heading);
    heading_->setAccessibleName(heading);
    table_->setAccessibleName(heading);

    // Wider than the row mark: a finding of a kind that breakRow places on no hop still shows its
    // text here.
    const bool breakShown = finding_ && !finding_->text.isEmpty() && finding_->kind != Break::None;
    breakLine_->setVisible(breakShown);
    breakLine_->setText(breakShown ? finding_->text : QString());
    breakLine_->setAccessibleName(breakLine_->text());

    const std::vector<Hop>& hops = tally_.hops();
    marked_ = finding_ ? breakRow(hops, *finding_) : std::nullopt;
    // Drops the rows past the end when the path gets shorter; the remaining rows keep their items,
    // which the loop reuses.
    table_->setRowCount(static_cast<int>(hops.size()));
    for (std::size_t i = 0; i < hops.size(); ++i) {
        const Hop& hop = hops[i];
        const int row = static_cast<int>(i);
        // An empty marked_ equals no row, so finding_ is read for the note only when it holds a
        // value.
        const QStringList cells{QString::number(hop.number),
                                hop.address.isEmpty() ? QStringLiteral("*") : hop.address,
                                hop.name,
                                QString::number(PathTally::lossPercent(hop), 'f', 1) + QLatin1Char('%'),
                                QString::number(hop.sent),
                                millis(hop.lastMicros),
                                millis(PathTally::averageMicros(hop)),
                                millis(hop.bestMicros),
                                millis(hop.worstMicros),
                                marked_ == row ? breakNote(finding_->kind) : QString()};
        // The mark is a word and a bold row, never a colour of our own: it reads under any palette.
        QFont font = table_->font();
        // Set to false as well, so that a row loses its bold when the break moves or ends.
        font.setBold(marked_ == row);
        for (int column = 0; column < cells.size(); ++column) {
            QTableWidgetItem* item = table_->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(row, column, item);
            }
            item->setText(cells[column]);
            item->setFont(font);
            // With ten columns this picks 0 and 3 to 8; address, name and the break note stay
            // left-aligned.
            if (column == 0 || (column >= 3 && column + 1 < cells.size())) // the figures
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }
}

QAction* addPathWindow(Form1& form, Alerting& alerting, RoundSource& source) {
    QAction* action = addCompanionEntry(form, QStringLiteral("Path…"), QStringLiteral("pathAction"),
                                        QKeySequence(Qt::CTRL | Qt::Key_P));
    // Every copy of the handler shares this one pointer. It turns null when the closed window is
    // deleted, so the next trigger builds a new window, with empty sums, while an open one is only
    // raised.
    auto window = std::make_shared<QPointer<PathWindow>>();
    QObject::connect(
        action, &QAction::triggered, &form,
        [&form, &alerting, &source, window] {
            if (!*window) {
                // A child of the main window: it goes with it, and it never keeps the program running alone.
                *window = new PathWindow(source, &form);
                (*window)->setAttribute(Qt::WA_DeleteOnClose);
                const alerts::AlertMonitor& alerts = alerting.monitor();
                (*window)->target = [&form, &alerts] {
                    const std::optional<monitor::ProbeOutcome>& last = alerts.lastOutcome();
                    // Until a running session has an outcome, the typed host is traced without an
                    // address and the source resolves it. The first outcome then brings an
                    // address, which startRound takes as a new target.
                    if (alerts.sessionRunning() && last)
                        return PathWindow::Target{last->host, last->address};
                    return PathWindow::Target{form.typedHost(), QString()};
                };
                (*window)->finding = [&alerts] { return alerts.finding(); };
            }
            bringToFront(**window);
        });
    alerting.tray().openPath = [action] { action->trigger(); };
    return action;
}

} // namespace ui
