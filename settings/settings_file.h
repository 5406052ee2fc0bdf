// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// tarvok.conf, in INI form under $XDG_CONFIG_HOME/tarvok: its keys, each with its default and its
// bounds, read by one reader that judges the text, and written key by key over the file as it is
// at the moment of writing, so that two programs editing different keys keep both edits.
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

namespace settings {

struct FlagKey {
    QLatin1String name;
    bool fallback;
};
struct NumberKey {
    QLatin1String name;
    int fallback;
    int min;
    int max;
};
struct TextKey {
    QLatin1String name;
};

// Every key of the file.
inline constexpr FlagKey EveryChange{QLatin1String("alerts/every_change"), false};
inline constexpr NumberKey DownAfter{QLatin1String("alerts/down_after"), 1, 1, 10};
inline constexpr NumberKey UpAfter{QLatin1String("alerts/up_after"), 1, 1, 10};
inline constexpr TextKey Command{QLatin1String("alerts/command")};
inline constexpr NumberKey KeepDays{QLatin1String("history/keep_days"), 31, 1, 3650};

// $XDG_CONFIG_HOME/tarvok/tarvok.conf
QString settingsPath();

// One reading of the file. A missing file reads as all defaults, silently; a file that is there
// and cannot be read (no permission, not text in INI form) reads as all defaults too, and says
// why in unreadable().
class SettingsFile {
public:
    explicit SettingsFile(const QString& path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    bool flag(const FlagKey& key);
    int number(const NumberKey& key);
    QString text(const TextKey& key);

    // Why the file could not be read, in a few words with its path; empty when it could.
    const QString& unreadable() const { return unreadable_; }
    // One line a key that read as its default: what was wrong with it.
    const QStringList& defaulted() const { return defaulted_; }

private:
    void wrong(QLatin1String key, const QString& why, const QString& used);

    QString unreadable_;
    QStringList defaulted_;
    struct Values;
    Values* values_;
};

// Sets these keys in the file and leaves every other one as the file has it now (a key another
// program wrote since this one read the file stays). The folder is made when missing. Empty when
// saved; else why not. A file that cannot be read is not written over.
QString writeKeys(const QString& path, const std::vector<std::pair<QLatin1String, QVariant>>& values);

} // namespace settings
