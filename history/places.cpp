#include "history/places.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace history {

QString storePath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG Base Directory rules: a relative path is invalid and to be ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tarvok/history.sqlite3");
}

QString settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarvok/tarvok.conf");
}

int keepDays(const QString& path) {
    const QSettings settings(path, QSettings::IniFormat);
    bool ok = false;
    const int days = settings.value(QStringLiteral("history/keep_days")).toString().toInt(&ok);
    return ok && days >= MinKeepDays && days <= MaxKeepDays ? days : DefaultKeepDays;
}

} // namespace history
