// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/figures.h"

#include <algorithm>

#include "history/store.h"

namespace history {

using monitor::Verdict;

namespace {

// GCC's and Clang's 128-bit integer, for the sum of squares; __extension__ keeps -Wpedantic quiet.
__extension__ typedef unsigned __int128 Wide;

Wide squaresOf(const Tally& t) {
    return (static_cast<Wide>(t.sumOfSquaresHigh) << 64) | t.sumOfSquaresLow;
}

void setSquares(Tally& t, Wide squares) {
    t.sumOfSquaresLow = static_cast<unsigned long long>(squares);
    t.sumOfSquaresHigh = static_cast<unsigned long long>(squares >> 64);
}

// A probe's verdict holds until the next probe: the time between them counts as watched unless it
// is a gap in which nothing was watched.
void hold(Tally& tally, bool up, std::int64_t fromMs, std::int64_t toMs) {
    const std::int64_t held = toMs - fromMs;
    if (held > 0 && watched(held)) {
        tally.watchedMs += held;
        if (up)
            tally.upMs += held;
    }
}

// iputils' llsqrt(): Newton's method on integers, the root floored.
std::int64_t integerRoot(std::int64_t a) {
    std::int64_t previous = INT64_MAX, x = a;
    if (x > 0)
        while (x < previous) {
            previous = x;
            x = (x + a / x) / 2;
        }
    return x;
}

} // namespace

void add(Tally& t, const Sample& probe) {
    if (t.probes > 0)
        hold(t, t.lastVerdict == Verdict::Online, t.lastMs, probe.timeMs);
    else
        t.firstMs = probe.timeMs;
    ++t.probes;
    if (probe.verdict == Verdict::Offline)
        ++t.offline;
    else if (probe.verdict == Verdict::NoDns)
        ++t.noDns;
    if (probe.hasReply()) {
        const std::int32_t rtt = probe.rttMicros;
        t.minRtt = t.replies == 0 ? rtt : std::min(t.minRtt, rtt);
        t.maxRtt = t.replies == 0 ? rtt : std::max(t.maxRtt, rtt);
        t.sum += rtt;
        setSquares(t, squaresOf(t) + static_cast<Wide>(static_cast<std::uint64_t>(rtt) * rtt));
        ++t.replies;
    }
    t.lastMs = probe.timeMs;
    t.lastVerdict = probe.verdict;
}

Tally tallyOf(std::span<const Sample> probes) {
    Tally t;
    for (const Sample& probe : probes)
        add(t, probe);
    return t;
}

namespace {

// The counts and round-trip sums of part added to total, whatever lies between them in time.
void addCounts(Tally& total, const Tally& part) {
    if (part.replies > 0) {
        total.minRtt = total.replies == 0 ? part.minRtt : std::min(total.minRtt, part.minRtt);
        total.maxRtt = total.replies == 0 ? part.maxRtt : std::max(total.maxRtt, part.maxRtt);
    }
    total.probes += part.probes;
    total.offline += part.offline;
    total.noDns += part.noDns;
    total.replies += part.replies;
    total.sum += part.sum;
    setSquares(total, squaresOf(total) + squaresOf(part));
    total.watchedMs += part.watchedMs;
    total.upMs += part.upMs;
}

// Where part or total is empty, their sum is the other one, at once: whether it was.
bool tookWhole(Tally& total, const Tally& part) {
    if (part.probes == 0)
        return true;
    if (total.probes > 0)
        return false;
    total = part;
    return true;
}

} // namespace

void join(Tally& tally, const Tally& next) {
    if (tookWhole(tally, next))
        return;
    hold(tally, tally.lastVerdict == Verdict::Online, tally.lastMs, next.firstMs);
    addCounts(tally, next);
    tally.lastMs = next.lastMs;
    tally.lastVerdict = next.lastVerdict;
}

Tally tallyOf(const Rollup& r) {
    Tally t;
    t.probes = r.sent + r.noDns;
    t.offline = r.lost;
    t.noDns = r.noDns;
    t.replies = r.replies;
    t.sum = r.rttSum;
    setSquares(t, static_cast<Wide>(static_cast<std::uint64_t>(r.rttSumOfSquares)));
    t.minRtt = static_cast<std::int32_t>(r.rttMin);
    t.maxRtt = static_cast<std::int32_t>(r.rttMax);
    t.watchedMs = r.watchedMs;
    t.upMs = r.watchedMs - r.downMs;
    t.firstMs = r.firstMs;
    t.lastMs = r.lastMs;
    return t;
}

void addSums(Tally& total, const Tally& part) {
    if (tookWhole(total, part))
        return;
    addCounts(total, part);
    total.firstMs = std::min(total.firstMs, part.firstMs);
    if (part.lastMs >= total.lastMs) {
        total.lastMs = part.lastMs;
        total.lastVerdict = part.lastVerdict;
    }
}

Figures figuresOfSums(const Tally& t) {
    Figures f;
    f.probes = t.probes;
    if (t.probes == 0)
        return f;
    f.noDns = t.noDns;
    f.echoes = t.probes - t.noDns;
    f.lost = t.offline;
    f.watchedMs = t.watchedMs;
    f.downMs = t.watchedMs - t.upMs;
    f.uptime = t.watchedMs > 0
                   ? static_cast<double>(t.upMs) / static_cast<double>(t.watchedMs)
                   : static_cast<double>(t.probes - t.offline - t.noDns) / static_cast<double>(t.probes);
    f.rtt = roundTripsOf(t);
    return f;
}

Tally heldUntil(Tally tally, std::int64_t untilMs) {
    if (tally.probes > 0)
        hold(tally, tally.lastVerdict == Verdict::Online, tally.lastMs, untilMs);
    return tally;
}

std::optional<RoundTrips> roundTripsOf(const Tally& t) {
    if (t.replies == 0)
        return std::nullopt;
    // As iputils' ping_common.c sums up in finish() (ping_print_statistics() in newer releases):
    // integer µs, the mean truncated, and below INT_MAX the variance in its "clumsy order" that
    // keeps small round trips exact. ping's own sums are 64 bits; ours are 128, so that the
    // same arithmetic holds for a month of replies.
    const auto total = static_cast<Wide>(t.replies);
    const auto sum = static_cast<Wide>(t.sum);
    const Wide squares = squaresOf(t);
    const Wide avg = sum / total;
    const Wide variance =
        t.sum < INT32_MAX ? (squares - sum * sum / total) / total : squares / total - avg * avg;
    const auto clamped = static_cast<std::int64_t>(std::min<Wide>(variance, INT64_MAX));
    return RoundTrips{t.minRtt, static_cast<std::int64_t>(avg), t.maxRtt, integerRoot(clamped)};
}

void extendRuns(const std::vector<Sample>& probes, std::vector<Tally>& runs) {
    for (std::size_t start = runs.size() * RunLength; start + RunLength <= probes.size(); start += RunLength)
        runs.push_back(tallyOf(std::span(probes).subspan(start, RunLength)));
}

void OutageFinder::credit(std::int64_t ms) {
    outages_.back().parts[lastPart_].ms += ms;
}

void OutageFinder::close(std::int64_t endMs, Outage::End end) {
    outages_.back().endMs = endMs;
    outages_.back().end = end;
    inOutage_ = false;
}

void OutageFinder::add(const Sample& probe) {
    const bool up = probe.verdict == Verdict::Online;
    if (inOutage_) {
        const std::int64_t gap = probe.timeMs - lastMs_;
        if (!watched(gap)) {
            close(lastMs_, Outage::End::WatchingEnded);
        } else {
            credit(gap);
            if (up)
                close(probe.timeMs, Outage::End::Up);
        }
    }
    if (!up) {
        if (!inOutage_) {
            outages_.push_back(Outage{probe.timeMs, probe.timeMs, Outage::End::Ongoing, {}});
            inOutage_ = true;
        }
        std::vector<OutagePart>& parts = outages_.back().parts;
        const auto part = std::find_if(parts.begin(), parts.end(), [&](const OutagePart& p) {
            return p.verdict == probe.verdict && p.status == probe.status;
        });
        lastPart_ = static_cast<std::size_t>(part - parts.begin());
        if (part == parts.end())
            parts.push_back(OutagePart{probe.verdict, probe.status, 0, 0});
        ++parts[lastPart_].probes;
        outages_.back().endMs = probe.timeMs;
    }
    lastMs_ = probe.timeMs;
}

void OutageFinder::addAllUp(std::int64_t firstMs, std::int64_t lastMs) {
    add(Sample{firstMs, 0, 0, Verdict::Online});
    lastMs_ = lastMs;
}

void OutageFinder::watchingStopped(std::int64_t atMs) {
    if (!inOutage_ || atMs < lastMs_)
        return;
    if (watched(atMs - lastMs_)) {
        credit(atMs - lastMs_);
        close(atMs, Outage::End::WatchingEnded);
    } else {
        close(lastMs_, Outage::End::WatchingEnded);
    }
}

std::vector<Outage> OutageFinder::finish(std::int64_t nowMs, bool watchingNow) {
    if (inOutage_) {
        if (watchingNow && nowMs >= lastMs_ && watched(nowMs - lastMs_)) {
            credit(nowMs - lastMs_);
            outages_.back().endMs = nowMs;
        } else {
            close(lastMs_, Outage::End::WatchingEnded);
        }
    }
    inOutage_ = false;
    return std::move(outages_);
}

std::vector<Outage> outagesOf(std::span<const Sample> probes, std::int64_t nowMs, bool watchingNow) {
    OutageFinder finder;
    for (const Sample& probe : probes)
        finder.add(probe);
    return finder.finish(nowMs, watchingNow);
}

std::vector<Outage> outagesOf(const std::vector<Sample>& probes, const std::vector<Tally>& runs,
                              std::int64_t nowMs, bool watchingNow, std::span<const std::int64_t> stopsMs) {
    OutageFinder finder;
    auto stop = stopsMs.begin();
    const auto addProbe = [&](const Sample& probe) {
        // A stop before this probe: the one before it was its session's last.
        for (; stop != stopsMs.end() && *stop < probe.timeMs; ++stop)
            finder.watchingStopped(*stop);
        finder.add(probe);
    };
    for (std::size_t i = 0; i < probes.size();) {
        // A run all ONLINE at once; its probes one by one only when it holds an outage's edge.
        if (i % RunLength == 0 && i / RunLength < runs.size()) {
            const Tally& run = runs[i / RunLength];
            if (run.offline == 0 && run.noDns == 0) {
                for (; stop != stopsMs.end() && *stop < run.firstMs; ++stop)
                    finder.watchingStopped(*stop);
                finder.addAllUp(run.firstMs, run.lastMs);
                // Stops within it come while no outage goes on.
                while (stop != stopsMs.end() && *stop <= run.lastMs)
                    ++stop;
            } else {
                for (std::size_t k = i; k < i + RunLength; ++k)
                    addProbe(probes[k]);
            }
            i += RunLength;
            continue;
        }
        addProbe(probes[i]);
        ++i;
    }
    for (; stop != stopsMs.end(); ++stop)
        finder.watchingStopped(*stop);
    return finder.finish(nowMs, watchingNow);
}

std::vector<Outage> outagesWithin(const std::vector<Outage>& outages, std::int64_t fromMs,
                                  std::int64_t toMs) {
    std::vector<Outage> within;
    for (const Outage& o : outages)
        if (o.startMs < toMs && (o.endMs > fromMs || o.startMs >= fromMs))
            within.push_back(o);
    return within;
}

Figures figuresOf(const std::vector<Sample>& probes, const std::vector<Tally>& runs, std::int64_t fromMs,
                  std::int64_t toMs, std::int64_t nowMs, const std::vector<Outage>& outages) {
    const auto byTime = [](const Sample& p, std::int64_t t) { return p.timeMs < t; };
    const auto first = static_cast<std::size_t>(
        std::lower_bound(probes.begin(), probes.end(), fromMs, byTime) - probes.begin());
    const auto last = static_cast<std::size_t>(
        std::lower_bound(probes.begin() + static_cast<std::ptrdiff_t>(first), probes.end(), toMs, byTime) -
        probes.begin());
    Tally tally;
    for (std::size_t i = first; i < last;) {
        if (i % RunLength == 0 && i / RunLength < runs.size() && i + RunLength <= last) {
            join(tally, runs[i / RunLength]);
            i += RunLength;
        } else {
            add(tally, probes[i++]);
        }
    }
    Figures f;
    f.probes = tally.probes;
    if (tally.probes == 0)
        return f;
    // The last probe holds until the range's end, unless nothing was watched from it to the next.
    const std::int64_t end = std::min(toMs, nowMs);
    const std::int64_t heldTo = last < probes.size() ? std::min(end, probes[last].timeMs) : end;
    if (last == probes.size() || watched(probes[last].timeMs - tally.lastMs))
        hold(tally, tally.lastVerdict == Verdict::Online, tally.lastMs, heldTo);
    f.noDns = tally.noDns;
    f.echoes = tally.probes - tally.noDns;
    f.lost = tally.offline;
    f.watchedMs = tally.watchedMs;
    f.downMs = tally.watchedMs - tally.upMs;
    if (tally.watchedMs > 0)
        f.uptime = static_cast<double>(tally.upMs) / static_cast<double>(tally.watchedMs);
    else // probes without watched time between them: a single probe at the range's end
        f.uptime = static_cast<double>(tally.probes - tally.offline - tally.noDns) /
                   static_cast<double>(tally.probes);
    f.rtt = roundTripsOf(tally);
    for (const Outage& outage : outagesWithin(outages, fromMs, toMs))
        if (!f.longest || outage.durationMs() > f.longest->durationMs())
            f.longest = outage;
    return f;
}

} // namespace history
