#include "history/figures.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "net/Module1.h"

namespace history {

using monitor::Verdict;

namespace {

QString whatOf(const Sample& probe) {
    return probe.verdict == Verdict::NoDns ? monitor::verdictWord(Verdict::NoDns)
                                           : Module1::StatusText(probe.status);
}

QString millis(double ms) {
    return QString::number(ms, 'f', 3);
}

} // namespace

void OutageFinder::add(const Sample& probe) {
    const bool up = probe.verdict == Verdict::Online;
    if (!up && !inOutage_) {
        outages_.push_back(Outage{probe.timeMs, std::nullopt, 0, whatOf(probe)});
        inOutage_ = true;
    } else if (up && inOutage_) {
        addAllUp(probe.timeMs);
    }
}

void OutageFinder::addAllUp(std::int64_t firstMs) {
    if (!inOutage_)
        return;
    outages_.back().endMs = firstMs;
    outages_.back().durationMs = firstMs - outages_.back().startMs;
    inOutage_ = false;
}

std::vector<Outage> OutageFinder::finish(std::int64_t endMs) {
    if (inOutage_)
        outages_.back().durationMs = std::max<std::int64_t>(0, endMs - outages_.back().startMs);
    inOutage_ = false;
    return std::move(outages_);
}

std::vector<Outage> outagesOf(std::span<const Sample> probes, std::int64_t endMs) {
    OutageFinder finder;
    for (const Sample& probe : probes)
        finder.add(probe);
    return finder.finish(endMs);
}

namespace {

// A probe's verdict holds until the next probe: the time between them counts as watched unless it
// is a gap in which nothing was watched.
void hold(Tally& tally, bool up, std::int64_t fromMs, std::int64_t toMs) {
    const std::int64_t held = toMs - fromMs;
    if (held > 0 && held <= WatchedGapMs) {
        tally.watchedMs += held;
        if (up)
            tally.upMs += held;
    }
}

} // namespace

Tally tallyOf(std::span<const Sample> probes) {
    Tally t;
    for (const Sample& probe : probes) {
        const bool up = probe.verdict == Verdict::Online;
        if (t.sent > 0)
            hold(t, t.lastUp, t.lastMs, probe.timeMs);
        else
            t.firstMs = probe.timeMs;
        ++t.sent;
        if (!up)
            ++t.lost;
        if (probe.hasReply()) {
            const std::int64_t rtt = probe.rttMicros;
            t.minRtt = t.replies == 0 ? rtt : std::min(t.minRtt, rtt);
            t.maxRtt = t.replies == 0 ? rtt : std::max(t.maxRtt, rtt);
            t.sum += static_cast<double>(rtt);
            t.sumOfSquares += static_cast<double>(rtt) * static_cast<double>(rtt);
            ++t.replies;
        }
        t.lastMs = probe.timeMs;
        t.lastUp = up;
    }
    return t;
}

void join(Tally& tally, const Tally& next) {
    if (next.sent == 0)
        return;
    if (tally.sent == 0) {
        tally = next;
        return;
    }
    hold(tally, tally.lastUp, tally.lastMs, next.firstMs);
    if (next.replies > 0) {
        tally.minRtt = tally.replies == 0 ? next.minRtt : std::min(tally.minRtt, next.minRtt);
        tally.maxRtt = tally.replies == 0 ? next.maxRtt : std::max(tally.maxRtt, next.maxRtt);
    }
    tally.sent += next.sent;
    tally.lost += next.lost;
    tally.replies += next.replies;
    tally.sum += next.sum;
    tally.sumOfSquares += next.sumOfSquares;
    tally.watchedMs += next.watchedMs;
    tally.upMs += next.upMs;
    tally.lastMs = next.lastMs;
    tally.lastUp = next.lastUp;
}

Figures figuresOf(const Tally& tally, std::int64_t endMs, const std::vector<Outage>& outages) {
    Figures f;
    f.sent = tally.sent;
    if (tally.sent == 0)
        return f;
    f.lost = tally.lost;
    f.lossShare = static_cast<double>(f.lost) / static_cast<double>(f.sent);
    Tally whole = tally;
    hold(whole, whole.lastUp, whole.lastMs, endMs); // the last probe holds until the range's end
    if (whole.watchedMs > 0)
        f.uptime = static_cast<double>(whole.upMs) / static_cast<double>(whole.watchedMs);
    else // probes without time between them: a single probe at the range's end
        f.uptime = 1.0 - f.lossShare;
    if (tally.replies > 0) {
        // ping's mdev: the square root of the mean square less the squared mean (iputils
        // ping_common.c, finish()).
        const double n = static_cast<double>(tally.replies);
        const double mean = tally.sum / n;
        const double variance = std::max(0.0, tally.sumOfSquares / n - mean * mean);
        f.rtt = RoundTrips{static_cast<double>(tally.minRtt) / 1000.0, mean / 1000.0,
                           static_cast<double>(tally.maxRtt) / 1000.0, std::sqrt(variance) / 1000.0};
    }
    for (const Outage& outage : outages)
        if (!f.longest || outage.durationMs > f.longest->durationMs)
            f.longest = outage;
    return f;
}

Figures figuresOf(std::span<const Sample> probes, std::int64_t endMs) {
    return figuresOf(tallyOf(probes), endMs, outagesOf(probes, endMs));
}

void extendRuns(const std::vector<Sample>& probes, std::vector<Tally>& runs) {
    for (std::size_t start = runs.size() * RunLength; start + RunLength <= probes.size(); start += RunLength)
        runs.push_back(tallyOf(std::span(probes).subspan(start, RunLength)));
}

Summary summarize(const std::vector<Sample>& probes, std::size_t first, std::size_t last,
                  const std::vector<Tally>& runs, std::int64_t endMs) {
    Tally tally;
    OutageFinder finder;
    for (std::size_t i = first; i < last;) {
        // A whole run at once where it lies within the range; its probes one by one only when it
        // holds an outage's edge.
        if (i % RunLength == 0 && i / RunLength < runs.size() && i + RunLength <= last) {
            const Tally& run = runs[i / RunLength];
            join(tally, run);
            if (run.lost == 0)
                finder.addAllUp(run.firstMs);
            else
                for (std::size_t k = i; k < i + RunLength; ++k)
                    finder.add(probes[k]);
            i += RunLength;
            continue;
        }
        join(tally, tallyOf(std::span(probes).subspan(i, 1)));
        finder.add(probes[i]);
        ++i;
    }
    Summary summary;
    summary.outages = finder.finish(endMs);
    summary.figures = figuresOf(tally, endMs, summary.outages);
    return summary;
}

QString durationText(std::int64_t ms) {
    std::int64_t s = ms / 1000;
    const std::int64_t days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, seconds = s % 60;
    const auto two = [](std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (days > 0)
        return QStringLiteral("%1 d %2 h %3 min").arg(days).arg(two(hours), two(minutes));
    if (hours > 0)
        return QStringLiteral("%1 h %2 min %3 s").arg(hours).arg(two(minutes), two(seconds));
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(two(seconds));
    return QStringLiteral("%1 s").arg(seconds);
}

std::vector<FigureText> figureTexts(const Figures& f) {
    const QString rtt = f.rtt ? QStringLiteral("min/avg/max/mdev = %1/%2/%3/%4 ms")
                                    .arg(millis(f.rtt->minMs), millis(f.rtt->avgMs), millis(f.rtt->maxMs),
                                         millis(f.rtt->mdevMs))
                              : QStringLiteral("no replies");
    return {
        {QStringLiteral("Probes sent"), QString::number(f.sent)},
        {QStringLiteral("Lost"),
         QStringLiteral("%1 (%2%)").arg(f.lost).arg(QString::number(f.lossShare * 100.0, 'f', 1))},
        {QStringLiteral("Uptime"),
         f.uptime ? QString::number(*f.uptime * 100.0, 'f', 2) + QLatin1Char('%') : QStringLiteral("–")},
        {QStringLiteral("Round trip"), rtt},
        {QStringLiteral("Longest outage"),
         f.longest ? QStringLiteral("%1 (%2)").arg(durationText(f.longest->durationMs), f.longest->what)
                   : QStringLiteral("none")},
    };
}

QString figuresText(const Figures& f) {
    QStringList lines;
    for (const FigureText& figure : figureTexts(f))
        lines << figure.name + QStringLiteral(": ") + figure.value;
    return lines.join(QLatin1Char('\n'));
}

} // namespace history
