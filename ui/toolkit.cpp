// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toolkit.h"
#include "ui/command_line.h"

#include <QApplication>
#include <QClipboard>
#include <QCommonStyle>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTime>

#include "platform/clipboard.h"
#include "platform/desktop_notification.h"
#include "platform/flash_window.h"
#include "ui/conversions.h"
#include "ui/state_picture.h"

namespace ui {

QPalette designPalette() {
    // The common style's palette is fixed: the classic light one the Windows style draws in.
    return QCommonStyle().standardPalette();
}

QtToolkit::QtToolkit() = default;
QtToolkit::~QtToolkit() = default;

void QtToolkit::MessageBox(const QString& text, net::MessageIcon icon, const QString& title) {
    static constexpr QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical,
                                                  QMessageBox::Warning, QMessageBox::Information};
    QMessageBox box(icons[static_cast<int>(icon)], title.isEmpty() ? QStringLiteral("Tarvok") : title, text,
                    QMessageBox::Ok, owner_);
    box.exec();
}

void QtToolkit::Beep() {
    QApplication::beep();
}

namespace {

// The locale's short time form without a time zone, with the seconds the history line needs.
QString timeFormat() {
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        const qsizetype minutes = format.lastIndexOf(QLatin1String("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QLatin1String(":ss"));
        else
            format = QStringLiteral("HH:mm:ss");
    }
    return format;
}

} // namespace

QString QtToolkit::dateTimeText(std::int64_t utcMs) {
    // Each conversion to local time has glibc look at /etc/localtime again (TZ unset); one does for
    // both, and the date and the time are of the same moment even at midnight.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs);
    const QLocale locale;
    return locale.toString(at.date(), QLocale::ShortFormat) + QStringLiteral(" /  ") +
           locale.toString(at.time(), timeFormat());
}

bool QtToolkit::IsNumeric(const QString& text) const {
    return ui::IsNumeric(text);
}

void QtToolkit::FlashWindow(std::uintptr_t handle, bool invert) {
    platform::FlashWindow(handle, invert);
}

QString QtToolkit::clipboardText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Our own text needs no request; over X11 the request would wait for our own event loop.
    if (clipboard->ownsClipboard())
        return clipboard->text();
    // At most four UTF-8 bytes a character (RFC 3629, section 3).
    if (const std::optional<QString> text =
            platform::readClipboardText(ClipboardAnswerBound, 4 * PrefillMaxCharacters))
        return *text;
    return clipboard->text();
}

void QtToolkit::whenClipboardReadable(std::function<void(const QString&)> read) {
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    // The compositor offers the clipboard when the window first gets the keyboard focus, and Qt
    // says so with dataChanged; the read itself is Qt's.
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto connection = std::make_shared<QMetaObject::Connection>();
    QObject* context = owner_ ? static_cast<QObject*>(owner_) : clipboard; // the reader goes with it
    *connection = QObject::connect(clipboard, &QClipboard::dataChanged, context, [=] {
        QObject::disconnect(*connection);
        read(clipboard->text());
    });
}

bool QtToolkit::setClipboardText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // On X11 the text is on the clipboard only while one of our windows owns it. The server
    // refuses the claim when another program took the clipboard after the last event we saw.
    return platform::clipboardOwnedHere().value_or(true);
}

QString QtToolkit::commandLine() {
    return host_ ? *host_ : parseCommandLine(QCoreApplication::arguments()).host;
}

void QtToolkit::showModal(QDialog& dialog) {
    dialog.exec();
}

platform::DesktopNotification& QtToolkit::desktopNotification() {
    if (!notification_) {
        notification_ = std::make_unique<platform::DesktopNotification>();
        QObject::connect(
            notification_.get(), &platform::DesktopNotification::activated, notification_.get(),
            [this] {
                if (onNotificationPicked)
                    onNotificationPicked();
            });
        QObject::connect(notification_.get(), &platform::DesktopNotification::closed, notification_.get(),
                         [this] {
                             if (onNotificationClosed)
                                 onNotificationClosed();
                         });
    }
    return *notification_;
}

void QtToolkit::showNotification(const alerts::Notice& notice) {
    // The icon's name in the theme, as the desktop entry's Icon line gives it; the icons are
    // installed as .../hicolor/SIZE/apps/tarvok.png.
    platform::NotificationContent content{QGuiApplication::applicationDisplayName(),
                                          QStringLiteral("tarvok"),
                                          QGuiApplication::desktopFileName(),
                                          notice.summary,
                                          notice.body,
                                          notice.critical,
                                          notice.category,
                                          statePictureFile(notice.state)};
    desktopNotification().post(content);
}

void QtToolkit::withdrawNotification() {
    if (notification_)
        notification_->withdraw();
}

void QtToolkit::withdrawNotificationBeforeExit() {
    if (notification_)
        notification_->withdrawBeforeExit();
}

} // namespace ui
