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

// Outages of probes (sorted by time), oldest first; one still going at the last probe lasts until
// endMs.
std::vector<Outage> outagesOf(std::span<const Sample> probes, std::int64_t endMs);

// The figures of probes (sorted by time); outages, when given, are outagesOf(probes, endMs)
// already at hand.
Figures figuresOf(std::span<const Sample> probes, std::int64_t endMs,
                  const std::vector<Outage>* outages = nullptr);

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
