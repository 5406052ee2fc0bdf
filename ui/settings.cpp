#include "ui/settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace ui {

namespace {

using namespace settingsKey;

// INI keeps every value as text, so a type is judged by the text: QVariant's own conversions
// would take "maybe" for true and "3 probes" for nothing at all.
class Reader {
public:
    explicit Reader(const QString& path) : file_(path, QSettings::IniFormat) {}

    bool flag(QLatin1String key, bool fallback) {
        if (!file_.contains(key))
            return fallback;
        const QString text = file_.value(key).toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
        wrong(key, QStringLiteral("is neither true nor false"), fallback ? "true" : "false");
        return fallback;
    }
    int number(QLatin1String key, int fallback, int min, int max) {
        if (!file_.contains(key))
            return fallback;
        bool ok = false;
        const int n = file_.value(key).toString().trimmed().toInt(&ok);
        if (ok && n >= min && n <= max)
            return n;
        wrong(key, QStringLiteral("is not a whole number from %1 to %2").arg(min).arg(max),
              QString::number(fallback));
        return fallback;
    }
    QString text(QLatin1String key) {
        const QVariant value = file_.value(key);
        // An unquoted comma makes QSettings read a list.
        if (value.userType() == QMetaType::QStringList) {
            wrong(key, QStringLiteral("is a list (put it in double quotes)"), QStringLiteral("none"));
            return QString();
        }
        return value.toString();
    }

    QStringList defaulted;

private:
    void wrong(QLatin1String key, const QString& why, const QString& used) {
        const QVariant value = file_.value(key);
        const QString shown = value.userType() == QMetaType::QStringList
                                  ? value.toStringList().join(QLatin1String(", "))
                                  : value.toString();
        defaulted << QStringLiteral("%1 = \"%2\" %3; %4 is used").arg(key, shown, why, used);
    }

    QSettings file_;
};

} // namespace

QString settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarvok/tarvok.conf");
}

SettingsRead readSettings(const QString& path) {
    Reader reader(path);
    const Settings defaults;
    SettingsRead read;
    alerts::AlertSettings& alerts = read.settings.alerts;
    alerts.everyChange = reader.flag(EveryChange, defaults.alerts.everyChange);
    alerts.thresholds.downAfter = reader.number(DownAfter, defaults.alerts.thresholds.downAfter,
                                                alerts::Thresholds::Min, alerts::Thresholds::Max);
    alerts.thresholds.upAfter = reader.number(UpAfter, defaults.alerts.thresholds.upAfter,
                                              alerts::Thresholds::Min, alerts::Thresholds::Max);
    alerts.commandLine = reader.text(Command);
    read.settings.historyKeepDays =
        reader.number(KeepDays, defaults.historyKeepDays, Settings::KeepDaysMin, Settings::KeepDaysMax);
    read.defaulted = reader.defaulted;
    return read;
}

bool writeSettings(const QString& path, const Settings& settings) {
    QSettings file(path, QSettings::IniFormat);
    file.setValue(EveryChange, settings.alerts.everyChange);
    file.setValue(DownAfter, settings.alerts.thresholds.downAfter);
    file.setValue(UpAfter, settings.alerts.thresholds.upAfter);
    file.setValue(Command, settings.alerts.commandLine);
    file.setValue(KeepDays, settings.historyKeepDays);
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace ui
