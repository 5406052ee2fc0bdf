// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Switches the process locale for one test and back again: the text conversions follow LC_CTYPE.
// localePath, when given, is where setlocale looks for a locale built by the test (LOCPATH).
#include <QByteArray>
#include <QtGlobal>
#include <clocale>

class LocaleScope {
public:
    explicit LocaleScope(const char* name, const QByteArray& localePath = QByteArray())
        : saved_(std::setlocale(LC_ALL, nullptr)) {
        if (!localePath.isEmpty())
            qputenv("LOCPATH", localePath);
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        if (!localePath.isEmpty())
            qunsetenv("LOCPATH");
    }
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.constData()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    bool active() const { return active_; }

private:
    QByteArray saved_;
    bool active_ = false;
};
