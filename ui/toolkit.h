// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our thin layer over Qt: the toolkit services that the window and the monitor rely on. Tests
// derive from it and replace the services that reach outside (sound, modal boxes, clock, clipboard,
// command line), so that everything else still runs the real code.
#include <QPalette>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "alerts/notice.h"
#include "monitor/seams.h"

class QDialog;
class QWidget;

namespace platform {
class DesktopNotification;
}

namespace ui {

// The colours the windows' designs are drawn in wherever they set none of their own: black text
// on light grey controls and white text boxes, whatever the style and the desktop's theme. A
// style's own standard palette will not do, since some follow a dark theme (Fusion does).
QPalette designPalette();

class QtToolkit : public monitor::Toolkit {
public:
    QtToolkit();
    ~QtToolkit() override;
    QtToolkit(const QtToolkit&) = delete;
    QtToolkit& operator=(const QtToolkit&) = delete;

    // Message boxes are centred over the owner, when there is one.
    void setOwner(QWidget* owner) { owner_ = owner; }

    void MessageBox(const QString& text, net::MessageIcon icon, const QString& title = QString()) override;
    void Beep() override;
    QString dateTimeText(std::int64_t utcMs) override;
    bool IsNumeric(const QString& text) const override;
    void FlashWindow(std::uintptr_t handle, bool invert) override;

    // The clipboard's owner gets this long to answer; a later answer counts as an empty clipboard,
    // so that start-up never waits on another program.
    static constexpr std::chrono::milliseconds ClipboardAnswerBound{100};
    // The host box takes clipboard text of at most this many characters at start.
    static constexpr int PrefillMaxCharacters = 30;

    // The clipboard's text for the host box at start; text too long for it may read as empty.
    virtual QString clipboardText();
    // Where the clipboard cannot be read at start (on Wayland a program sees it only once its
    // window has the keyboard focus), runs `read` once with its text as soon as it can be read.
    virtual void whenClipboardReadable(std::function<void(const QString&)> read);
    // False when the clipboard could not be written; the program goes on either way.
    virtual bool setClipboardText(const QString& text);
    // The host given on the command line (its arguments that are not options, joined by single
    // blanks); empty when there is none.
    virtual QString commandLine();
    // The host as the program's own reading of its command line found it.
    void setCommandLineHost(const QString& host) { host_ = host; }
    // Shows the dialog modally and returns once it is closed.
    virtual void showModal(QDialog& dialog);
    // The program's desktop notification under its name and icon; a later one takes the place of
    // the earlier. Both return at once, whether or not the desktop has such a service.
    virtual void showNotification(const alerts::Notice& notice);
    virtual void withdrawNotification();
    // For a program ending in exit(3), outside its event loop: the withdrawal has gone out on return.
    void withdrawNotificationBeforeExit();
    // Made at the first use; tests reach it for bounds of their own.
    platform::DesktopNotification& desktopNotification();
    // Runs when the user picks the notification.
    std::function<void()> onNotificationPicked;
    // Runs when the notification went from the screen by the user's hand or by expiry.
    std::function<void()> onNotificationClosed;

protected:
    QWidget* owner_ = nullptr;

private:
    std::unique_ptr<platform::DesktopNotification> notification_; // made at the first notification
    std::optional<QString> host_;
};

} // namespace ui
