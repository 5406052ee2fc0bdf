// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_text.h"

#include <QDateTime>
#include <QStringList>

#include "monitor/duration_text.h"
#include "net/Module1.h"

namespace ui {

namespace {

// µs as ping prints them: whole milliseconds, a point, three digits (ping_common.c).
QString millis(std::int64_t us) {
    // The remainder is padded to three digits so that the fraction keeps its place value: 1047
    // gives "1.047" and 47 gives "0.047", where an unpadded 47 would read as "0.47".
    return QStringLiteral("%1.%2").arg(us / 1000).arg(us % 1000, 3, 10, QLatin1Char('0'));
}

// Takes a fraction of one, not a percentage: 0.015 with one decimal gives "1.5 %".
QString percent(double share, int decimals) {
    return QString::number(share * 100.0, 'f', decimals) + QStringLiteral(" %");
}

// A NO DNS part is named by its verdict, as no echo was sent whose status could be told.
QString partWhat(const history::OutagePart& part) {
    return part.verdict == monitor::Verdict::NoDns ? monitor::verdictWord(part.verdict)
                                                   : Module1::StatusText(part.status);
}

} // namespace

QString historyTimeText(std::int64_t ms, const QTimeZone& zone) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, zone);
    // Asked of the moment itself, so the offset is the one in force then, in whole minutes east of
    // UTC.
    const int offset = time.offsetFromUtc() / 60;
    // The sign comes from the whole offset and the digits from its absolute value: -210 minutes
    // gives "-03:30", and -30 gives "-00:30", whose hours alone would have lost the sign.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
}

QString outageWhatText(const history::Outage& outage) {
    if (outage.parts.size() == 1)
        return partWhat(outage.parts.front());
    QStringList parts;
    for (const history::OutagePart& part : outage.parts) {
        // For NO DNS partWhat() already returns the verdict's word, so putting the verdict in
        // front would say it twice.
        const QString what = part.verdict == monitor::Verdict::NoDns
                                 ? partWhat(part)
                                 : monitor::verdictWord(part.verdict) + QLatin1Char(' ') + partWhat(part);
        parts << what + QLatin1Char(' ') + monitor::durationText(part.ms);
    }
    return parts.join(QStringLiteral(" + "));
}

QString roundTripText(const history::RoundTrips& rtt) {
    return QStringLiteral("min/avg/max/mdev = %1/%2/%3/%4 ms")
        .arg(millis(rtt.minUs), millis(rtt.avgUs), millis(rtt.maxUs), millis(rtt.mdevUs));
}

std::vector<FigureText> figureTexts(const history::Figures& f) {
    // With no echoes there is no share to work out, so the bare count stands and nothing is
    // divided by zero; 3 lost of 200 gives "3 of 200 (1.5 %)".
    const QString lost = f.echoes > 0 ? QStringLiteral("%1 of %2 (%3)")
                                            .arg(f.lost)
                                            .arg(f.echoes)
                                            .arg(percent(double(f.lost) / double(f.echoes), 1))
                                      : QString::number(f.lost);
    const QString down = f.watchedMs > 0
                             ? QStringLiteral("%1 of %2 watched")
                                   .arg(monitor::durationText(f.downMs), monitor::durationText(f.watchedMs))
                             : QStringLiteral("–");
    // The history window makes its labels from the rows of an empty Figures and later fills them
    // by index, so the number and order of rows must not depend on the values: a missing value
    // gets a placeholder, never a missing row. The window also compares the caption "Longest
    // outage" by its text while a range loads.
    return {
        {QStringLiteral("Probes"), QString::number(f.probes)},
        {QStringLiteral("Echoes lost"), lost},
        {QStringLiteral("NO DNS, no echo sent"), QString::number(f.noDns)},
        {QStringLiteral("Down time"), down},
        {QStringLiteral("Uptime"), f.uptime ? percent(*f.uptime, 2) : QStringLiteral("–")},
        {QStringLiteral("Round trip"), f.rtt ? roundTripText(*f.rtt) : QStringLiteral("no replies")},
        {QStringLiteral("Longest outage"),
         f.longest ? QStringLiteral("%1 (%2)").arg(monitor::durationText(f.longest->durationMs()),
                                                   outageWhatText(*f.longest))
                   : QStringLiteral("none")},
    };
}

QString figuresText(const history::Figures& figures, const QString& host, std::int64_t fromMs,
                    std::int64_t toMs, const QTimeZone& zone) {
    QStringList lines;
    // One arg() call puts in all three texts at once, so a "%2" within the host, as an IPv6 scope
    // may have, is not taken for a placeholder.
    lines << QStringLiteral("History of %1 from %2 to %3")
                 .arg(host, historyTimeText(fromMs, zone), historyTimeText(toMs, zone));
    for (const FigureText& figure : figureTexts(figures))
        lines << figure.name + QStringLiteral(": ") + figure.value;
    return lines.join(QLatin1Char('\n'));
}

} // namespace ui
