#include "ui/history_plot.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace ui {

using history::Sample;
using monitor::Verdict;

namespace {

constexpr std::int64_t ShortestViewMs = 10 * 1000;
const QColor OfflineColour(0xFF, 0x00, 0x00); // the main window's OFFLINE red
const QColor NoDnsColour(0x00, 0x00, 0xC0);   // and its NO DNS dark blue
const QColor RoundTripColour(0x00, 0x80, 0x00);

} // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Round trip over time"));
    setAccessibleDescription(QStringLiteral("Mouse wheel or + and - zoom; dragging or the arrow keys pan"));
    setMinimumSize(320, 140);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void HistoryPlot::setProbes(const std::vector<Sample>* probes, std::vector<Block> blocks) {
    probes_ = probes;
    blocks_ = std::move(blocks);
    columnsValid_ = false;
    update();
}

void HistoryPlot::probesAppended() {
    columnsValid_ = false;
    update();
}

namespace {

void add(HistoryPlot::Column& c, const Sample& probe) {
    ++c.probes;
    c.offline = c.offline || probe.verdict == Verdict::Offline;
    c.noDns = c.noDns || probe.verdict == Verdict::NoDns;
    if (probe.hasReply()) {
        c.minRtt = c.replies ? std::min<std::int64_t>(c.minRtt, probe.rttMicros) : probe.rttMicros;
        c.maxRtt = c.replies ? std::max<std::int64_t>(c.maxRtt, probe.rttMicros) : probe.rttMicros;
        ++c.replies;
    }
}

void add(HistoryPlot::Column& c, const HistoryPlot::Column& block) {
    if (block.replies) {
        c.minRtt = c.replies ? std::min(c.minRtt, block.minRtt) : block.minRtt;
        c.maxRtt = c.replies ? std::max(c.maxRtt, block.maxRtt) : block.maxRtt;
    }
    c.probes += block.probes;
    c.replies += block.replies;
    c.offline = c.offline || block.offline;
    c.noDns = c.noDns || block.noDns;
}

} // namespace

void HistoryPlot::sumUpBlocks(const std::vector<Sample>& probes, std::vector<Block>& blocks) {
    for (std::size_t start = blocks.size() * BlockSize; start + BlockSize <= probes.size();
         start += BlockSize) {
        Block block{probes[start].timeMs, probes[start + BlockSize - 1].timeMs, {}};
        for (std::size_t i = start; i < start + BlockSize; ++i)
            add(block.sum, probes[i]);
        blocks.push_back(block);
    }
}

std::vector<HistoryPlot::Block> HistoryPlot::blocksOf(const std::vector<Sample>& probes) {
    std::vector<Block> blocks;
    sumUpBlocks(probes, blocks);
    return blocks;
}

void HistoryPlot::setView(std::int64_t fromMs, std::int64_t toMs) {
    from_ = fromMs;
    to_ = std::max(toMs, fromMs + 1);
    columnsValid_ = false;
    update();
}

void HistoryPlot::setLimits(std::int64_t fromMs, std::int64_t toMs) {
    limitFrom_ = fromMs;
    limitTo_ = std::max(toMs, fromMs + 1);
}

QRect HistoryPlot::plotArea() const {
    return rect().adjusted(56, 8, -8, -22);
}

const std::vector<HistoryPlot::Column>& HistoryPlot::columns() const {
    const int width = std::max(1, plotArea().width());
    if (columnsValid_ && columnsWidth_ == width)
        return columns_;
    columns_.assign(static_cast<std::size_t>(width), Column{});
    columnsWidth_ = width;
    columnsValid_ = true;
    if (!probes_)
        return columns_;
    sumUpBlocks(*probes_, blocks_); // the runs completed since
    const auto first = std::lower_bound(probes_->begin(), probes_->end(), from_,
                                        [](const Sample& p, std::int64_t t) { return p.timeMs < t; });
    const double perPixel = static_cast<double>(to_ - from_) / width;
    const auto columnOf = [&](std::int64_t timeMs) {
        return std::min<std::size_t>(static_cast<std::size_t>(static_cast<double>(timeMs - from_) / perPixel),
                                     columns_.size() - 1);
    };
    for (auto i = static_cast<std::size_t>(first - probes_->begin()); i < probes_->size();) {
        const Sample& probe = (*probes_)[i];
        if (probe.timeMs >= to_)
            break;
        const std::size_t column = columnOf(probe.timeMs);
        // A whole run at once where it lies within one column.
        if (i % BlockSize == 0 && i / BlockSize < blocks_.size()) {
            const Block& block = blocks_[i / BlockSize];
            if (block.lastMs < to_ && columnOf(block.lastMs) == column) {
                add(columns_[column], block.sum);
                i += BlockSize;
                continue;
            }
        }
        add(columns_[column], probe);
        ++i;
    }
    return columns_;
}

void HistoryPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = plotArea();
    const std::vector<Column>& cols = columns();
    std::int64_t top = 1000; // µs: the scale reaches at least 1 ms
    for (const Column& c : cols)
        if (c.replies)
            top = std::max(top, c.maxRtt);

    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics(font());
    painter.drawText(QRect(0, area.top(), area.left() - 4, metrics.height()), Qt::AlignRight,
                     QStringLiteral("%1 ms").arg(QString::number(static_cast<double>(top) / 1000.0, 'f', 1)));
    painter.drawText(QRect(0, area.bottom() - metrics.height(), area.left() - 4, metrics.height()),
                     Qt::AlignRight, QStringLiteral("0 ms"));
    const QString format =
        to_ - from_ > 2LL * 24 * 3600 * 1000 ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss");
    painter.drawText(QRect(area.left(), area.bottom() + 4, area.width(), metrics.height()), Qt::AlignLeft,
                     QDateTime::fromMSecsSinceEpoch(from_).toString(format));
    painter.drawText(QRect(area.left(), area.bottom() + 4, area.width(), metrics.height()), Qt::AlignRight,
                     QDateTime::fromMSecsSinceEpoch(to_).toString(format));

    const auto yOf = [&](std::int64_t rtt) {
        return area.bottom() -
               static_cast<int>(static_cast<double>(rtt) / static_cast<double>(top) * (area.height() - 1));
    };
    const int markHeight = std::max(4, area.height() / 12);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        const int x = area.left() + static_cast<int>(i);
        if (c.replies) {
            painter.setPen(RoundTripColour);
            painter.drawLine(x, yOf(c.minRtt), x, std::min(yOf(c.maxRtt), yOf(c.minRtt) - 1));
        }
        if (c.offline || c.noDns) {
            painter.setPen(c.offline ? OfflineColour : NoDnsColour);
            painter.drawLine(x, area.top() + 1, x, area.top() + markHeight);
        }
    }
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
