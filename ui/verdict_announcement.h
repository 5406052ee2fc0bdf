// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a screen reader says when the verdict changes. Qt 6.4 has no announcement event for AT-SPI,
// but a notification that shows is spoken at once by screen readers (Orca presents every object of
// the notification role whose "showing" state turns on): so each new verdict shows one, named
// after the verdict, without taking the focus or changing what is on the screen.
#include <QObject>
#include <QString>

#include "monitor/verdict.h"

class QWidget;

namespace ui {

class VerdictAnnouncement : public QObject {
    Q_OBJECT
public:
    // Announced as part of `window`.
    explicit VerdictAnnouncement(QWidget* window);

    // Shows the announcement named as the verdict table names the verdict.
    void announce(monitor::Verdict verdict);
    // Shows an announcement of any other line, named by it.
    void announce(const QString& text);
    QString text() const { return text_; }
    QWidget* window() const { return window_; }

signals:
    // Beside the accessibility event, which only reaches a platform that has a screen reader's
    // bridge, for those who watch the window from within.
    void announced(const QString& verdict);

private:
    QWidget* window_;
    QString text_;
};

} // namespace ui
