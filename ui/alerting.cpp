// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/alerting.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QWindowStateChangeEvent>
#include <cstdlib>

#include "ui/Form1.h"
#include "ui/break_finding.h"
#include "ui/companion_window.h"
#include "ui/preferences.h"
#include "ui/toolkit.h"

namespace ui {

namespace {

bool sameSettings(const Settings& a, const Settings& b) {
    return a.alerts.everyChange == b.alerts.everyChange &&
           a.alerts.thresholds.downAfter == b.alerts.thresholds.downAfter &&
           a.alerts.thresholds.upAfter == b.alerts.thresholds.upAfter &&
           a.alerts.commandLine == b.alerts.commandLine && a.historyKeepDays == b.historyKeepDays;
}

// The program may also end in exit(3) from within Qt, which never returns to main(): Qt's X11
// support ends it so when the X server goes away (a logout). The change command must not outlive
// it then either, nor the notification, whose service is on the session bus, which outlives the
// X server.
Alerting* endingWithTheProgram = nullptr;
void endCommandsAtExit() {
    if (!endingWithTheProgram)
        return;
    endingWithTheProgram->command().endAll();
    endingWithTheProgram->withdrawNotificationBeforeExit();
}

} // namespace

Alerting::Alerting(Form1& form, QtToolkit& toolkit, std::optional<QString> commandLineOverride,
                   const QString& settingsFile, alerts::Deadline* commandDeadline,
                   diagnosis::Diagnoser* diagnoser)
    : form_(form), toolkit_(toolkit), commandLineOverride_(std::move(commandLineOverride)),
      settingsFile_(settingsFile.isEmpty() ? settings::settingsPath() : settingsFile),
      command_(commandDeadline), monitor_(*this, command_), tray_(form, toolkit, monitor_) {
    const SettingsRead read = readSettings(settingsFile_);
    tellProblems(read);
    apply(read.settings);
    // A save replaces the file (a new inode under the old name), which a watch on the file alone
    // loses: the folder's watch sees it come back.
    connect(&settingsWatch_, &QFileSystemWatcher::fileChanged, this, &Alerting::settingsFileChanged);
    connect(&settingsWatch_, &QFileSystemWatcher::directoryChanged, this, &Alerting::settingsFileChanged);
    watchSettingsFile();
    form_.session().addObserver(monitor_);
    if (diagnoser) {
        breakFinding_ = std::make_unique<BreakFinding>(monitor_, *diagnoser, &form_,
                                                       [this] { return toolkit_.nowUtcMs(); });
        form_.session().addObserver(*breakFinding_); // after the alerts, whose state it reads
    }
    monitor_.updated = [this] { tray_.refresh(); };
    tray_.openPreferences = [this] { openPreferences(); };
    auto* preferences = new QAction(QStringLiteral("Preferences…"), this);
    connect(preferences, &QAction::triggered, this, &Alerting::openPreferences);
    form_.addContextEntry(preferences);
    form_.installEventFilter(this);
    toolkit_.onNotificationClosed = [this] { monitor_.notices().noticeClosed(); };
    static const bool registered = std::atexit(&endCommandsAtExit) == 0;
    if (registered)
        endingWithTheProgram = this;
}

void Alerting::withdrawNotificationBeforeExit() {
    toolkit_.withdrawNotificationBeforeExit();
}

Alerting::~Alerting() {
    if (endingWithTheProgram == this)
        endingWithTheProgram = nullptr;
    toolkit_.onNotificationClosed = nullptr;
    form_.removeEventFilter(this);
}

void Alerting::apply(const Settings& settings) {
    alerts::AlertSettings alerts = settings.alerts;
    if (commandLineOverride_)
        alerts.commandLine = *commandLineOverride_;
    monitor_.apply(alerts);
}

void Alerting::tellProblems(const SettingsRead& read) {
    if (!read.unreadable.isEmpty())
        qWarning("Settings: %s; every setting is its default", qUtf8Printable(read.unreadable));
    for (const QString& line : read.defaulted)
        qWarning("Settings: %s", qUtf8Printable(line));
    lastRead_ = read;
}

void Alerting::watchSettingsFile() {
    const QFileInfo file(settingsFile_);
    QStringList paths{file.absolutePath()};
    if (file.exists())
        paths << file.absoluteFilePath();
    // Qt warns of each path it cannot watch; one this user may not read is no news.
    for (const QString& path : paths)
        if (QFileInfo(path).isReadable() && !settingsWatch_.files().contains(path) &&
            !settingsWatch_.directories().contains(path))
            settingsWatch_.addPath(path);
}

// Another program (or this one) saved the file: this run follows it, and so do the preferences.
void Alerting::settingsFileChanged() {
    watchSettingsFile();
    const SettingsRead read = readSettings(settingsFile_);
    if (read.unreadable == lastRead_.unreadable && read.defaulted == lastRead_.defaulted &&
        sameSettings(read.settings, lastRead_.settings))
        return;
    if (read.unreadable != lastRead_.unreadable || read.defaulted != lastRead_.defaulted)
        tellProblems(read);
    lastRead_ = read;
    apply(read.settings);
    if (preferences_)
        preferences_->follow(read);
}

// Beside the window, never over the whole program: the tray and the window answer while it is open.
// Asked for again, the one already open comes to the front.
void Alerting::openPreferences() {
    if (!preferences_) {
        preferences_ = new PreferencesDialog(
            settingsFile_, commandLineOverride_, [this](const Settings& s) { apply(s); }, &form_);
        preferences_->setAttribute(Qt::WA_DeleteOnClose);
        preferences_->setWindowModality(Qt::NonModal);
    }
    bringToFront(*preferences_);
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
