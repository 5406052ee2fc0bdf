// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/duration_text.h"

#include <algorithm>

namespace monitor {

// Turns a length of time into text by testing the unit limits in ascending order, so each division
// gives at least 1; a negative time counts as zero and gives "0 s".
QString durationText(std::int64_t ms) {
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    const auto part = [](std::int64_t n, const char* unit) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit);
    };
    const auto pair = [&](std::int64_t big, const char* bigUnit, std::int64_t small, const char* smallUnit) {
        return small == 0 ? part(big, bigUnit)
                          : part(big, bigUnit) + QLatin1Char(' ') + part(small, smallUnit);
    };
    if (s < 60)
        return part(s, "s");
    if (s < 3600)
        return pair(s / 60, "min", s % 60, "s");
    // What is left over is cut, not rounded: 7199 s gives 1 h and 3599 / 60 = 59 min.
    if (s < 86400)
        return pair(s / 3600, "h", s % 3600 / 60, "min");
    return pair(s / 86400, "d", s % 86400 / 3600, "h");
}

} // namespace monitor
