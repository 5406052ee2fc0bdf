// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The preferences: alerts at every change, the two thresholds, the change command and how many
// days of history to keep. Each edit is saved at once and handed on; values the file held out of
// range or of the wrong type are named at the top, with the default used in their place, as are a
// file that cannot be read and an edit that could not be saved.
#include <QDialog>
#include <functional>
#include <optional>

#include "ui/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ui {

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // commandLineOverride: the change command given on the command line, which holds for this run.
    PreferencesDialog(const QString& path, std::optional<QString> commandLineOverride,
                      std::function<void(const Settings&)> applied, QWidget* parent = nullptr);

    const Settings& settings() const { return settings_; }

    // The file as it reads now, changed by another program: the dialog shows it, and the edits to
    // come are saved over it.
    void follow(const SettingsRead& read);

private:
    void edited();
    void showProblems(const SettingsRead& read);

    QString path_;
    std::function<void(const Settings&)> applied_;
    Settings settings_;
    QCheckBox* everyChange_ = nullptr;
    QSpinBox* downAfter_ = nullptr;
    QSpinBox* upAfter_ = nullptr;
    QLineEdit* command_ = nullptr;
    QSpinBox* keepDays_ = nullptr;
    QLabel* unreadable_ = nullptr; // why the file could not be read
    QLabel* defaulted_ = nullptr;  // the keys read as their defaults
    QLabel* saveError_ = nullptr;  // why the last edit was not saved
    bool following_ = false;       // the file's values are being shown, not edited
};

} // namespace ui
