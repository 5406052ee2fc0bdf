// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history window's words for what history/ works out: the figures with their captions, what
// an outage was made of, and times that say their UTC offset.
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <vector>

#include "history/figures.h"

namespace ui {

// "2026-10-25 02:55:00 +02:00": the offset makes the hour of a change of summer time unambiguous.
QString historyTimeText(std::int64_t ms, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "NO DNS", or the echo's status text ("11010   [ ip req timed out ]") for a single kind; each kind
// with its time ("OFFLINE 11010 ... 2 min + NO DNS 3 min") when it was made of several.
QString outageWhatText(const history::Outage& outage);

// Each figure's caption and its value as text, in the order the window shows them.
struct FigureText {
    QString name;
    QString value;
};
std::vector<FigureText> figureTexts(const history::Figures& figures);
// The figures to copy: a first line naming the host and the range, then one "name: value" a line.
QString figuresText(const history::Figures& figures, const QString& host, std::int64_t fromMs,
                    std::int64_t toMs, const QTimeZone& zone = QTimeZone::systemTimeZone());
// ping's "min/avg/max/mdev = 1.000/2.333/4.000/1.247 ms".
QString roundTripText(const history::RoundTrips& rtt);

} // namespace ui
