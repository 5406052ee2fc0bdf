// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alerts, the tray and the preferences wired to the main window: the alerts observe the
// session's probes, post through the toolkit's notification, read the window's beep options and
// hear when it is restored; the tray and the window's context menu open the preferences.
#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "alerts/alert_monitor.h"
#include "alerts/change_command.h"
#include "diagnosis/diagnosis.h"
#include "ui/preferences.h"
#include "ui/settings.h"
#include "ui/tray.h"

namespace ui {

class BreakFinding;
class Form1;
class QtToolkit;

class Alerting : public QObject, private alerts::NoticeSurface {
    Q_OBJECT
public:
    // commandLineOverride: --on-change, which holds for this run over the saved command.
    // settingsFile: the settings file; empty for the user's own. diagnoser: where the alerts find
    // where the break is; none looks for nothing.
    Alerting(Form1& form, QtToolkit& toolkit, std::optional<QString> commandLineOverride,
             const QString& settingsFile = QString(), alerts::Deadline* commandDeadline = nullptr,
             diagnosis::Diagnoser* diagnoser = nullptr);
    ~Alerting() override;

    alerts::AlertMonitor& monitor() { return monitor_; }
    alerts::ChangeCommand& command() { return command_; }
    // For a program ending in exit(3): its notification taken down before it returns.
    void withdrawNotificationBeforeExit();
    Tray& tray() { return tray_; }
    // Null without a diagnoser.
    BreakFinding* breakFinding() { return breakFinding_.get(); }
    void apply(const Settings& settings);
    void openPreferences();
    // The preferences while they are open; null once closed.
    PreferencesDialog* preferences() const { return preferences_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool windowMinimized() const override;
    bool beepsFor(alerts::LinkState state) const override;
    void post(const alerts::Notice& notice) override;
    void withdraw() override;
    void tellProblems(const SettingsRead& read);
    void watchSettingsFile();
    void settingsFileChanged();

    Form1& form_;
    QtToolkit& toolkit_;
    std::optional<QString> commandLineOverride_;
    QString settingsFile_;
    alerts::ChangeCommand command_;
    alerts::AlertMonitor monitor_;
    Tray tray_;
    QPointer<PreferencesDialog> preferences_;
    QFileSystemWatcher settingsWatch_; // the settings file and its folder
    SettingsRead lastRead_;            // the file as this run last read it
    std::unique_ptr<BreakFinding> breakFinding_;
};

} // namespace ui
