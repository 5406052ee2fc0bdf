// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray icon: the program's bolt with a badge in the colour of the last verdict, a tooltip
// with the host's state, a left click that brings the window up (or puts it away when it is in
// front), and a menu of the program's main operations. QSystemTrayIcon speaks the StatusNotifierItem
// protocol where the desktop has it and the older tray elsewhere; without a tray nothing shows.
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

#include "alerts/alert_monitor.h"
#include "monitor/seams.h"

class QAction;

namespace ui {

class Form1;

class Tray : public QObject {
    Q_OBJECT
public:
    Tray(Form1& form, monitor::Toolkit& toolkit, const alerts::AlertMonitor& monitor,
         QObject* parent = nullptr);

    // Entries that open windows of others; each does nothing until it is set.
    std::function<void()> openHistory;
    std::function<void()> openPath;
    std::function<void()> openPreferences;

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }
    // Picture, tooltip and the Start / Stop entry from the monitor's state.
    void refresh();

private:
    void refreshToolTip();
    QString toolTipText() const;
    void activated(QSystemTrayIcon::ActivationReason reason);
    void showWindow();
    void startOrStop();

    Form1& form_;
    monitor::Toolkit& toolkit_;
    const alerts::AlertMonitor& monitor_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* startStop_ = nullptr;
    // The clock time of the state's start, as the tooltip shows it: it changes only with the state,
    // and the tooltip is built every second, each time a conversion to local time that has glibc look
    // at the time zone again.
    mutable std::optional<std::int64_t> sinceShownUtcMs_;
    mutable QString sinceShownText_;
    std::optional<monitor::Verdict> shownVerdict_; // the picture's verdict
    bool pictureSet_ = false;
};

} // namespace ui
