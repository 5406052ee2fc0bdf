// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real main window whose probe cycles wait on the real probe worker thread, over a network
// that blocks there until the test lets it through, as a dead name server or a dropped echo would.
#include <QPushButton>
#include <memory>

#include "fakes/blocking_network.h"
#include "fakes/fake_toolkit.h"
#include "monitor/probe_worker.h"
#include "ui/Form1.h"

struct ThreadedWindow {
    FakeToolkit toolkit;
    BlockingNetwork network;
    monitor::ProbeWorker worker{network};
    std::unique_ptr<ui::Form1> form = std::make_unique<ui::Form1>(toolkit, network, worker);

    ThreadedWindow() {
        form->show();
        form->activateWindow();
    }
    ~ThreadedWindow() {
        network.release(); // the worker must be free to end with the window
        form.reset();
    }
    template <typename T = QWidget> T* widget(const char* name) const {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(ui::Control c) const { return form->text(c); }
    bool waiting() const { return network.blocked.load() > 0; }
};
