#pragma once
// The preferences: alerts at every change, the two thresholds, the change command and how many
// days of history to keep. Each edit is saved at once and handed on; values the file held out of
// range or of the wrong type are named at the top, with the default used in their place.
#include <QDialog>
#include <functional>
#include <optional>

#include "ui/settings.h"

class QCheckBox;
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

private:
    void edited();

    QString path_;
    std::function<void(const Settings&)> applied_;
    Settings settings_;
    QCheckBox* everyChange_ = nullptr;
    QSpinBox* downAfter_ = nullptr;
    QSpinBox* upAfter_ = nullptr;
    QLineEdit* command_ = nullptr;
    QSpinBox* keepDays_ = nullptr;
};

} // namespace ui
