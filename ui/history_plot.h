// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The round trip over time, as a chart: one column of pixels sums up the probes that fall into it
// (least, mean and greatest round trip, any probe lost), so that a month of probes draws as fast
// as a minute; outages are bands of their verdict's colour across the time they lasted, time
// nobody watched is shaded, and the axes carry natural steps, the date and the zone.
#include <QTimeZone>
#include <QWidget>
#include <cstdint>
#include <limits>
#include <vector>

#include "history/figures.h"
#include "history/probe.h"
#include "history/summary.h"

namespace ui {

class HistoryPlot : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPlot(QWidget* parent = nullptr);

    // The probes to draw, sorted by time, and their runs as history::extendRuns makes them (the
    // same the figures are tallied by); the plot keeps both pointers. Call again after they
    // change, or probesAppended() when probes only came at the end and the runs were extended.
    void setProbes(const std::vector<history::Sample>* probes, const std::vector<history::Tally>* runs,
                   std::int64_t heldFromMs = std::numeric_limits<std::int64_t>::min(),
                   std::int64_t heldToMs = std::numeric_limits<std::int64_t>::max());
    void probesAppended();
    // A long range, drawn from its summary: each minute's sums in the column of its first probe,
    // its gaps shaded; where setProbes gave the probes of the time shown (with the span they
    // hold), those instead, probe by probe. Call probesAppended() as probes are added. The plot
    // keeps the pointer; none to draw probes alone.
    void setSummary(const history::Summary* summary);
    // Summarised, whether the view is short enough for its columns to want probe by probe.
    bool wantsFullResolution() const;
    bool holdsProbes() const { return probes_ != nullptr; }
    std::int64_t probesFrom() const { return probesFrom_; }
    std::int64_t probesTo() const { return probesTo_; }
    // Sums of the time shown made elsewhere (the store's roll-ups), each drawn in the column of its
    // first probe, while the probes are still being read; none to draw the probes again.
    void setSums(std::vector<history::Tally> sums);
    // The outages to draw as bands.
    void setOutages(std::vector<history::Outage> outages);
    // Where watching the host ended (its sessions' stops, sorted): unwatched from there to the
    // next probe, however soon it came.
    void setWatchingEnds(std::vector<std::int64_t> endsMs);
    // The time shown, [fromMs, toMs), and the bounds that zooming and panning stay within.
    void setView(std::int64_t fromMs, std::int64_t toMs);
    void setLimits(std::int64_t fromMs, std::int64_t toMs);
    // As the user would zoom: within the limits, and viewChanged() tells.
    void zoomTo(std::int64_t fromMs, std::int64_t toMs);
    // While the window reads a range the plot says so over what it still shows.
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    // Where the axis labels are read; tests give a zone of their own.
    void setTimeZone(const QTimeZone& zone);
    std::int64_t viewFrom() const { return from_; }
    std::int64_t viewTo() const { return to_; }

    // One pixel column: the tally of the probes that began in it.
    const std::vector<history::Tally>& columns() const;
    // The spans of the view nobody watched: between probes further apart than history's gap, and
    // before the first probe.
    std::vector<std::pair<std::int64_t, std::int64_t>> unwatched() const;
    // The round trip the y axis reaches to, and the step of its labels, µs.
    std::int64_t axisTop() const;
    std::int64_t axisStep() const;
    // The x axis's ticks: the time of each and its label.
    struct Tick {
        std::int64_t ms;
        QString label;
    };
    std::vector<Tick> timeTicks() const;
    QRect plotArea() const;

    QSize sizeHint() const override { return {640, 220}; }

signals:
    // The user zoomed or panned.
    void viewChanged(std::int64_t fromMs, std::int64_t toMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void findGaps(std::size_t fromProbe);
    // Whether the columns come from the probes rather than a summary.
    bool drawsProbes() const;
    void zoom(double factor, double anchorShare);
    void pan(std::int64_t byMs);
    void moveView(std::int64_t fromMs, std::int64_t toMs);
    int leftMargin() const;
    double xOf(std::int64_t ms) const;

    const std::vector<history::Sample>* probes_ = nullptr;
    const std::vector<history::Tally>* runs_ = nullptr;
    std::int64_t probesFrom_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t probesTo_ = std::numeric_limits<std::int64_t>::max();
    const history::Summary* summary_ = nullptr;
    std::vector<history::Outage> outages_;
    std::vector<history::Tally> sums_;
    // Gaps between consecutive probes longer than history's watched gap, oldest first, and the
    // number of probes they were looked for in.
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps_;
    std::vector<std::int64_t> watchingEnds_;
    std::size_t gapsFound_ = 0;
    QTimeZone zone_ = QTimeZone::systemTimeZone();
    bool loading_ = false;
    std::int64_t from_ = 0, to_ = 1;
    std::int64_t limitFrom_ = 0, limitTo_ = 1;
    // The columns are summed up again only when what they depend on changes.
    mutable std::vector<history::Tally> columns_;
    mutable bool columnsValid_ = false;
    mutable int columnsWidth_ = 0;
    // Of a summary's columns: the view's start they were summed for, and the minutes summed.
    mutable std::int64_t columnsFrom_ = 0;
    mutable std::size_t columnsMinutes_ = 0;
    std::int64_t paintedTop_ = 0; // axisTop() when last painted
    int dragX_ = -1;
    std::int64_t dragFrom_ = 0;
};

} // namespace ui
