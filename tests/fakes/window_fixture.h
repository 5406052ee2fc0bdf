// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh main window for one test, over the fake toolkit and a scripted network whose waits run
// inline, so that each probe cycle is over when the call that started it returns.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "fakes/fake_toolkit.h"
#include "fakes/inline_executor.h"
#include "fakes/scripted_network.h"
#include "ui/Form1.h"

struct WindowFixture {
    FakeToolkit toolkit;
    ScriptedNetwork network;
    InlineExecutor waits;
    std::unique_ptr<ui::Form1> form;

    explicit WindowFixture(const QString& clipboard = QString(), const QString& commandLine = QString()) {
        toolkit.clipboard = clipboard;
        toolkit.arguments = commandLine;
        form = std::make_unique<ui::Form1>(toolkit, network, waits);
    }

    template <typename T = QWidget> T* widget(const char* name) const {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(ui::Control c) const { return form->text(c); }
    monitor::FormState& state() { return form->state(); }
    monitor::MonitorSession& session() { return form->session(); }
    QColor foreColor(ui::Control c) const {
        return form->control(c)->palette().color(QPalette::WindowText);
    }
    void setHost(const QString& host) { form->setText(ui::Control::Text1, host); }
    void setInterval(int seconds) { form->setText(ui::Control::Text2, QString::number(seconds)); }

    // The window on the screen, as its user sees it: false when it never came there.
    [[nodiscard]] bool shown() {
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    // The window put away: false when it never went.
    [[nodiscard]] bool minimized() {
        form->showMinimized();
        return QTest::qWaitFor([this] { return form->isMinimized(); });
    }
};
