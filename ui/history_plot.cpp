// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_plot.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

namespace ui {

using history::Sample;
using history::Tally;
using monitor::Verdict;

namespace {

constexpr std::int64_t ShortestViewMs = 10 * 1000;
constexpr std::int64_t Second = 1000, Minute = 60 * Second, Hour = 60 * Minute, Day = 24 * Hour;
// The plot's own colours, whatever the palette: its background is always white, so its labels
// are always dark.
const QColor Background(0xFF, 0xFF, 0xFF);
const QColor LabelColour(0x20, 0x20, 0x20);
const QColor GridColour(0xE4, 0xE4, 0xE4);
const QColor FrameColour(0x80, 0x80, 0x80);
const QColor OfflineColour(0xFF, 0x00, 0x00); // the main window's OFFLINE red
const QColor NoDnsColour(0x00, 0x00, 0xC0);   // and its NO DNS dark blue
const QColor RoundTripColour(0x00, 0x80, 0x00);
const QColor UnwatchedColour(0x90, 0x90, 0x90);

// The colour at 70/255 over the plot's white, opaque: blending a month of bands costs more than
// the rest of the plot together.
QColor tint(QColor colour) {
    const auto over = [](int c) { return (c * 70 + Background.red() * (255 - 70)) / 255; };
    return QColor(over(colour.red()), over(colour.green()), over(colour.blue()));
}

// Steps of the time axis, natural to read: seconds, minutes and hours that divide their next
// unit, then days.
constexpr std::array<std::int64_t, 20> TimeSteps{
    Second,     2 * Second, 5 * Second,  10 * Second, 15 * Second, 30 * Second, Minute,
    2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute, Hour,        2 * Hour,
    3 * Hour,   6 * Hour,   12 * Hour,   Day,         2 * Day,     7 * Day};

// 1, 2 or 5 times a power of ten, at least value.
double niceCeil(double value) {
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= value * (1 - 1e-9))
            return m * power;
    return 10 * power;
}

QString millisText(double us, double stepUs) {
    const int decimals = stepUs >= 1000 ? 0 : stepUs >= 100 ? 1 : stepUs >= 10 ? 2 : 3;
    return QString::number(us / 1000.0, 'f', decimals) + QStringLiteral(" ms");
}

} // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Round trip over time"));
    setAccessibleDescription(QStringLiteral("Mouse wheel or + and - zoom; dragging or the arrow keys pan"));
    setMinimumSize(360, 160);
    // Time runs from left to right in every language, as on a clock's timeline: -reverse mirrors
    // the window around the plot, not the plot.
    setLayoutDirection(Qt::LeftToRight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Background);
    p.setColor(QPalette::WindowText, LabelColour);
    p.setColor(QPalette::Text, LabelColour);
    setPalette(p);
}

void HistoryPlot::setProbes(const std::vector<Sample>* probes, const std::vector<Tally>* runs,
                            std::int64_t heldFromMs, std::int64_t heldToMs) {
    probes_ = probes;
    runs_ = runs;
    probesFrom_ = heldFromMs;
    probesTo_ = heldToMs;
    gaps_.clear();
    gapsFound_ = 0;
    findGaps(0);
    columnsValid_ = false;
    update();
}

void HistoryPlot::setSummary(const history::Summary* summary) {
    summary_ = summary;
    columnsValid_ = false;
    update();
}

bool HistoryPlot::wantsFullResolution() const {
    return summary_ && to_ - from_ < static_cast<std::int64_t>(std::max(1, plotArea().width())) * 60'000;
}

void HistoryPlot::probesAppended() {
    findGaps(gapsFound_);
    if (!summary_ || !columnsValid_ || drawsProbes()) {
        columnsValid_ = false;
        update();
        return;
    }
    // A summary followed: the minute that grew and any after it change the last columns alone.
    const std::vector<history::MinuteSums>& minutes = summary_->minutes();
    const std::size_t width = columns_.size();
    const double perPixel = static_cast<double>(to_ - from_) / static_cast<double>(width);
    const auto columnOf = [&](std::int64_t timeMs) {
        return std::min<std::size_t>(static_cast<std::size_t>(std::max<double>(
                                         0, static_cast<double>(timeMs - columnsFrom_) / perPixel)),
                                     width - 1);
    };
    std::size_t m = std::min(columnsMinutes_, minutes.size());
    if (m > 0)
        --m;
    if (m >= minutes.size() || minutes[m].firstMs < columnsFrom_) {
        columnsMinutes_ = minutes.size();
        return; // nothing in the view changed
    }
    const std::size_t first = columnOf(minutes[m].firstMs);
    while (m > 0 && minutes[m - 1].firstMs >= columnsFrom_ && columnOf(minutes[m - 1].firstMs) == first)
        --m;
    std::fill(columns_.begin() + static_cast<std::ptrdiff_t>(first), columns_.end(), Tally{});
    for (; m < minutes.size() && minutes[m].firstMs < to_; ++m)
        history::addSums(columns_[columnOf(minutes[m].firstMs)], minutes[m].tally());
    columnsMinutes_ = minutes.size();
    const QRect area = plotArea();
    if (axisTop() != paintedTop_) {
        update(); // the y axis changes
        return;
    }
    const int x = area.left() + static_cast<int>(first) - 1;
    update(QRect(x, area.top(), area.right() + 1 - x, area.height()));
}

bool HistoryPlot::drawsProbes() const {
    return probes_ && (!summary_ || (probesFrom_ <= from_ && probesTo_ >= to_));
}

void HistoryPlot::findGaps(std::size_t from) {
    if (!probes_ || summary_)
        return; // a summary has its gaps
    const std::vector<Sample>& probes = *probes_;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < probes.size();) {
        // A run whose time was watched throughout holds no gap, nor does the step into it.
        const bool runStart = i % history::RunLength == 0;
        if (runs_ && runStart && i / history::RunLength < runs_->size()) {
            const Tally& run = (*runs_)[i / history::RunLength];
            if (run.watchedMs == run.lastMs - run.firstMs &&
                history::watched(run.firstMs - probes[i - 1].timeMs)) {
                i += history::RunLength;
                continue;
            }
        }
        if (!history::watched(probes[i].timeMs - probes[i - 1].timeMs))
            gaps_.emplace_back(probes[i - 1].timeMs, probes[i].timeMs);
        ++i;
    }
    gapsFound_ = probes.size();
}

void HistoryPlot::setSums(std::vector<Tally> sums) {
    sums_ = std::move(sums);
    columnsValid_ = false;
    update();
}

void HistoryPlot::setOutages(std::vector<history::Outage> outages) {
    if (outages == outages_)
        return;
    outages_ = std::move(outages);
    update();
}

void HistoryPlot::setView(std::int64_t fromMs, std::int64_t toMs) {
    toMs = std::max(toMs, fromMs + 1);
    // A summary followed moves by less than a column at a time: its columns stay as they are,
    // until the view has moved a whole column on, and only what changed is drawn again.
    if (summary_ && columnsValid_ && !drawsProbes() && toMs - fromMs == to_ - from_ &&
        fromMs >= columnsFrom_ &&
        static_cast<double>(fromMs - columnsFrom_) <
            static_cast<double>(to_ - from_) /
                static_cast<double>(std::max<std::size_t>(1, columns_.size()))) {
        from_ = fromMs;
        to_ = toMs;
        return;
    }
    from_ = fromMs;
    to_ = toMs;
    columnsValid_ = false;
    update();
}

void HistoryPlot::setLimits(std::int64_t fromMs, std::int64_t toMs) {
    limitFrom_ = fromMs;
    limitTo_ = std::max(toMs, fromMs + 1);
}

void HistoryPlot::zoomTo(std::int64_t fromMs, std::int64_t toMs) {
    moveView(fromMs, toMs);
}

void HistoryPlot::setLoading(bool loading) {
    loading_ = loading;
    update();
}

void HistoryPlot::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    update();
}

int HistoryPlot::leftMargin() const {
    return QFontMetrics(font()).horizontalAdvance(QStringLiteral("0000.0 ms")) + 10;
}

QRect HistoryPlot::plotArea() const {
    const int line = QFontMetrics(font()).height();
    // Above: the legend; below: a line of times and one of dates.
    return rect().adjusted(leftMargin(), line + 10, -12, -(2 * line + 8));
}

double HistoryPlot::xOf(std::int64_t ms) const {
    const QRect area = plotArea();
    return area.left() + static_cast<double>(ms - from_) / static_cast<double>(to_ - from_) * area.width();
}

const std::vector<Tally>& HistoryPlot::columns() const {
    const int width = std::max(1, plotArea().width());
    if (columnsValid_ && columnsWidth_ == width)
        return columns_;
    columns_.assign(static_cast<std::size_t>(width), Tally{});
    columnsWidth_ = width;
    columnsValid_ = true;
    columnsFrom_ = from_;
    columnsMinutes_ = summary_ ? summary_->minutes().size() : 0;
    const double perPixel = static_cast<double>(to_ - from_) / width;
    const auto columnOf = [&](std::int64_t timeMs) {
        return std::min<std::size_t>(static_cast<std::size_t>(static_cast<double>(timeMs - from_) / perPixel),
                                     columns_.size() - 1);
    };
    if (!sums_.empty()) {
        for (const Tally& sum : sums_)
            if (sum.probes > 0 && sum.firstMs >= from_ && sum.firstMs < to_)
                history::addSums(columns_[columnOf(sum.firstMs)], sum);
        return columns_;
    }
    // A summary's minutes, unless the probes of the time shown are there.
    if (summary_ && !drawsProbes()) {
        const std::vector<history::MinuteSums>& minutes = summary_->minutes();
        auto m = std::lower_bound(minutes.begin(), minutes.end(), from_,
                                  [](const history::MinuteSums& m, std::int64_t t) { return m.firstMs < t; });
        for (; m != minutes.end() && m->firstMs < to_; ++m)
            history::addSums(columns_[columnOf(m->firstMs)], m->tally());
        return columns_;
    }
    if (!probes_)
        return columns_;
    const std::vector<Sample>& probes = *probes_;
    const auto first = std::lower_bound(probes.begin(), probes.end(), from_,
                                        [](const Sample& p, std::int64_t t) { return p.timeMs < t; });
    for (auto i = static_cast<std::size_t>(first - probes.begin()); i < probes.size();) {
        const Sample& probe = probes[i];
        if (probe.timeMs >= to_)
            break;
        const std::size_t column = columnOf(probe.timeMs);
        // A whole run at once where it lies within one column.
        if (runs_ && i % history::RunLength == 0 && i / history::RunLength < runs_->size()) {
            const Tally& run = (*runs_)[i / history::RunLength];
            if (run.lastMs < to_ && columnOf(run.lastMs) == column) {
                history::join(columns_[column], run);
                i += history::RunLength;
                continue;
            }
        }
        history::add(columns_[column], probe);
        ++i;
    }
    return columns_;
}

std::vector<std::pair<std::int64_t, std::int64_t>> HistoryPlot::unwatched() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    if (!sums_.empty())
        return spans; // the probes held are not yet those of the time shown
    const bool none = summary_ ? summary_->empty() : !probes_ || probes_->empty();
    const std::int64_t first = none ? 0 : summary_ ? summary_->firstMs() : probes_->front().timeMs;
    if (none || first >= to_) {
        spans.emplace_back(from_, to_);
        return spans;
    }
    if (first > from_)
        spans.emplace_back(from_, first);
    const auto& gaps = summary_ ? summary_->gaps() : gaps_;
    const auto firstGap = std::lower_bound(gaps.begin(), gaps.end(), from_,
                                           [](const auto& gap, std::int64_t t) { return gap.second <= t; });
    for (auto gap = firstGap; gap != gaps.end() && gap->first < to_; ++gap)
        spans.emplace_back(std::max(gap->first, from_), std::min(gap->second, to_));
    // After the last probe, once it is longer ago than a probe cycle takes.
    const std::int64_t last = summary_ ? summary_->last().timeMs : probes_->back().timeMs;
    if (last < to_ && !history::watched(to_ - last))
        spans.emplace_back(std::max(last, from_), to_);
    return spans;
}

std::int64_t HistoryPlot::axisStep() const {
    std::int64_t greatest = 0;
    for (const Tally& c : columns())
        if (c.replies)
            greatest = std::max<std::int64_t>(greatest, c.maxRtt);
    // A tenth of room above the greatest round trip, and 10 µs at least, so that a LAN's 50 µs
    // fill most of the plot rather than its bottom pixel; about five steps of 1, 2 or 5.
    return static_cast<std::int64_t>(niceCeil(std::max(10.0, static_cast<double>(greatest) * 1.1) / 5));
}

std::int64_t HistoryPlot::axisTop() const {
    std::int64_t greatest = 0;
    for (const Tally& c : columns())
        if (c.replies)
            greatest = std::max<std::int64_t>(greatest, c.maxRtt);
    const std::int64_t step = axisStep();
    const auto wanted = static_cast<std::int64_t>(std::max(10.0, static_cast<double>(greatest) * 1.1));
    return (wanted + step - 1) / step * step;
}

std::vector<HistoryPlot::Tick> HistoryPlot::timeTicks() const {
    const int width = std::max(1, plotArea().width());
    const QFontMetrics metrics(font());
    // Labels at least twice their own width apart.
    const int room = metrics.horizontalAdvance(QStringLiteral("00:00:00")) * 2;
    const double span = static_cast<double>(to_ - from_);
    std::int64_t step = TimeSteps.back();
    for (const std::int64_t s : TimeSteps)
        if (span / static_cast<double>(s) * room <= width) {
            step = s;
            break;
        }
    // Steps fall on the local clock's round times: midnight, the hour, the minute.
    const std::int64_t offset =
        static_cast<std::int64_t>(zone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(from_, zone_))) * 1000;
    const std::int64_t alignBy = step == 7 * Day ? Day : step;
    std::int64_t t = (from_ + offset) / alignBy * alignBy - offset;
    if (t < from_)
        t += alignBy;
    const QString format = step >= Day     ? QStringLiteral("MMM d")
                           : step < Minute ? QStringLiteral("HH:mm:ss")
                                           : QStringLiteral("HH:mm");
    std::vector<Tick> ticks;
    for (; t < to_; t += step)
        ticks.push_back(Tick{t, QDateTime::fromMSecsSinceEpoch(t, zone_).toString(format)});
    return ticks;
}

void HistoryPlot::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = plotArea();
    const QFontMetrics metrics(font());
    const std::vector<Tally>& cols = columns();
    const double top = static_cast<double>(paintedTop_ = axisTop());
    // Only the last columns of a summary followed: the labels stay as they are.
    const QRect dirty = event->rect();
    const bool labels = !area.contains(dirty);
    const auto yOf = [&](double rtt) { return area.bottom() - rtt / top * (area.height() - 1); };
    const int markHeight = std::max(4, area.height() / 14);

    // Outages first, under the grid and the round trip: a band across the time each lasted, in the
    // colour of what its probes were. The colour of each pixel column is found first and each
    // stretch of one colour filled at once, so that a month of outages takes a few rectangles.
    enum : std::uint8_t { NoBand, OfflineBand, NoDnsBand };
    std::vector<std::uint8_t> band(static_cast<std::size_t>(std::max(0, area.width())) + 2, NoBand);
    for (const history::Outage& outage : outages_) {
        if (outage.startMs >= to_ || outage.endMs < from_)
            continue;
        const double x0 = std::max<double>(xOf(outage.startMs), area.left());
        const double x1 = std::min<double>(std::max(xOf(outage.endMs), x0 + 2), area.right() + 1);
        // A mixed outage changes colour where its probes do; empty columns keep the last colour.
        std::uint8_t colour = outage.parts.front().verdict == Verdict::NoDns ? NoDnsBand : OfflineBand;
        const int first = static_cast<int>(x0), end = static_cast<int>(std::ceil(x1));
        for (int x = first; x < end; ++x) {
            const auto column =
                static_cast<std::size_t>(std::clamp(x - area.left(), 0, int(cols.size()) - 1));
            if (cols[column].offline > 0 || cols[column].noDns > 0)
                colour = cols[column].noDns > cols[column].offline ? NoDnsBand : OfflineBand;
            band[static_cast<std::size_t>(std::clamp(x - area.left(), 0, int(band.size()) - 1))] = colour;
        }
    }
    for (std::size_t x = 0; x < band.size();) {
        std::size_t next = x + 1;
        while (next < band.size() && band[next] == band[x])
            ++next;
        if (band[x] != NoBand) {
            const QColor colour = band[x] == NoDnsBand ? NoDnsColour : OfflineColour;
            const int left = area.left() + static_cast<int>(x), width = static_cast<int>(next - x);
            painter.fillRect(QRect(left, area.top(), width, area.height()), tint(colour));
            painter.fillRect(QRect(left, area.top(), width, markHeight), colour);
        }
        x = next;
    }

    // Unwatched time, hatched.
    for (const auto& [from, to] : unwatched()) {
        const QRectF span(QPointF(xOf(from), area.top()),
                          QPointF(std::max(xOf(to), xOf(from) + 1), area.bottom()));
        painter.fillRect(span, QColor(0xF0, 0xF0, 0xF0));
        painter.fillRect(span, QBrush(UnwatchedColour, Qt::BDiagPattern));
    }

    // Grid and the y axis: 1, 2 or 5 times a power of ten, about five of them.
    const auto stepUs = static_cast<double>(axisStep());
    painter.setPen(GridColour);
    for (double v = stepUs; v < top * 1.0001; v += stepUs)
        painter.drawLine(QPointF(area.left(), yOf(v)), QPointF(area.right(), yOf(v)));
    const std::vector<Tick> ticks = timeTicks();
    for (const Tick& tick : ticks)
        painter.drawLine(QPointF(xOf(tick.ms), area.top()), QPointF(xOf(tick.ms), area.bottom()));

    // From sums alone, without the outages: each column that held a probe not ONLINE is marked.
    if (!sums_.empty())
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (cols[i].offline > 0 || cols[i].noDns > 0)
                painter.fillRect(QRectF(area.left() + static_cast<double>(i), area.top(), 1, markHeight),
                                 cols[i].noDns > cols[i].offline ? NoDnsColour : OfflineColour);

    // The round trip: least to greatest in each column, the means joined while watched.
    painter.setPen(RoundTripColour);
    const Tally* previous = nullptr;
    double previousX = 0;
    for (auto i = static_cast<std::size_t>(std::clamp(dirty.left() - area.left() - 2, 0, int(cols.size())));
         i < cols.size() && static_cast<int>(i) <= dirty.right() - area.left() + 1; ++i) {
        const Tally& c = cols[i];
        if (!c.replies)
            continue;
        const double x = area.left() + static_cast<double>(i) + 0.5;
        const double mean = static_cast<double>(c.sum) / static_cast<double>(c.replies);
        painter.drawLine(QPointF(x, yOf(c.minRtt)), QPointF(x, std::min(yOf(c.maxRtt), yOf(c.minRtt) - 1)));
        if (previous && history::watched(c.firstMs - previous->lastMs))
            painter.drawLine(QPointF(previousX, yOf(static_cast<double>(previous->sum) / previous->replies)),
                             QPointF(x, yOf(mean)));
        previous = &c;
        previousX = x;
    }

    // Axes, labels and the legend in the plot's own colours.
    painter.setPen(FrameColour);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    if (!labels)
        return;
    painter.setPen(LabelColour);
    for (double v = 0; v < top * 1.0001; v += stepUs) {
        const int y = static_cast<int>(yOf(v));
        painter.drawText(QRect(0, y - metrics.height() / 2, area.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextForceLeftToRight,
                         millisText(v, stepUs));
    }
    QString lastDate;
    for (const Tick& tick : ticks) {
        const int x = static_cast<int>(xOf(tick.ms));
        const int w = metrics.horizontalAdvance(tick.label) + 4;
        painter.drawText(QRect(x - w / 2, area.bottom() + 3, w, metrics.height()),
                         Qt::AlignHCenter | Qt::TextForceLeftToRight, tick.label);
        const QString date =
            QDateTime::fromMSecsSinceEpoch(tick.ms, zone_).toString(QStringLiteral("ddd yyyy-MM-dd"));
        if (date != lastDate && !tick.label.contains(QLatin1Char(' '))) {
            const int dw = metrics.horizontalAdvance(date) + 4;
            painter.drawText(QRect(x - dw / 2, area.bottom() + 3 + metrics.height(), dw, metrics.height()),
                             Qt::AlignHCenter | Qt::TextForceLeftToRight, date);
            lastDate = date;
        }
    }
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to_, zone_);
    const int offset = end.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1 (UTC%2%3:%4)")
                             .arg(zone_.displayName(end, QTimeZone::ShortName))
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    if (loading_) {
        const QString text = QStringLiteral("Loading…");
        const QRect box(area.center() - QPoint(metrics.horizontalAdvance(text) / 2 + 8, metrics.height()),
                        QSize(metrics.horizontalAdvance(text) + 16, metrics.height() * 2));
        painter.fillRect(box, QColor(0xFF, 0xFF, 0xFF, 0xE0));
        painter.setPen(LabelColour);
        painter.drawText(box, Qt::AlignCenter | Qt::TextForceLeftToRight, text);
    }
    int x = area.left();
    const int y = 4, box = metrics.height() - 4;
    const auto legend = [&](const QString& text, auto drawSwatch) {
        drawSwatch(QRect(x, y + 2, box * 2, box));
        x += box * 2 + 4;
        painter.setPen(LabelColour);
        painter.drawText(QRect(x, y, metrics.horizontalAdvance(text) + 2, metrics.height()),
                         Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextForceLeftToRight, text);
        x += metrics.horizontalAdvance(text) + 14;
    };
    legend(
        QStringLiteral("Round trip"),
        [&](QRect r) {
            painter.setPen(RoundTripColour);
            painter.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
        });
    legend(
        QStringLiteral("OFFLINE"), [&](QRect r) { painter.fillRect(r, OfflineColour); });
    legend(QStringLiteral("NO DNS"), [&](QRect r) { painter.fillRect(r, NoDnsColour); });
    legend(QStringLiteral("Not watched"), [&](QRect r) {
        painter.fillRect(r, QColor(0xF0, 0xF0, 0xF0));
        painter.fillRect(r, QBrush(UnwatchedColour, Qt::BDiagPattern));
    });
    // At the right end under -reverse too: the legend is part of the chart, which runs left to right.
    painter.drawText(QRect(x, y, area.right() - x, metrics.height()),
                     Qt::AlignRight | Qt::AlignAbsolute | Qt::TextForceLeftToRight,
                     QStringLiteral("Times in ") + zone);
}

void HistoryPlot::moveView(std::int64_t fromMs, std::int64_t toMs) {
    const std::int64_t span = std::clamp(toMs - fromMs, ShortestViewMs, limitTo_ - limitFrom_);
    fromMs = std::clamp(fromMs, limitFrom_, limitTo_ - span);
    setView(fromMs, fromMs + span);
    emit viewChanged(from_, to_);
}

void HistoryPlot::zoom(double factor, double anchorShare) {
    const double span = static_cast<double>(to_ - from_);
    const auto anchor = from_ + static_cast<std::int64_t>(span * anchorShare);
    const auto newSpan = static_cast<std::int64_t>(span * factor);
    const auto newFrom = anchor - static_cast<std::int64_t>(static_cast<double>(newSpan) * anchorShare);
    moveView(newFrom, newFrom + newSpan);
}

void HistoryPlot::pan(std::int64_t byMs) {
    moveView(from_ + byMs, to_ + byMs);
}

void HistoryPlot::wheelEvent(QWheelEvent* event) {
    const QRect area = plotArea();
    const double share =
        std::clamp((event->position().x() - area.left()) / std::max(1, area.width()), 0.0, 1.0);
    // One notch (120 eighths of a degree, QWheelEvent::angleDelta) zooms by a fifth.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0)
        zoom(std::pow(0.8, notches), share);
    event->accept();
}

void HistoryPlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragX_ = static_cast<int>(event->position().x());
        dragFrom_ = from_;
    }
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event) {
    if (dragX_ < 0)
        return;
    const double perPixel = static_cast<double>(to_ - from_) / std::max(1, plotArea().width());
    const auto by = static_cast<std::int64_t>((dragX_ - event->position().x()) * perPixel);
    const std::int64_t span = to_ - from_;
    moveView(dragFrom_ + by, dragFrom_ + by + span);
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent*) {
    dragX_ = -1;
}

void HistoryPlot::keyPressEvent(QKeyEvent* event) {
    const std::int64_t step = (to_ - from_) / 10;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(0.8, 0.5);
        break;
    case Qt::Key_Minus:
        zoom(1.25, 0.5);
        break;
    case Qt::Key_Left:
        pan(-step);
        break;
    case Qt::Key_Right:
        pan(step);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ui
