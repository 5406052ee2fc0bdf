// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLocale>

#include "alerts/notice.h"
#include "monitor/duration_text.h"
#include "ui/Form1.h"
#include "ui/state_picture.h"

namespace ui {

using monitor::Verdict;

Tray::Tray(Form1& form, monitor::Toolkit& toolkit, const alerts::AlertMonitor& monitor, QObject* parent)
    : QObject(parent), form_(form), toolkit_(toolkit), monitor_(monitor) {
    menu_.setObjectName(QStringLiteral("TrayMenu"));
    menu_.addAction(QStringLiteral("Show window"), this, &Tray::showWindow);
    startStop_ = menu_.addAction(QStringLiteral("Start"), this, &Tray::startOrStop);
    menu_.addAction(
        QStringLiteral("History…"), this,
        [this] {
            if (openHistory)
                openHistory();
        });
    menu_.addAction(
        QStringLiteral("Path…"), this,
        [this] {
            if (openPath)
                openPath();
        });
    menu_.addAction(
        QStringLiteral("Preferences…"), this,
        [this] {
            if (openPreferences)
                openPreferences();
        });
    menu_.addAction(QStringLiteral("About"), this, [this] { form_.openAbout(); });
    menu_.addSeparator();
    menu_.addAction(QStringLiteral("Quit"), this, [this] {
        form_.close(); // as the window's own close: the notification goes with it
        QCoreApplication::quit();
    });
    connect(&menu_, &QMenu::aboutToShow, this, &Tray::refresh);
    // The tooltip's "up since … (duration)" is kept true between probes, which may be a minute
    // apart: a tray shows the text it was last given, whenever it is hovered. The session's own
    // tick, every second while it runs, renews it, rather than a timer of its own that would wake
    // the program a second time each second; without a session the text does not change.
    connect(&form_.timer(monitor::Timer::Timer1), &AlignedTimer::timeout, this, &Tray::refreshToolTip);
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, &Tray::activated);
    refresh();
    // On X11 a hidden-for-now icon comes when a tray does. Elsewhere only a StatusNotifierItem
    // host can show it: Qt's fallback there is the X11 tray, which a Wayland session lacks (Qt 6.4
    // warns when it tries). A platform that draws nowhere (offscreen, minimal) has no tray at all.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") ||
        (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
         QSystemTrayIcon::isSystemTrayAvailable()))
        icon_.show();
}

void Tray::refresh() {
    const std::optional<monitor::ProbeOutcome>& last = monitor_.lastOutcome();
    std::optional<Verdict> verdict;
    if (monitor_.sessionRunning() && last)
        verdict = last->verdict;
    if (!pictureSet_ || shownVerdict_ != verdict) {
        icon_.setIcon(QIcon(QPixmap::fromImage(statePicture(verdict))));
        shownVerdict_ = verdict;
        pictureSet_ = true;
    }
    refreshToolTip();
    startStop_->setText(form_.state().SessionActive ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void Tray::refreshToolTip() {
    // Each setting goes out to the tray (a D-Bus signal to a StatusNotifierItem host), also of
    // the text it already shows.
    if (const QString text = toolTipText(); text != icon_.toolTip())
        icon_.setToolTip(text);
}

QString Tray::toolTipText() const {
    const std::optional<monitor::ProbeOutcome>& last = monitor_.lastOutcome();
    if (!monitor_.sessionRunning() || !last)
        return monitor_.sessionRunning() ? QStringLiteral("Tarvok: first probe under way")
                                         : QStringLiteral("Tarvok: not watching");
    // The first line is the program's own text, never the host's: the XEmbed tray (and the
    // StatusNotifierItem hosts that show the text with Qt) reads a tooltip whose first line looks
    // like markup as rich text (Qt::mightBeRichText). A host such as a<b>&c then shows as typed,
    // on a line of its own.
    QStringList lines{QStringLiteral("Tarvok: ") + monitor::verdictWord(last->verdict), last->host};
    QString status = last->statusLine.simplified();
    if (last->rttMicros)
        status += QStringLiteral(", round trip ") + QString::number(*last->rttMicros / 1000) +
                  QStringLiteral(" ms");
    lines << status;
    if (const std::optional<diagnosis::Finding>& finding = monitor_.finding();
        finding && !finding->text.isEmpty())
        lines << finding->text;
    if (const std::optional<alerts::LinkState> state = monitor_.state().state()) {
        const std::int64_t since = monitor_.state().sinceUtcMs();
        if (sinceShownUtcMs_ != since) {
            sinceShownText_ =
                QLocale().toString(QDateTime::fromMSecsSinceEpoch(since).time(), QLocale::ShortFormat);
            sinceShownUtcMs_ = since;
        }
        const QString& when = sinceShownText_;
        lines << (*state == alerts::LinkState::Up ? QStringLiteral("up since ")
                                                  : QStringLiteral("down since ")) +
                     when + QStringLiteral(" (") + monitor::durationText(toolkit_.nowUtcMs() - since) +
                     QLatin1Char(')');
    }
    return lines.join(QLatin1Char('\n'));
}

void Tray::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (form_.isVisible() && !form_.isMinimized() && form_.isActiveWindow())
        form_.showMinimized();
    else
        showWindow();
}

void Tray::showWindow() {
    form_.restore();
    form_.focusWindow();
}

// The same operation as the window's button, including the press remembered while it reads "Busy".
void Tray::startOrStop() {
    if (form_.isEnabled(Control::Command1))
        form_.Command1_Click();
    else
        form_.session().stopAfterThisCycle();
    refresh();
}

} // namespace ui
