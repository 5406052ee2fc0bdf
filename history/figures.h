// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a range of the history says: its outages and its figures. Pure arithmetic over probes
// sorted by time, so that the window, the plot and the tests agree on every number; the texts
// are made by whoever shows them.
#include <QString>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "history/probe.h"

namespace history {

// Gaps between probes longer than this were not watched (a stopped session, the program closed):
// they count neither as up nor as down, and an outage ends where watching ended. The longest
// interval is 60 s and a cycle can wait about 6 s for its lookup and echo.
inline constexpr std::int64_t WatchedGapMs = 90 * 1000;
// Whether the time from one probe to the next was watched.
constexpr bool watched(std::int64_t gapMs) {
    return gapMs <= WatchedGapMs;
}
// How long a probe at fromMs held its verdict: until nextMs, the next probe (nothing when none
// has come yet), unless watching ended before at endMs, where the host's last session stopped
// (whatever the gap to the next probe); nothing of a gap. capMs cuts the time short without
// ending watching, as the end of a range does.
std::int64_t heldMs(std::int64_t fromMs, std::optional<std::int64_t> nextMs,
                    std::optional<std::int64_t> endMs, std::optional<std::int64_t> capMs = std::nullopt);

// The probes of one verdict and status within an outage.
struct OutagePart {
    monitor::Verdict verdict = monitor::Verdict::Offline;
    std::int32_t status = 0;
    std::int64_t probes = 0;
    std::int64_t ms = 0; // the time they held, each until the next probe
    bool operator==(const OutagePart&) const = default;
};

// Consecutive watched probes that were not ONLINE.
struct Outage {
    enum class End {
        Up,            // at the first ONLINE probe after it
        WatchingEnded, // at its last probe: nothing was watched after it
        Ongoing,       // still down now, and watched
    };
    std::int64_t startMs = 0; // its first probe
    std::int64_t endMs = 0;   // the first ONLINE probe, its last probe, or now while ongoing
    End end = End::Ongoing;
    std::vector<OutagePart> parts; // what it was made of, in the order first seen
    std::int64_t durationMs() const { return endMs - startMs; }
    bool operator==(const Outage&) const = default;
};

// Round trips as ping sums them up: µs, each truncated as iputils' ping truncates them.
struct RoundTrips {
    std::int64_t minUs = 0, avgUs = 0, maxUs = 0, mdevUs = 0;
    bool operator==(const RoundTrips&) const = default;
};

struct Figures {
    std::int64_t probes = 0;
    std::int64_t noDns = 0;        // probes whose host did not resolve: no echo was sent
    std::int64_t echoes = 0;       // echoes sent: the probes less those of NO DNS
    std::int64_t lost = 0;         // echoes sent and not answered (OFFLINE)
    std::int64_t watchedMs = 0;    // the time watched, gaps left out
    std::int64_t downMs = 0;       // of it, the time not ONLINE
    std::optional<double> uptime;  // share of the watched time spent ONLINE; nothing without probes
    std::optional<RoundTrips> rtt; // nothing without a reply
    std::optional<Outage> longest; // of the outages that reach into the range, whole
    bool operator==(const Figures&) const = default;
};

// The sums of consecutive probes from which the figures and the plot's columns come. They join
// up, so that a long range is added up from the tallies of its runs.
struct Tally {
    std::int64_t probes = 0, offline = 0, noDns = 0, replies = 0;
    std::int64_t sum = 0;                    // of the round trips, µs
    unsigned long long sumOfSquaresLow = 0;  // µs², the low and high 64 bits of 128: a month of
    unsigned long long sumOfSquaresHigh = 0; // replies of seconds overflows 64 bits
    std::int32_t minRtt = 0, maxRtt = 0;     // µs
    std::int64_t watchedMs = 0, upMs = 0;    // between its own probes
    std::int64_t firstMs = 0, lastMs = 0;
    monitor::Verdict lastVerdict = monitor::Verdict::Online;
    bool operator==(const Tally&) const = default;
};
Tally tallyOf(std::span<const Sample> probes);
void add(Tally& tally, const Sample& probe);
// next follows tally in time.
void join(Tally& tally, const Tally& next);
struct Rollup;
// A roll-up of the store as a tally, to add up with addSums.
Tally tallyOf(const Rollup& rollup);
// Adds sums already made whole, each holding its own watched time (the store's roll-ups), without
// a hold between them.
void addSums(Tally& total, const Tally& part);
// The figures of such sums: as figuresOf, without the longest outage, which needs the probes.
Figures figuresOfSums(const Tally& sums);
// ping's min/avg/max/mdev of the replies; nothing without one.
std::optional<RoundTrips> roundTripsOf(const Tally& tally);

// Runs of RunLength probes tallied once, for a range of many probes: a month at interval 1 is
// some 42,000 runs rather than 2.7 million probes.
inline constexpr std::size_t RunLength = 64;
// Tallies the runs of probes completed since runs was last extended.
void extendRuns(const std::vector<Sample>& probes, std::vector<Tally>& runs);

// Finds the outages of probes handed to it in time order, oldest first.
class OutageFinder {
public:
    void add(const Sample& probe);
    // Probes all ONLINE from firstMs to lastMs.
    void addAllUp(std::int64_t firstMs, std::int64_t lastMs);
    // The session watching the host stopped at atMs, after the last probe handed over: an outage
    // going on ends there.
    void watchingStopped(std::int64_t atMs);
    // An outage still going at the last probe is ongoing until nowMs while someone watches the
    // host now and the last probe is recent; else it ended at its last probe.
    std::vector<Outage> finish(std::int64_t nowMs, bool watchingNow);
    // Moves the outages that have ended into ended, keeping one still going on: what a finder fed
    // for a long time holds stays small.
    void takeEnded(std::vector<Outage>& ended) {
        const std::size_t keep = inOutage_ ? 1 : 0;
        ended.insert(ended.end(), std::make_move_iterator(outages_.begin()),
                     std::make_move_iterator(outages_.end() - static_cast<std::ptrdiff_t>(keep)));
        outages_.erase(outages_.begin(), outages_.end() - static_cast<std::ptrdiff_t>(keep));
    }
    bool inOutage() const { return inOutage_; }

private:
    void credit(std::int64_t ms);
    void close(std::int64_t endMs, Outage::End end);

    std::vector<Outage> outages_;
    bool inOutage_ = false;
    std::size_t lastPart_ = 0;
    std::int64_t lastMs_ = 0;
};

// The outages of probes (sorted by time), oldest first, probe by probe.
std::vector<Outage> outagesOf(std::span<const Sample> probes, std::int64_t nowMs, bool watchingNow);
// The same over all of probes, taking the runs whole where they hold no outage's edge; stopsMs are
// the times sessions of the host stopped, sorted.
std::vector<Outage> outagesOf(const std::vector<Sample>& probes, const std::vector<Tally>& runs,
                              std::int64_t nowMs, bool watchingNow,
                              std::span<const std::int64_t> stopsMs = {});
// Those of outages that reach into [fromMs, toMs).
std::vector<Outage> outagesWithin(const std::vector<Outage>& outages, std::int64_t fromMs, std::int64_t toMs);

// The figures of the probes in [fromMs, toMs), of all probes sorted by time, the last one's verdict
// holding until toMs (or nowMs, when sooner) unless watching ended before; runs as extendRuns made
// them (or none), outages those of all the probes, endsMs where watching ended (sorted).
Figures figuresOf(const std::vector<Sample>& probes, const std::vector<Tally>& runs, std::int64_t fromMs,
                  std::int64_t toMs, std::int64_t nowMs, const std::vector<Outage>& outages,
                  std::span<const std::int64_t> endsMs = {});

// The figures of tally, the probes of [fromMs, toMs) with the time they held between them, its
// last probe's verdict held as figuresOf holds it: until nextMs, the first probe after the range,
// or where watching ended (endsMs, sorted); outages those of all the probes.
Figures figuresOfHeld(Tally tally, std::optional<std::int64_t> nextMs, std::span<const std::int64_t> endsMs,
                      std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs,
                      const std::vector<Outage>& outages);

class Store;
// What the host list shows of a host over [fromMs, toMs): the time watched and down as figuresOf
// counts it over all of its probes, read from the store's minute roll-ups with the minutes at the
// range's edges probe by probe, and its last probe before toMs.
struct HostUptime {
    std::int64_t watchedMs = 0, downMs = 0;
    std::optional<Sample> last;
};
HostUptime hostUptimeOf(Store& store, const QString& host, std::int64_t fromMs, std::int64_t toMs);

} // namespace history
