// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real toolkit layer with the services that reach outside replaced: beeps and message boxes
// are recorded (a box is answered at once, or shown for real for a test that answers it), the clock, the
// clipboard and the command line are set by the test, and window flashes and desktop notifications
// are recorded instead of sent (a desktop or bus test may ask for both).
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "ui/toolkit.h"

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
    std::vector<alerts::Notice> notifications;
    int withdrawals = 0;
    bool realNotify = false; // bus tests: post each notification to the session bus too
    std::vector<RecordedBox> boxes;
    std::int64_t nowMs = 1'766'408'709'000; // 2025-12-22 13:05:09 UTC; the test moves it
    QString clipboard;
    bool clipboardWritable = true;
    bool realClipboard = false; // desktop tests: write the real clipboard instead
    QString arguments;
    // Runs while a message box is up.
    std::function<void(const RecordedBox&)> onMessageBox;
    // When set, each box is shown for real, modally over the window, and this answers it from
    // inside the box's own event loop; it must close the box.
    std::function<void(QMessageBox&)> onRealBox;
    std::function<void(QDialog&)> onModal;
    int modals = 0;

    void MessageBox(const QString& text, net::MessageIcon icon, const QString& title = QString()) override {
        boxes.push_back({text, icon, title});
        if (onMessageBox)
            onMessageBox(boxes.back());
        if (onRealBox) {
            // Runs once the box's event loop has started, with the box open and modal.
            QTimer::singleShot(0, [this] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    onRealBox(*box);
            });
            ui::QtToolkit::MessageBox(text, icon, title);
        }
    }
    void Beep() override { ++beeps; }
    // The moment in UTC, whatever the machine's zone and locale: "22/12/2025 /  13:05:09".
    QString dateTimeText(std::int64_t utcMs) override {
        return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC)
            .toString(QStringLiteral("dd/MM/yyyy /  HH:mm:ss"));
    }
    std::int64_t nowUtcMs() override { return nowMs; }
    void FlashWindow(std::uintptr_t handle, bool invert) override {
        ++flashes;
        if (realFlash)
            ui::QtToolkit::FlashWindow(handle, invert);
    }
    void showNotification(const alerts::Notice& notice) override {
        notifications.push_back(notice);
        if (realNotify)
            ui::QtToolkit::showNotification(notice);
    }
    void withdrawNotification() override {
        ++withdrawals;
        if (realNotify)
            ui::QtToolkit::withdrawNotification();
    }
    QString clipboardText() override { return clipboard; }
    bool setClipboardText(const QString& text) override {
        if (realClipboard)
            return ui::QtToolkit::setClipboardText(text);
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
