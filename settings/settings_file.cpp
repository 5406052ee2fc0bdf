// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_file.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace settings {

namespace {

// What QSettings reads as INI: blank lines, comments, [sections] and key=value lines, a value
// going on past a line that ends in a backslash. Anything else is not a settings file of ours,
// and QSettings would read it as keys of its own making.
QString notIni(const QByteArray& content) {
    if (content.contains('\0'))
        return QStringLiteral("it is not text");
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(content);
    if (utf8.hasError())
        return QStringLiteral("it is not UTF-8 text");
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool continued = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const bool wasContinued = std::exchange(continued, line.endsWith(QLatin1Char('\\')));
        if (wasContinued || line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')) || line.contains(QLatin1Char('=')) ||
            (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))))
            continue;
        return QStringLiteral("line %1 is neither a [section] nor key=value").arg(i + 1);
    }
    return QString();
}

} // namespace

struct SettingsFile::Values {
    explicit Values(const QString& path) : file(path, QSettings::IniFormat) {}
    QSettings file;
};

QString settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarvok/tarvok.conf");
}

SettingsFile::SettingsFile(const QString& path) : values_(nullptr) {
    QFile file(path);
    if (!file.exists())
        return;
    QString why;
    if (!file.open(QIODevice::ReadOnly))
        why = file.errorString();
    else
        why = notIni(file.readAll());
    if (why.isEmpty()) {
        values_ = new Values(path);
        if (values_->file.status() != QSettings::NoError)
            why = QStringLiteral("it is not in INI form");
    }
    if (!why.isEmpty()) {
        delete std::exchange(values_, nullptr);
        unreadable_ = QStringLiteral("%1 cannot be read (%2)").arg(path, why);
    }
}

SettingsFile::~SettingsFile() {
    delete values_;
}

// INI keeps every value as text, so a type is judged by the text: QVariant's own conversions
// would take "maybe" for true and "3 probes" for nothing at all.
bool SettingsFile::flag(const FlagKey& key) {
    if (!values_ || !values_->file.contains(key.name))
        return key.fallback;
    const QString text = values_->file.value(key.name).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    wrong(key.name, QStringLiteral("is neither true nor false"),
          key.fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return key.fallback;
}

int SettingsFile::number(const NumberKey& key) {
    if (!values_ || !values_->file.contains(key.name))
        return key.fallback;
    bool ok = false;
    const int n = values_->file.value(key.name).toString().trimmed().toInt(&ok);
    if (ok && n >= key.min && n <= key.max)
        return n;
    wrong(key.name, QStringLiteral("is not a whole number from %1 to %2").arg(key.min).arg(key.max),
          QString::number(key.fallback));
    return key.fallback;
}

QString SettingsFile::text(const TextKey& key) {
    if (!values_)
        return QString();
    const QVariant value = values_->file.value(key.name);
    // An unquoted comma makes QSettings read a list.
    if (value.userType() == QMetaType::QStringList) {
        wrong(key.name, QStringLiteral("is a list (put it in double quotes)"), QStringLiteral("none"));
        return QString();
    }
    return value.toString();
}

void SettingsFile::wrong(QLatin1String key, const QString& why, const QString& used) {
    const QVariant value = values_->file.value(key);
    const QString shown = value.userType() == QMetaType::QStringList
                              ? value.toStringList().join(QLatin1String(", "))
                              : value.toString();
    defaulted_ << QStringLiteral("%1 = \"%2\" %3; %4 is used").arg(key, shown, why, used);
}

QString writeKeys(const QString& path, const std::vector<std::pair<QLatin1String, QVariant>>& values) {
    if (const SettingsFile now(path); !now.unreadable().isEmpty())
        return now.unreadable() + QStringLiteral(", so it is not written over");
    // QSettings writes the keys set here over the file as it reads it again now (QSettings::sync).
    QSettings file(path, QSettings::IniFormat);
    for (const auto& [key, value] : values)
        file.setValue(key, value);
    file.sync();
    if (file.status() != QSettings::NoError)
        return QStringLiteral("%1 cannot be written").arg(path);
    return QString();
}

} // namespace settings
