// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A long range of one host's probes as the history window holds it: a tally of each hour for the
// figures, small sums of each minute for the plot, the gaps nobody watched, and the probes
// themselves of a few hours only (those at the edges of the time shown, and the newest), so that a
// month at interval 1 takes a few megabytes rather than every probe. Each probe is added in
// constant time, so that following a session costs the same whatever the range.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "history/figures.h"
#include "history/probe.h"

namespace history {

// The sums of one minute's probes that a pixel column of the plot needs, in 40 bytes.
struct MinuteSums {
    std::int64_t firstMs = 0;
    std::int64_t sum = 0; // of the round trips, µs
    std::int32_t minRtt = 0, maxRtt = 0;
    std::int32_t spanMs = 0; // from its first probe to its last
    std::uint16_t probes = 0, offline = 0, noDns = 0, replies = 0;
    monitor::Verdict lastVerdict = monitor::Verdict::Online;

    // As a tally of counts, round trips, first and last probe: what the plot adds up.
    Tally tally() const;
    bool operator==(const MinuteSums&) const = default;
};

inline constexpr std::int64_t SummaryHourMs = 60LL * 60 * 1000;
constexpr std::int64_t hourOf(std::int64_t ms) {
    return (ms >= 0 ? ms : ms - SummaryHourMs + 1) / SummaryHourMs * SummaryHourMs;
}

class Summary {
public:
    // Where watching the host ended (sorted), given before the probes: a probe's verdict holds no
    // further than that, as figuresOf counts it.
    void setEnds(std::vector<std::int64_t> endsMs);
    // Probes are added oldest first; one older than the last is refused (false), for the caller
    // to read the range again.
    bool add(const Sample& probe);
    // Keeps the probes of the hour that begins at hourMs as they are added, for the figures at an
    // edge of the time shown; the newest hour's are kept anyway.
    void pin(std::int64_t hourMs);
    // The probes of that hour, every one of them, read afterwards.
    void keepDetail(std::int64_t hourMs, std::vector<Sample> probes);
    bool hasDetail(std::int64_t hourMs) const;
    // Forgets the probes of every hour but those given and the newest.
    void keepDetailOnly(const std::vector<std::int64_t>& hoursMs);
    // The probes held from fromMs to toMs, when every hour between is held.
    std::optional<std::vector<Sample>> detail(std::int64_t fromMs, std::int64_t toMs) const;
    // The hours with probes that the figures of [fromMs, toMs) need and are not held; with whole,
    // every hour of it with probes not held.
    std::vector<std::int64_t> missingFor(std::int64_t fromMs, std::int64_t toMs, bool whole = false) const;

    // The figures of [fromMs, toMs) exactly as figuresOf makes them from every probe; nothing while
    // an hour they need is not held (see missingFor).
    std::optional<Figures> figures(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs,
                                   const std::vector<Outage>& outages) const;

    std::int64_t probes() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Sample& last() const { return last_; }
    std::int64_t firstMs() const { return firstMs_; }
    const std::vector<MinuteSums>& minutes() const { return minutes_; }
    const std::vector<Tally>& hours() const { return hours_; } // each of one hour, oldest first
    // Between consecutive probes further apart than the watched gap, and from where watching ended
    // to the next probe, oldest first.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& gaps() const { return gaps_; }
    std::size_t heldProbes() const;
    // Gives back the room the vectors grew into while a range was read.
    void shrink();

private:
    std::int64_t count_ = 0;
    std::int64_t firstMs_ = 0;
    Sample last_;
    std::vector<MinuteSums> minutes_;
    std::vector<Tally> hours_;
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps_;
    bool hasProbesIn(std::int64_t hourMs) const;
    // A probe whose verdict held until watching ended, before the next probe came: what that takes
    // off the time the hour's tally holds it.
    struct EndedHold {
        std::int64_t probeMs = 0, nextMs = 0;
        monitor::Verdict verdict = monitor::Verdict::Online;
        std::int64_t deltaMs = 0;
    };
    std::vector<std::int64_t> ends_;
    std::size_t nextEnd_ = 0;
    std::vector<EndedHold> endedHolds_;
    std::map<std::int64_t, std::vector<Sample>> detail_; // by the hour they began in
    std::vector<std::int64_t> pinned_;
};

// The outages of probes added one by one, oldest first, with the stops of the sessions that
// watched them: the same outagesOf finds over all the probes, each probe added in constant time.
class OutageTracker {
public:
    explicit OutageTracker(std::vector<std::int64_t> stopsMs = {}) : stops_(std::move(stopsMs)) {}
    void add(const Sample& probe);
    // Every outage so far, as outagesOf gives them for nowMs.
    std::vector<Outage> outages(std::int64_t nowMs, bool watchingNow) const;
    // Whether outages() can say anything else than it did at the last change: while an outage goes
    // on its end moves with now.
    bool inOutage() const { return finder_.inOutage(); }
    // Counts the probes that changed what outages() says.
    std::uint64_t changes() const { return changes_; }

private:
    std::vector<std::int64_t> stops_; // sorted
    std::size_t nextStop_ = 0;
    OutageFinder finder_;
    std::vector<Outage> ended_;
    std::uint64_t changes_ = 0;
};

} // namespace history
