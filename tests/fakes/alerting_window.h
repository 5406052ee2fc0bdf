// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh main window with the alerts, the tray and the preferences wired to it as the program
// does, over a settings file of the test's own. Probes run one at a time when the test asks, with
// the session's own timer off; the scripted host answers or not, and the clock moves by the interval.
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "fakes/window_fixture.h"
#include "ui/alerting.h"
#include "ui/settings.h"

struct AlertingWindow {
    QTemporaryDir dir;
    WindowFixture f;
    std::unique_ptr<ui::Alerting> alerting;
    QString address = QStringLiteral("10.0.0.2"); // what the host resolves to

    // The settings are written before the alerts read them.
    // With a diagnoser, the alerts look for where the break is through it.
    explicit AlertingWindow(const ui::Settings& settings = {}, std::optional<QString> onChange = std::nullopt,
                            alerts::Deadline* commandDeadline = nullptr,
                            diagnosis::Diagnoser* diagnoser = nullptr) {
        ui::writeSettings(settingsFile(), settings);
        alerting = std::make_unique<ui::Alerting>(*f.form, f.toolkit, onChange, settingsFile(),
                                                  commandDeadline, diagnoser);
        f.form->setText(ui::Control::Text2, QStringLiteral("1"));
    }
    ~AlertingWindow() {
        alerting.reset(); // before the window it observes
    }
    QString settingsFile() const { return dir.filePath(QStringLiteral("tarvok.conf")); }

    void show() {
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    }
    void minimize() {
        f.form->showMinimized();
        QTRY_VERIFY(f.form->isMinimized());
    }
    void restore() {
        f.form->restore();
        QTRY_VERIFY(!f.form->isMinimized());
    }
    void beepOn(const char* option) { f.widget<QRadioButton>(option)->setChecked(true); }
    void setHost(const QString& host) { f.setHost(host); }

    // One probe with this verdict (o ONLINE, x OFFLINE, n NO DNS), a second after the one before.
    void probe(char verdict) {
        if (f.text(ui::Control::Text1).isEmpty())
            f.setHost(QStringLiteral("gateway.test"));
        f.network.nameResult = verdict == 'n' ? QString() : address;
        const bool online = verdict == 'o';
        f.network.replyData = online;
        f.network.status = online ? 0 : 11010;
        f.network.rtt = online ? 7 : -1;
        if (!f.state().SessionActive) {
            f.form->Command1_Click();
            f.form->setTimerEnabled(monitor::Timer::Timer1, false);
        } else {
            f.session().Timer1_Timer();
        }
        f.toolkit.nowMs += 1000;
    }
    void probes(const char* verdicts) {
        for (const char* v = verdicts; *v; ++v)
            probe(*v);
    }
};
