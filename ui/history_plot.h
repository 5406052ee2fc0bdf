#pragma once
// The round trip over time: one column of pixels sums up the probes that fall into it (least and
// greatest round trip, any probe lost), so that a month of probes draws as fast as a minute.
#include <QWidget>
#include <cstdint>
#include <vector>

#include "history/figures.h"
#include "history/probe.h"

namespace ui {

class HistoryPlot : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPlot(QWidget* parent = nullptr);

    // One pixel column: the probes that began in it.
    struct Column {
        int probes = 0;
        std::int64_t minRtt = 0, maxRtt = 0; // µs, over the replies
        int replies = 0;
        bool offline = false;
        bool noDns = false;
    };
    // A run of probes summed up once, so that a column spanning many of them takes each run whole;
    // the runs are those the figures are tallied by.
    static constexpr std::size_t BlockSize = history::RunLength;
    struct Block {
        std::int64_t firstMs = 0, lastMs = 0;
        Column sum;
    };
    // The runs of probes, summed up; away from the window's thread for a long history.
    static std::vector<Block> blocksOf(const std::vector<history::Sample>& probes);

    // The probes to draw, sorted by time, with their runs when the maker has them at hand; the
    // plot keeps the pointer. Call again after they change, or probesAppended() when probes only
    // came at the end.
    void setProbes(const std::vector<history::Sample>* probes, std::vector<Block> blocks = {});
    void probesAppended();
    // The time shown, [fromMs, toMs), and the bounds that zooming and panning stay within.
    void setView(std::int64_t fromMs, std::int64_t toMs);
    void setLimits(std::int64_t fromMs, std::int64_t toMs);
    std::int64_t viewFrom() const { return from_; }
    std::int64_t viewTo() const { return to_; }
    const std::vector<Column>& columns() const;

    QSize sizeHint() const override { return {640, 200}; }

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
    static void sumUpBlocks(const std::vector<history::Sample>& probes, std::vector<Block>& blocks);
    QRect plotArea() const;
    void zoom(double factor, double anchorShare);
    void pan(std::int64_t byMs);
    void moveView(std::int64_t fromMs, std::int64_t toMs);

    const std::vector<history::Sample>* probes_ = nullptr;
    std::int64_t from_ = 0, to_ = 1;
    std::int64_t limitFrom_ = 0, limitTo_ = 1;
    // The columns are summed up again only when what they depend on changes.
    mutable std::vector<Column> columns_;
    mutable bool columnsValid_ = false;
    mutable int columnsWidth_ = 0;
    mutable std::vector<Block> blocks_; // of the probes from the first, BlockSize each
    int dragX_ = -1;
    std::int64_t dragFrom_ = 0;
};

} // namespace ui
