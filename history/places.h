// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the history lives and how long it is kept.
#include <QString>

#include "settings/settings_file.h"

namespace history {

inline constexpr int DefaultKeepDays = settings::KeepDays.fallback;
inline constexpr int MinKeepDays = settings::KeepDays.min;
inline constexpr int MaxKeepDays = settings::KeepDays.max;

// $XDG_STATE_HOME/tarvok/history.sqlite3, by default ~/.local/state/tarvok/history.sqlite3 (the XDG
// Base Directory rules; Qt 6.4's QStandardPaths has no state location yet).
QString storePath();

// history/keep_days of the settings file (settings::settingsPath()), read as the preferences read
// it; the default when it is missing, not a whole number or out of range.
int keepDays(const QString& settingsPath);

} // namespace history
