#pragma once
// What a range of the history says: its outages and its figures. Pure arithmetic over probes
// sorted by time, so that the window, the export and the tests agree on every number.
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "history/probe.h"

namespace history {

// Consecutive probes that were not ONLINE.
struct Outage {
    std::int64_t startMs = 0;
    std::optional<std::int64_t> endMs; // the first ONLINE probe after it; nothing while ongoing
    std::int64_t durationMs = 0;       // to the end, or to the range's end while ongoing
    QString what;                      // the status text of its first probe, or "NO DNS"
};

// Round trips as ping sums them up, in milliseconds.
struct RoundTrips {
    double minMs = 0;
    double avgMs = 0;
    double maxMs = 0;
    double mdevMs = 0;
};

struct Figures {
    std::int64_t sent = 0;
    std::int64_t lost = 0;         // probes that were not ONLINE
    double lossShare = 0;          // lost / sent; 0 without probes
    std::optional<double> uptime;  // share of the watched time spent ONLINE; nothing without probes
    std::optional<RoundTrips> rtt; // nothing without a reply
    std::optional<Outage> longest;
};

// Gaps between probes longer than this were not watched (a stopped session, the program closed):
// they count neither as up nor as down. The longest interval is 60 s and a cycle can wait about
// 6 s for its lookup and echo.
inline constexpr std::int64_t WatchedGapMs = 90 * 1000;

// Finds the outages of probes handed to it in time order, oldest first.
class OutageFinder {
public:
    void add(const Sample& probe);
    // Probes all ONLINE, the first at firstMs: an outage in progress ends there.
    void addAllUp(std::int64_t firstMs);
    // One still going at the last probe lasts until endMs.
    std::vector<Outage> finish(std::int64_t endMs);

private:
    std::vector<Outage> outages_;
    bool inOutage_ = false;
};

// Outages of probes (sorted by time), oldest first; one still going at the last probe lasts until
// endMs.
std::vector<Outage> outagesOf(std::span<const Sample> probes, std::int64_t endMs);

// The sums of consecutive probes from which the figures come. They join up, so that the figures
// of a long range are added up from those of its runs.
struct Tally {
    std::int64_t sent = 0, lost = 0, replies = 0;
    double sum = 0, sumOfSquares = 0; // of the round trips, µs and µs²
    std::int64_t minRtt = 0, maxRtt = 0;
    std::int64_t watchedMs = 0, upMs = 0; // between its own probes
    std::int64_t firstMs = 0, lastMs = 0;
    bool lastUp = false;
};
Tally tallyOf(std::span<const Sample> probes);
// next follows tally in time.
void join(Tally& tally, const Tally& next);

// The figures of probes (sorted by time), whose verdicts last until endMs.
Figures figuresOf(std::span<const Sample> probes, std::int64_t endMs);
Figures figuresOf(const Tally& tally, std::int64_t endMs, const std::vector<Outage>& outages);

// Runs of RunLength probes tallied once, for a range of many probes: a month at interval 1 is
// some 42,000 runs rather than 2.7 million probes.
inline constexpr std::size_t RunLength = 64;
// Tallies the runs of probes completed since runs was last extended.
void extendRuns(const std::vector<Sample>& probes, std::vector<Tally>& runs);

struct Summary {
    Figures figures;
    std::vector<Outage> outages;
};
// The figures and the outages of probes[first, last), taking runs whole where they lie within it.
Summary summarize(const std::vector<Sample>& probes, std::size_t first, std::size_t last,
                  const std::vector<Tally>& runs, std::int64_t endMs);

// Each figure's name and its value as text: "Probes sent", "Lost", "Uptime", "Round trip" (in
// ping's own words, "min/avg/max/mdev = ... ms"), "Longest outage".
struct FigureText {
    QString name;
    QString value;
};
std::vector<FigureText> figureTexts(const Figures& figures);
// The same as text to copy, one "name: value" a line.
QString figuresText(const Figures& figures);

// "1 h 02 min 05 s", "45 s", "3 d 04 h 00 min".
QString durationText(std::int64_t ms);

} // namespace history
