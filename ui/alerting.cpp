#include "ui/alerting.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QWindowStateChangeEvent>

#include "ui/Form1.h"
#include "ui/preferences.h"
#include "ui/toolkit.h"

namespace ui {

Alerting::Alerting(Form1& form, QtToolkit& toolkit, std::optional<QString> commandLineOverride,
                   const QString& settingsFile, alerts::Deadline* commandDeadline)
    : form_(form), toolkit_(toolkit), commandLineOverride_(std::move(commandLineOverride)),
      settingsFile_(settingsFile.isEmpty() ? settingsPath() : settingsFile), command_(commandDeadline),
      monitor_(*this, command_), tray_(form, toolkit, monitor_) {
    const SettingsRead read = readSettings(settingsFile_);
    for (const QString& line : read.defaulted)
        qWarning("Settings: %s", qUtf8Printable(line));
    apply(read.settings);
    form_.session().addObserver(monitor_);
    monitor_.updated = [this] { tray_.refresh(); };
    tray_.openPreferences = [this] { openPreferences(); };
    auto* preferences = new QAction(QStringLiteral("Preferences…"), this);
    connect(preferences, &QAction::triggered, this, &Alerting::openPreferences);
    form_.addContextEntry(preferences);
    form_.installEventFilter(this);
    toolkit_.onNotificationClosed = [this] { monitor_.notices().noticeClosed(); };
}

Alerting::~Alerting() {
    toolkit_.onNotificationClosed = nullptr;
    form_.removeEventFilter(this);
}

void Alerting::apply(const Settings& settings) {
    alerts::AlertSettings alerts = settings.alerts;
    if (commandLineOverride_)
        alerts.commandLine = *commandLineOverride_;
    monitor_.apply(alerts);
}

void Alerting::openPreferences() {
    PreferencesDialog dialog(
        settingsFile_, commandLineOverride_, [this](const Settings& s) { apply(s); }, &form_);
    toolkit_.showModal(dialog);
}

bool Alerting::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if (change->oldState().testFlag(Qt::WindowMinimized) && !form_.isMinimized())
            monitor_.notices().windowRestored();
    }
    return QObject::eventFilter(watched, event);
}

bool Alerting::windowMinimized() const {
    return form_.isMinimized();
}

bool Alerting::beepsFor(alerts::LinkState state) const {
    // The session's own options, as the window told it of them.
    const auto beep = form_.session().state().options.beep;
    return beep == (state == alerts::LinkState::Up ? monitor::SessionOptions::Beep::OnOnline
                                                   : monitor::SessionOptions::Beep::OnOffline);
}

void Alerting::post(const alerts::Notice& notice) {
    toolkit_.showNotification(notice);
}

void Alerting::withdraw() {
    toolkit_.withdrawNotification();
}

} // namespace ui
