// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/figures.h"

#include <algorithm>
#include <limits>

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

std::int64_t heldMs(std::int64_t fromMs, std::optional<std::int64_t> nextMs,
                    std::optional<std::int64_t> endMs, std::optional<std::int64_t> capMs) {
    if (endMs && (*endMs < fromMs || (nextMs && *endMs >= *nextMs)))
        endMs.reset(); // not this probe's: watching ended before it or after the next
    std::optional<std::int64_t> until;
    if (endMs)
        until = endMs;
    else if (!nextMs)
        until = capMs; // no probe after it yet: it holds up to the cap
    else if (watched(*nextMs - fromMs))
        until = nextMs;
    if (!until)
        return 0;
    const std::int64_t held = std::min(*until, capMs.value_or(*until)) - fromMs;
    return held > 0 && watched(held) ? held : 0;
}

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
                  std::int64_t toMs, std::int64_t nowMs, const std::vector<Outage>& outages,
                  std::span<const std::int64_t> endsMs) {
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
    const auto credit = [&](Verdict verdict, std::int64_t ms) {
        tally.watchedMs += ms;
        if (verdict == Verdict::Online)
            tally.upMs += ms;
    };
    // Watching ended between two probes of the range: the earlier one's verdict held until then.
    std::size_t endedAfter = probes.size();
    for (const std::int64_t end : endsMs) {
        const auto after = static_cast<std::size_t>(
            std::upper_bound(probes.begin(), probes.end(), end,
                             [](std::int64_t t, const Sample& p) { return t < p.timeMs; }) -
            probes.begin());
        if (after <= first || after >= last || after - 1 == endedAfter)
            continue;
        endedAfter = after - 1;
        const Sample& probe = probes[endedAfter];
        credit(probe.verdict, heldMs(probe.timeMs, probes[after].timeMs, end) -
                                  heldMs(probe.timeMs, probes[after].timeMs, std::nullopt));
    }
    const std::optional<std::int64_t> next =
        last < probes.size() ? std::optional(probes[last].timeMs) : std::nullopt;
    return figuresOfHeld(tally, next, endsMs, fromMs, toMs, nowMs, outages);
}

Figures figuresOfHeld(Tally tally, std::optional<std::int64_t> nextMs, std::span<const std::int64_t> endsMs,
                      std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs,
                      const std::vector<Outage>& outages) {
    Figures f;
    f.probes = tally.probes;
    if (tally.probes == 0)
        return f;
    // The last probe holds until the range's end (or now, when sooner), unless nothing was watched
    // from it to the next; until its session stopped, when it did before.
    const auto endAfter = std::lower_bound(endsMs.begin(), endsMs.end(), tally.lastMs);
    const std::optional<std::int64_t> end =
        endAfter == endsMs.end() ? std::nullopt : std::optional<std::int64_t>(*endAfter);
    const std::int64_t held = heldMs(tally.lastMs, nextMs, end, end ? toMs : std::min(toMs, nowMs));
    tally.watchedMs += held;
    if (tally.lastVerdict == Verdict::Online)
        tally.upMs += held;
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

HostUptime hostUptimeOf(Store& store, const QString& host, std::int64_t fromMs, std::int64_t toMs) {
    HostUptime uptime;
    // A long range from the roll-ups: hours where they lie whole in it, minutes beside them, and
    // the probes of the minutes cut by its edges. A short one from its probes alone.
    const bool sums = store.hasRollups() && toMs - fromMs > 2 * HourMs;
    const auto floorOf = [](std::int64_t t, std::int64_t span) { return t - ((t % span) + span) % span; };
    const std::int64_t headTo = sums ? floorOf(fromMs + MinuteMs - 1, MinuteMs) : toMs;
    const std::int64_t tailFrom = sums ? floorOf(toMs, MinuteMs) : toMs;
    std::optional<std::int64_t> lastSummed; // the last probe the roll-ups hold
    if (sums) {
        const std::int64_t hoursFrom = floorOf(fromMs + HourMs - 1, HourMs), hoursTo = floorOf(toMs, HourMs);
        const auto addUp = [&](Resolution resolution, std::int64_t from, std::int64_t to) {
            for (const Rollup& r : store.rollups(resolution, host, from, to)) {
                uptime.watchedMs += r.watchedMs;
                uptime.downMs += r.downMs;
                lastSummed = std::max(lastSummed.value_or(r.lastMs), r.lastMs);
            }
        };
        addUp(Resolution::Minute, headTo, hoursFrom);
        addUp(Resolution::Hour, hoursFrom, hoursTo);
        addUp(Resolution::Minute, std::max(hoursFrom, hoursTo), tailFrom);
    }
    const auto read = [&](std::int64_t from, std::int64_t to) {
        std::vector<Sample> samples;
        store.forEachSample(from, to, host, [&](const Sample& sample) { samples.push_back(sample); });
        return samples;
    };
    constexpr std::int64_t Later = std::numeric_limits<std::int64_t>::max();
    const std::vector<Sample> head = read(fromMs, sums ? headTo + WatchedGapMs + 1 : Later);
    const std::vector<Sample> tail = sums ? read(tailFrom - WatchedGapMs, Later) : std::vector<Sample>{};
    const std::vector<std::int64_t> ends = store.watchingEnds(host, fromMs, Later);
    const auto endAfter = [&](std::int64_t timeMs) -> std::optional<std::int64_t> {
        const auto end = std::lower_bound(ends.begin(), ends.end(), timeMs);
        return end == ends.end() ? std::nullopt : std::optional(*end);
    };
    // The last probe before toMs: in the tail, else among the roll-ups' probes, else in the head.
    const auto lastBefore = [&](const std::vector<Sample>& samples, std::int64_t to) {
        for (auto sample = samples.rbegin(); sample != samples.rend(); ++sample)
            if (sample->timeMs < to && sample->timeMs >= fromMs)
                return std::optional(*sample);
        return std::optional<Sample>();
    };
    uptime.last = lastBefore(tail, toMs);
    if (!uptime.last && lastSummed)
        uptime.last = lastBefore(read(*lastSummed, *lastSummed + 1), toMs);
    if (!uptime.last)
        uptime.last = lastBefore(head, headTo);
    // It holds until toMs while the host is watched now, else no further than itself, as the
    // window's figures hold it.
    const std::int64_t nowMs = uptime.last && !store.watchedNow(host, toMs) ? uptime.last->timeMs : toMs;
    const auto add = [&](const std::vector<Sample>& samples, std::int64_t from, std::int64_t to) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& probe = samples[i];
            const bool isLast = uptime.last && probe.timeMs == uptime.last->timeMs;
            if (probe.timeMs >= to || (probe.timeMs < from && !isLast))
                continue;
            const std::optional<std::int64_t> next =
                i + 1 < samples.size() ? std::optional(samples[i + 1].timeMs) : std::nullopt;
            const std::optional<std::int64_t> end = endAfter(probe.timeMs);
            // Its roll-up counted it until the next probe: the range's end cuts that short.
            std::int64_t held = isLast ? heldMs(probe.timeMs, next, end, end ? toMs : std::min(toMs, nowMs))
                                       : heldMs(probe.timeMs, next, end);
            if (probe.timeMs < from)
                held -= heldMs(probe.timeMs, next, end);
            uptime.watchedMs += held;
            if (probe.verdict != Verdict::Online)
                uptime.downMs += held;
        }
    };
    add(head, fromMs, headTo);
    add(tail, tailFrom, toMs);
    return uptime;
}

} // namespace history
