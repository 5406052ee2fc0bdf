// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/summary.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace history {

namespace {

constexpr std::int64_t SummaryMinuteMs = 60LL * 1000;
// Integer division rounds toward zero, so a negative time is shifted first to round down to the
// minute it lies in: 61,500 gives 60,000, and -1 becomes -60,000 / 60,000 * 60,000 = -60,000
// rather than 0.
constexpr std::int64_t minuteOf(std::int64_t ms) {
    return (ms >= 0 ? ms : ms - SummaryMinuteMs + 1) / SummaryMinuteMs * SummaryMinuteMs;
}

} // namespace

// Only the span is stored, so the last probe's time is rebuilt from the first. The watched and up
// times are not filled in, so this tally cannot serve for durations.
Tally MinuteSums::tally() const {
    Tally t;
    t.probes = probes;
    t.offline = offline;
    t.noDns = noDns;
    t.replies = replies;
    t.sum = sum;
    t.minRtt = minRtt;
    t.maxRtt = maxRtt;
    t.firstMs = firstMs;
    t.lastMs = firstMs + spanMs;
    t.lastVerdict = lastVerdict;
    return t;
}

void Summary::setEnds(std::vector<std::int64_t> endsMs) {
    // add() moves nextEnd_ forward only, which is why the ends must be sorted and set before the
    // first probe.
    ends_ = std::move(endsMs);
    nextEnd_ = 0;
}

bool Summary::add(const Sample& probe) {
    // Refused before anything is changed, so the summary stays usable. A probe with the same time
    // as the last is accepted.
    if (count_ > 0 && probe.timeMs < last_.timeMs)
        return false;
    if (count_ == 0)
        firstMs_ = probe.timeMs;
    else if (!watched(probe.timeMs - last_.timeMs))
        gaps_.emplace_back(last_.timeMs, probe.timeMs);
    // Watching ended between the last probe and this one: the first such end cuts its hold short.
    bool cut = false;
    // An end at exactly this probe's time is left for the next probe, whose hold it then cuts to
    // nothing. Ends before the first probe are passed over, as no verdict was held yet. The hour's
    // tally is left alone: figures() adds the difference later.
    for (; nextEnd_ < ends_.size() && ends_[nextEnd_] < probe.timeMs; ++nextEnd_)
        if (count_ > 0 && ends_[nextEnd_] >= last_.timeMs && !std::exchange(cut, true))
            endedHolds_.push_back(EndedHold{last_.timeMs, probe.timeMs, last_.verdict,
                                            heldMs(last_.timeMs, probe.timeMs, ends_[nextEnd_]) -
                                                heldMs(last_.timeMs, probe.timeMs, std::nullopt)});

    // The 16-bit counters would wrap after 65,535 probes, so a fuller minute goes on in a second
    // entry. Readers of minutes() must therefore not take each entry for a different minute.
    if (minutes_.empty() || minuteOf(minutes_.back().firstMs) != minuteOf(probe.timeMs) ||
        minutes_.back().probes == std::numeric_limits<std::uint16_t>::max())
        minutes_.push_back(MinuteSums{probe.timeMs, 0, 0, 0, 0, 0, 0, 0, 0, probe.verdict});
    MinuteSums& m = minutes_.back();
    ++m.probes;
    m.offline += probe.verdict == monitor::Verdict::Offline;
    m.noDns += probe.verdict == monitor::Verdict::NoDns;
    if (probe.hasReply()) {
        // Without the test for the first reply, the initial 0 would stay the minimum for good.
        m.minRtt = m.replies == 0 ? probe.rttMicros : std::min(m.minRtt, probe.rttMicros);
        m.maxRtt = m.replies == 0 ? probe.rttMicros : std::max(m.maxRtt, probe.rttMicros);
        m.sum += probe.rttMicros;
        ++m.replies;
    }
    // Both times lie in the same minute, so the span is below 60,000 and fits 32 bits.
    m.spanMs = static_cast<std::int32_t>(probe.timeMs - m.firstMs);
    m.lastVerdict = probe.verdict;

    const std::int64_t hour = hourOf(probe.timeMs);
    // An hour is known by its first probe's time, and an hour without probes has no entry. The
    // searches in hours_ rely on that and on the oldest-first order.
    if (hours_.empty() || hourOf(hours_.back().firstMs) != hour) {
        // A new hour: the one before keeps its probes only where they were asked for.
        if (!hours_.empty()) {
            const std::int64_t before = hourOf(hours_.back().firstMs);
            if (std::find(pinned_.begin(), pinned_.end(), before) == pinned_.end())
                detail_.erase(before);
        }
        hours_.emplace_back();
    }
    // Qualified because the member add() hides the free function of the same name.
    history::add(hours_.back(), probe);
    detail_[hour].push_back(probe);

    ++count_;
    // Set last, since the gap and the ended holds above are measured from the previous probe.
    last_ = probe;
    return true;
}

// Brings nothing back: an hour whose probes were already dropped has to be read again and handed
// to keepDetail().
void Summary::pin(std::int64_t hourMs) {
    if (std::find(pinned_.begin(), pinned_.end(), hourMs) == pinned_.end())
        pinned_.push_back(hourMs);
}

void Summary::keepDetail(std::int64_t hourMs, std::vector<Sample> probes) {
    // Pinned even when the probes given are then ignored, so that the newest hour keeps its own
    // once a later hour begins.
    pin(hourMs);
    // The newest hour's are those added since; a read of it may have missed some.
    if (!hours_.empty() && hourMs == hourOf(hours_.back().firstMs))
        return;
    detail_[hourMs] = std::move(probes);
}

bool Summary::hasDetail(std::int64_t hourMs) const {
    // An hour without probes counts as held, so that callers are not sent to read it again and
    // again.
    return detail_.contains(hourMs) || !hasProbesIn(hourMs);
}

void Summary::keepDetailOnly(const std::vector<std::int64_t>& hoursMs) {
    const std::int64_t newest =
        hours_.empty() ? std::numeric_limits<std::int64_t>::min() : hourOf(hours_.back().firstMs);
    // Replaces the earlier pins too. The newest hour survives this call, but unless it is listed
    // its probes go when the next hour begins.
    pinned_ = hoursMs;
    std::erase_if(detail_, [&](const auto& held) {
        return held.first != newest && std::find(hoursMs.begin(), hoursMs.end(), held.first) == hoursMs.end();
    });
}

bool Summary::hasProbesIn(std::int64_t hourMs) const {
    const auto found = std::lower_bound(hours_.begin(), hours_.end(), hourMs,
                                        [](const Tally& h, std::int64_t t) { return hourOf(h.firstMs) < t; });
    return found != hours_.end() && hourOf(found->firstMs) == hourMs;
}

std::optional<std::vector<Sample>> Summary::detail(std::int64_t fromMs, std::int64_t toMs) const {
    // The end is exclusive while missingFor takes the hour of toMs as needed: for 3,600,000 to
    // 7,200,000, the last millisecond keeps the hour at 7,200,000 from being asked for.
    if (toMs <= fromMs || !missingFor(fromMs, toMs - 1, true).empty())
        return std::nullopt;
    std::vector<Sample> probes;
    for (auto held = detail_.lower_bound(hourOf(fromMs)); held != detail_.end() && held->first < toMs; ++held)
        for (const Sample& probe : held->second)
            if (probe.timeMs >= fromMs && probe.timeMs < toMs)
                probes.push_back(probe);
    return probes;
}

std::vector<std::int64_t> Summary::missingFor(std::int64_t fromMs, std::int64_t toMs, bool whole) const {
    std::vector<std::int64_t> missing;
    const std::int64_t first = hourOf(fromMs), last = hourOf(toMs);
    if (whole) {
        const auto begin =
            std::lower_bound(hours_.begin(), hours_.end(), first,
                             [](const Tally& h, std::int64_t t) { return hourOf(h.firstMs) < t; });
        for (auto h = begin; h != hours_.end() && hourOf(h->firstMs) <= last; ++h)
            if (!detail_.contains(hourOf(h->firstMs)))
                missing.push_back(hourOf(h->firstMs));
        return missing;
    }
    // The first hour is needed probe by probe even when fromMs is its very start, because
    // figures() never takes that one from its tally.
    if (!hasDetail(first))
        missing.push_back(first);
    // The hour the time shown ends in: its probes before the end and the first after it, unless
    // the end lies past the last probe.
    if (last != first && toMs <= last_.timeMs && !hasDetail(last))
        missing.push_back(last);
    return missing;
}

void Summary::shrink() {
    minutes_.shrink_to_fit();
    hours_.shrink_to_fit();
    gaps_.shrink_to_fit();
    for (auto& [hour, probes] : detail_)
        probes.shrink_to_fit();
}

std::size_t Summary::heldProbes() const {
    std::size_t held = 0;
    for (const auto& [hour, probes] : detail_)
        held += probes.size();
    return held;
}

std::optional<Figures> Summary::figures(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs,
                                        const std::vector<Outage>& outages) const {
    // From here on an edge hour absent from detail_ can only be one without probes, which addHeld
    // relies on.
    if (!missingFor(fromMs, toMs).empty())
        return std::nullopt;
    Tally tally;
    const auto addHeld = [&](std::int64_t hour, std::int64_t lo, std::int64_t hi) {
        const auto held = detail_.find(hour);
        if (held == detail_.end())
            return; // no probes in it
        for (const Sample& probe : held->second)
            if (probe.timeMs >= lo && probe.timeMs < hi)
                history::add(tally, probe);
    };
    const auto byHour = [](const Tally& h, std::int64_t t) { return hourOf(h.firstMs) < t; };
    const std::int64_t first = hourOf(fromMs), last = hourOf(toMs);
    // For 01:20 to 04:10 the probes of hour 01 from 01:20 on are added one by one, hours 02 and 03
    // come from their tallies, and hour 04 again by its probes up to 04:10.
    if (first == last) {
        addHeld(first, fromMs, toMs);
    } else {
        addHeld(first, fromMs, first + SummaryHourMs);
        auto h = std::lower_bound(hours_.begin(), hours_.end(), first + SummaryHourMs, byHour);
        for (; h != hours_.end() && hourOf(h->firstMs) < last; ++h)
            join(tally, *h);
        if (h != hours_.end() && hourOf(h->firstMs) == last) {
            // The same test as in missingFor, which does not ask for the last hour's probes in
            // this case.
            if (toMs > last_.timeMs)
                join(tally, *h); // every probe of it lies before the end
            else
                addHeld(last, last, toMs);
        }
    }
    // The first probe from the end on, when there is one.
    std::optional<std::int64_t> next;
    if (toMs <= last_.timeMs && count_ > 0) {
        if (const auto held = detail_.find(last); held != detail_.end()) {
            const auto after = std::lower_bound(held->second.begin(), held->second.end(), toMs,
                                                [](const Sample& p, std::int64_t t) { return p.timeMs < t; });
            if (after != held->second.end())
                next = after->timeMs;
        }
        // The last hour has no probe from the end on, so the next one is the first of the nearest
        // later hour that has any.
        if (!next) {
            const auto later = std::lower_bound(hours_.begin(), hours_.end(), last + SummaryHourMs, byHour);
            if (later != hours_.end())
                next = later->firstMs;
        }
    }

    // As figuresOf: watching ended between two probes of the range, the earlier one's verdict held
    // until then.
    for (const EndedHold& ended : endedHolds_)
        if (ended.probeMs >= fromMs && ended.nextMs < toMs) {
            // A hold that reaches toMs or beyond is not corrected here; figuresOfHeld gets next
            // and the ends for it.
            tally.watchedMs += ended.deltaMs;
            if (ended.verdict == monitor::Verdict::Online)
                tally.upMs += ended.deltaMs;
        }
    return figuresOfHeld(tally, next, ends_, fromMs, toMs, nowMs, outages);
}

void OutageTracker::add(const Sample& probe) {
    // Read before the probe is added: the probe that closes an outage leaves inOutage() false, yet
    // it changes what outages() returns.
    const bool before = finder_.inOutage();
    // A stop before this probe: the one before it was its session's last.
    for (; nextStop_ < stops_.size() && stops_[nextStop_] < probe.timeMs; ++nextStop_)
        finder_.watchingStopped(stops_[nextStop_]);
    finder_.add(probe);
    if (before || finder_.inOutage())
        ++changes_;
    finder_.takeEnded(ended_);
}

std::vector<Outage> OutageTracker::outages(std::int64_t nowMs, bool watchingNow) const {
    std::vector<Outage> all = ended_;
    if (finder_.inOutage()) {
        // Works on a copy, so that closing the running outage for this answer does not disturb the
        // finder that later probes go to. The stops not yet reached are fed to the copy alone, and
        // nextStop_ stays put for add().
        OutageFinder rest = finder_;
        for (std::size_t stop = nextStop_; stop < stops_.size(); ++stop)
            rest.watchingStopped(stops_[stop]);
        for (Outage& outage : rest.finish(nowMs, watchingNow))
            all.push_back(std::move(outage));
    }
    return all;
}

} // namespace history
