// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ui {

namespace {

// The alerts' own bounds and defaults are those of the table.
static_assert(settings::DownAfter.min == alerts::Thresholds::Min &&
              settings::DownAfter.max == alerts::Thresholds::Max &&
              settings::UpAfter.min == alerts::Thresholds::Min &&
              settings::UpAfter.max == alerts::Thresholds::Max);
static_assert(settings::DownAfter.fallback == alerts::Thresholds{}.downAfter &&
              settings::UpAfter.fallback == alerts::Thresholds{}.upAfter);

using Values = std::vector<std::pair<QLatin1String, QVariant>>;

// The one list of what gets written, used by writeSettings and saveChanges alike: a setting left
// out here would be read but never saved. The order is free, as saveChanges searches the whole
// list.
Values valuesOf(const Settings& s) {
    return {{settings::EveryChange.name, s.alerts.everyChange},
            {settings::DownAfter.name, s.alerts.thresholds.downAfter},
            {settings::UpAfter.name, s.alerts.thresholds.upAfter},
            {settings::Command.name, s.alerts.commandLine},
            {settings::KeepDays.name, s.historyKeepDays}};
}

} // namespace

// The settings are filled in even when the file cannot be read; what went wrong travels beside
// them, for the caller to show.
SettingsRead readSettings(const QString& path) {
    settings::SettingsFile file(path);
    SettingsRead read;
    alerts::AlertSettings& alerts = read.settings.alerts;
    alerts.everyChange = file.flag(settings::EveryChange);
    alerts.thresholds.downAfter = file.number(settings::DownAfter);
    alerts.thresholds.upAfter = file.number(settings::UpAfter);
    alerts.commandLine = file.text(settings::Command);
    read.settings.historyKeepDays = file.number(settings::KeepDays);
    read.unreadable = file.unreadable();
    read.defaulted = file.defaulted();
    return read;
}

// Writes every key, changed or not, and reduces the error text to a yes or no.
bool writeSettings(const QString& path, const Settings& settings) {
    return settings::writeKeys(path, valuesOf(settings)).isEmpty();
}

// Compares name and value together: raising downAfter from 3 to 5 leaves a single pair to write.
QString saveChanges(const QString& path, const Settings& before, const Settings& after) {
    const Values was = valuesOf(before);
    Values changed;
    for (const auto& value : valuesOf(after))
        if (std::find(was.begin(), was.end(), value) == was.end())
            changed.push_back(value);
    // Without a change the file is not touched and the result is empty, which callers read as
    // success.
    return changed.empty() ? QString() : settings::writeKeys(path, changed);
}

} // namespace ui
