// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/places.h"

#include <QDir>

namespace history {

QString storePath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG Base Directory rules: a relative path is invalid and to be ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tarvok/history.sqlite3");
}

int keepDays(const QString& path) {
    return settings::SettingsFile(path).number(settings::KeepDays);
}

} // namespace history
