#pragma once
// The program's settings file, tarvok.conf in INI form under $XDG_CONFIG_HOME/tarvok. Every key is
// read with its default and its range; a value out of range or of the wrong type reads as the
// default, and the reading says which keys did.
#include <QString>
#include <QStringList>

#include "alerts/alert_monitor.h"

namespace ui {

// The keys of tarvok.conf; history/keep_days is read by the history store as well.
namespace settingsKey {
inline constexpr QLatin1String EveryChange("alerts/every_change");
inline constexpr QLatin1String DownAfter("alerts/down_after");
inline constexpr QLatin1String UpAfter("alerts/up_after");
inline constexpr QLatin1String Command("alerts/command");
inline constexpr QLatin1String KeepDays("history/keep_days");
} // namespace settingsKey

struct Settings {
    static constexpr int KeepDaysMin = 1;
    static constexpr int KeepDaysMax = 3650;
    alerts::AlertSettings alerts;
    int historyKeepDays = 31;
};

struct SettingsRead {
    Settings settings;
    QStringList defaulted; // one line a key that read as its default: what was wrong with it
};

// $XDG_CONFIG_HOME/tarvok/tarvok.conf
QString settingsPath();

SettingsRead readSettings(const QString& path);
// Written at once; false when the file could not be written.
bool writeSettings(const QString& path, const Settings& settings);

} // namespace ui
