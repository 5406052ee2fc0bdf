// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's settings as one value, read from and saved to tarvok.conf through the settings
// table (settings/settings_file.h). Every key is read with its default and its range; a value out
// of range or of the wrong type reads as the default, and the reading says which keys did.
#include <QString>
#include <QStringList>

#include "alerts/alert_monitor.h"
#include "settings/settings_file.h"

namespace ui {

struct Settings {
    static constexpr int KeepDaysMin = settings::KeepDays.min;
    static constexpr int KeepDaysMax = settings::KeepDays.max;
    alerts::AlertSettings alerts;
    int historyKeepDays = settings::KeepDays.fallback;
};

struct SettingsRead {
    Settings settings;
    QString unreadable;    // why the file could not be read, so that all of it is the defaults
    QStringList defaulted; // one line a key that read as its default: what was wrong with it
};

SettingsRead readSettings(const QString& path);
// Every key, written at once; false when the file could not be written.
bool writeSettings(const QString& path, const Settings& settings);
// Only the keys whose values differ between before and after, written over the file as it is
// now; empty when saved (or nothing differs), else why not.
QString saveChanges(const QString& path, const Settings& before, const Settings& after);

} // namespace ui
