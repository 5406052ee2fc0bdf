#pragma once
// The real toolkit layer with the services that reach outside replaced: beeps and message boxes
// are recorded (a box is answered at once), the clock, the clipboard and the command line are set
// by the test, and window flashes and desktop notifications are recorded instead of sent (a
// desktop or bus test may ask for both).
#include <QDialog>
#include <QStringList>
#include <functional>
#include <vector>

#include "ui/toolkit.h"

struct RecordedNotification {
    QString summary;
    QString body;
};

struct RecordedBox {
    QString text;
    net::MessageIcon icon;
    QString title;
};

class FakeToolkit : public ui::QtToolkit {
public:
    int beeps = 0;
    int flashes = 0;
    bool realFlash = false; // desktop tests: send each flash to the window manager too
    std::vector<RecordedNotification> notifications;
    int withdrawals = 0;
    bool realNotify = false; // bus tests: post each notification to the session bus too
    std::vector<RecordedBox> boxes;
    QString date = QStringLiteral("22/12/2026");
    QString time = QStringLiteral("13:05:09");
    QString clipboard;
    bool clipboardWritable = true;
    QString arguments;
    int pumps = 0;
    // Runs inside the event pump of a probe cycle, or while a message box is up.
    std::function<void()> onDoEvents;
    std::function<void(const RecordedBox&)> onMessageBox;
    std::function<void(QDialog&)> onModal;
    int modals = 0;

    void MessageBox(const QString& text, net::MessageIcon icon, const QString& title = QString()) override {
        boxes.push_back({text, icon, title});
        if (onMessageBox)
            onMessageBox(boxes.back());
    }
    void Beep() override { ++beeps; }
    void DoEvents() override {
        ++pumps;
        if (onDoEvents)
            onDoEvents();
    }
    QString dateText() override { return date; }
    QString timeText() override { return time; }
    void FlashWindow(std::uintptr_t handle, bool invert) override {
        ++flashes;
        if (realFlash)
            ui::QtToolkit::FlashWindow(handle, invert);
    }
    void showNotification(const QString& summary, const QString& body) override {
        notifications.push_back({summary, body});
        if (realNotify)
            ui::QtToolkit::showNotification(summary, body);
    }
    void withdrawNotification() override {
        ++withdrawals;
        if (realNotify)
            ui::QtToolkit::withdrawNotification();
    }
    QString clipboardText() override { return clipboard; }
    bool setClipboardText(const QString& text) override {
        if (!clipboardWritable)
            return false;
        clipboard = text;
        return true;
    }
    QString commandLine() override { return arguments; }
    void showModal(QDialog& dialog) override {
        ++modals;
        if (onModal)
            onModal(dialog);
    }
};
