#pragma once
// Where the history lives and how long it is kept.
#include <QString>

namespace history {

inline constexpr int DefaultKeepDays = 31;
inline constexpr int MinKeepDays = 1;
inline constexpr int MaxKeepDays = 3650;

// $XDG_STATE_HOME/tarvok/history.sqlite3, by default ~/.local/state/tarvok/history.sqlite3 (the XDG
// Base Directory rules; Qt 6.4's QStandardPaths has no state location yet).
QString storePath();

// history/keep_days of the settings file; the default when it is missing, not a whole number or
// out of range.
int keepDays(const QString& settingsPath);
// $XDG_CONFIG_HOME/tarvok/tarvok.conf
QString settingsPath();

} // namespace history
