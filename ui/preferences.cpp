// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Comes before setValue, which clamps to the range: a new QSpinBox spans 0 to 99 and would cut
    // 365 down to 99.
    box->setRange(min, max);
    const auto suffixFor = [box, one = std::move(one), many = std::move(many)](int n) {
        box->setSuffix(n == 1 ? one : many);
    };
    QObject::connect(box, &QSpinBox::valueChanged, box, suffixFor);
    box->setValue(value);
    // Needed besides the connection: setValue emits nothing when the box already holds that value,
    // and the suffix would then stay empty until the first change.
    suffixFor(value);
    return box;
}

QLabel* note(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // These labels show text from outside the program, such as the command given at start; as
    // plain text, a "<" in it is not taken for markup.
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
    // The base for edited(), which saves only what differs from it.
    settings_ = read.settings;
    const alerts::AlertSettings& alerts = settings_.alerts;

    auto* layout = new QVBoxLayout(this);
    unreadable_ = note(QString(), "Unreadable", this);
    layout->addWidget(unreadable_);
    defaulted_ = note(QString(), "Defaulted", this);
    layout->addWidget(defaulted_);
    saveError_ = note(QString(), "SaveError", this);
    saveError_->hide();
    layout->addWidget(saveError_);
    showProblems(read);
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
    // Only tells the user which command this run uses. The field above still shows the file's
    // command, and editing it saves to the file.
    if (commandLineOverride)
        form->addRow(
            note(QStringLiteral("This run uses the command given with --on-change: ") + *commandLineOverride,
                 "OnChangeNote", this));
    keepDays_ = spinBox("KeepDays", Settings::KeepDaysMin, Settings::KeepDaysMax, settings_.historyKeepDays,
                        QStringLiteral(" day"), QStringLiteral(" days"), this);
    form->addRow(QStringLiteral("Keep history for"), keepDays_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close carries the reject role, hence this signal. It undoes nothing, since each edit has
    // already been handled by then.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected only now that the controls hold their values, so filling them in does not count as
    // an edit and writes nothing.
    connect(everyChange_, &QCheckBox::toggled, this, &PreferencesDialog::edited);
    for (QSpinBox* box : {downAfter_, upAfter_, keepDays_})
        connect(box, &QSpinBox::valueChanged, this, &PreferencesDialog::edited);
    // Fires on Enter or when the field loses the focus, not at each key, so a half-typed command
    // is neither saved nor applied.
    connect(command_, &QLineEdit::editingFinished, this, &PreferencesDialog::edited);
}

// Runs when the dialog is built and again from follow(), so it must also clear and hide what an
// earlier reading reported.
void PreferencesDialog::showProblems(const SettingsRead& read) {
    unreadable_->setText(read.unreadable.isEmpty()
                             ? QString()
                             : read.unreadable + QStringLiteral(": every value below is its default"));
    unreadable_->setVisible(!read.unreadable.isEmpty());
    defaulted_->setText(read.defaulted.isEmpty() ? QString()
                                                 : QStringLiteral("Read as their defaults:\n") +
                                                       read.defaulted.join(QLatin1Char('\n')));
    defaulted_->setVisible(!read.defaulted.isEmpty());
}

// Only what this edit changed is saved, over the file as it is now: another program's edits to
// the other keys stay.
void PreferencesDialog::edited() {
    // Set while follow() fills the controls: their signals arrive here at once, and would write
    // the file's own values back, or a mix of old and new ones.
    if (following_)
        return;
    Settings now = settings_;
    now.alerts.everyChange = everyChange_->isChecked();
    now.alerts.thresholds = {downAfter_->value(), upAfter_->value()};
    // Trimmed, so a field holding only spaces counts as no command.
    now.alerts.commandLine = command_->text().trimmed();
    now.historyKeepDays = keepDays_->value();
    // Compares with the values before this edit, so it has to run before settings_ takes the new
    // ones below.
    const QString error = saveChanges(path_, settings_, now);
    if (!error.isEmpty())
        qWarning("Preferences: not saved: %s", qUtf8Printable(error));
    saveError_->setText(error.isEmpty() ? QString() : QStringLiteral("Not saved: ") + error);
    saveError_->setVisible(!error.isEmpty());
    settings_ = now;
    if (applied_)
        applied_(settings_);
}

// Takes over values that another program wrote. The controls are set under following_, and
// settings_ becomes the new base, so the next edit is compared with the file's values and not with
// those shown before.
void PreferencesDialog::follow(const SettingsRead& read) {
    const Settings& s = read.settings;
    // Not an edit of ours: nothing is saved (the boxes' own signals still keep their captions).
    following_ = true;
    everyChange_->setChecked(s.alerts.everyChange);
    downAfter_->setValue(s.alerts.thresholds.downAfter);
    upAfter_->setValue(s.alerts.thresholds.upAfter);
    keepDays_->setValue(s.historyKeepDays);
    // A command being typed stays as the user has it; its edit is saved when finished.
    if (command_->text().trimmed() == settings_.alerts.commandLine)
        command_->setText(s.alerts.commandLine);
    following_ = false;
    // Replaced only after the command check above, which needs the old value: a field that still
    // matches it has not been touched and may take the file's command, while one that differs is
    // being typed in.
    settings_ = s;
    showProblems(read);
}

} // namespace ui
