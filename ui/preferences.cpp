#include "ui/preferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ui {

namespace {

// The suffix follows the number: "1 lost probe in a row", "3 lost probes in a row".
QSpinBox* spinBox(const char* name, int min, int max, int value, QString one, QString many, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(min, max);
    const auto suffixFor = [box, one = std::move(one), many = std::move(many)](int n) {
        box->setSuffix(n == 1 ? one : many);
    };
    QObject::connect(box, &QSpinBox::valueChanged, box, suffixFor);
    box->setValue(value);
    suffixFor(value);
    return box;
}

QLabel* note(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

PreferencesDialog::PreferencesDialog(const QString& path, std::optional<QString> commandLineOverride,
                                     std::function<void(const Settings&)> applied, QWidget* parent)
    : QDialog(parent), path_(path), applied_(std::move(applied)) {
    setObjectName(QStringLiteral("Preferences"));
    setWindowTitle(QStringLiteral("Tarvok preferences"));
    const SettingsRead read = readSettings(path_);
    settings_ = read.settings;
    const alerts::AlertSettings& alerts = settings_.alerts;

    auto* layout = new QVBoxLayout(this);
    if (!read.defaulted.isEmpty())
        layout->addWidget(
            note(QStringLiteral("Read as their defaults:\n") + read.defaulted.join(QLatin1Char('\n')),
                 "Defaulted", this));
    auto* form = new QFormLayout;
    layout->addLayout(form);
    everyChange_ =
        new QCheckBox(QStringLiteral("Notify at every change of state, whatever the window"), this);
    everyChange_->setObjectName(QStringLiteral("EveryChange"));
    everyChange_->setChecked(alerts.everyChange);
    form->addRow(everyChange_);
    downAfter_ =
        spinBox("DownAfter", alerts::Thresholds::Min, alerts::Thresholds::Max, alerts.thresholds.downAfter,
                QStringLiteral(" lost probe in a row"), QStringLiteral(" lost probes in a row"), this);
    form->addRow(QStringLiteral("Down after"), downAfter_);
    upAfter_ = spinBox("UpAfter", alerts::Thresholds::Min, alerts::Thresholds::Max, alerts.thresholds.upAfter,
                       QStringLiteral(" answered probe in a row"),
                       QStringLiteral(" answered probes in a row"), this);
    form->addRow(QStringLiteral("Up after"), upAfter_);
    command_ = new QLineEdit(alerts.commandLine, this);
    command_->setObjectName(QStringLiteral("Command"));
    command_->setPlaceholderText(QStringLiteral("run through /bin/sh -c at each change; none when empty"));
    form->addRow(QStringLiteral("Change command"), command_);
    if (commandLineOverride)
        form->addRow(
            note(QStringLiteral("This run uses the command given with --on-change: ") + *commandLineOverride,
                 "OnChangeNote", this));
    keepDays_ = spinBox("KeepDays", Settings::KeepDaysMin, Settings::KeepDaysMax, settings_.historyKeepDays,
                        QStringLiteral(" day"), QStringLiteral(" days"), this);
    form->addRow(QStringLiteral("Keep history for"), keepDays_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(everyChange_, &QCheckBox::toggled, this, &PreferencesDialog::edited);
    for (QSpinBox* box : {downAfter_, upAfter_, keepDays_})
        connect(box, &QSpinBox::valueChanged, this, &PreferencesDialog::edited);
    connect(command_, &QLineEdit::editingFinished, this, &PreferencesDialog::edited);
}

void PreferencesDialog::edited() {
    settings_.alerts.everyChange = everyChange_->isChecked();
    settings_.alerts.thresholds = {downAfter_->value(), upAfter_->value()};
    settings_.alerts.commandLine = command_->text().trimmed();
    settings_.historyKeepDays = keepDays_->value();
    if (!writeSettings(path_, settings_))
        qWarning("Preferences: cannot write %s", qUtf8Printable(path_));
    if (applied_)
        applied_(settings_);
}

} // namespace ui
