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

std::vector<Outage> outagesOf(std::span<const Sample> probes, std::int64_t endMs) {
    std::vector<Outage> outages;
    bool inOutage = false;
    for (const Sample& probe : probes) {
        const bool up = probe.verdict == Verdict::Online;
        if (!up && !inOutage) {
            outages.push_back(Outage{probe.timeMs, std::nullopt, 0, whatOf(probe)});
            inOutage = true;
        } else if (up && inOutage) {
            outages.back().endMs = probe.timeMs;
            outages.back().durationMs = probe.timeMs - outages.back().startMs;
            inOutage = false;
        }
    }
    if (inOutage)
        outages.back().durationMs = std::max<std::int64_t>(0, endMs - outages.back().startMs);
    return outages;
}

Figures figuresOf(std::span<const Sample> probes, std::int64_t endMs, const std::vector<Outage>* outages) {
    Figures f;
    f.sent = static_cast<std::int64_t>(probes.size());
    if (probes.empty())
        return f;

    std::int64_t replies = 0;
    double sum = 0, sumOfSquares = 0; // µs, µs²
    std::int64_t minRtt = 0, maxRtt = 0;
    std::int64_t watchedMs = 0, upMs = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const Sample& probe = probes[i];
        const bool up = probe.verdict == Verdict::Online;
        if (!up)
            ++f.lost;
        if (probe.hasReply()) {
            const std::int64_t rtt = probe.rttMicros;
            minRtt = replies == 0 ? rtt : std::min(minRtt, rtt);
            maxRtt = replies == 0 ? rtt : std::max(maxRtt, rtt);
            sum += static_cast<double>(rtt);
            sumOfSquares += static_cast<double>(rtt) * static_cast<double>(rtt);
            ++replies;
        }
        // A probe's verdict holds until the next probe, or until the range's end after the last.
        const std::int64_t until = i + 1 < probes.size() ? probes[i + 1].timeMs : endMs;
        const std::int64_t held = until - probe.timeMs;
        if (held > 0 && held <= WatchedGapMs) {
            watchedMs += held;
            if (up)
                upMs += held;
        }
    }
    f.lossShare = static_cast<double>(f.lost) / static_cast<double>(f.sent);
    if (watchedMs > 0)
        f.uptime = static_cast<double>(upMs) / static_cast<double>(watchedMs);
    else // probes without time between them: a single probe at the range's end
        f.uptime = 1.0 - f.lossShare;
    if (replies > 0) {
        // ping's mdev: the square root of the mean square less the squared mean (iputils
        // ping_common.c, finish()).
        const double n = static_cast<double>(replies);
        const double mean = sum / n;
        const double variance = std::max(0.0, sumOfSquares / n - mean * mean);
        f.rtt = RoundTrips{static_cast<double>(minRtt) / 1000.0, mean / 1000.0,
                           static_cast<double>(maxRtt) / 1000.0, std::sqrt(variance) / 1000.0};
    }
    const std::vector<Outage> found = outages ? std::vector<Outage>() : outagesOf(probes, endMs);
    for (const Outage& outage : outages ? *outages : found)
        if (!f.longest || outage.durationMs > f.longest->durationMs)
            f.longest = outage;
    return f;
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
