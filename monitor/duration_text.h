// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long something lasted, as the notifications, the tray and the history window say it.
#include <QString>
#include <cstdint>

namespace monitor {

// In the two largest units, floored to the second: "42 s", "5 min 3 s", "2 h 13 min", "3 d 4 h";
// a unit of nothing is left out ("1 min").
QString durationText(std::int64_t ms);

} // namespace monitor
