// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The signals that ask a program to end (SIGTERM from a logout or `kill`, SIGHUP when the terminal
// goes, SIGINT from Ctrl+C) as events of the loop, so that the program ends as on a close, with
// everything it owns ended too, rather than at once by the signal's default action.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

class QuitSignals : public QObject {
public:
    // From now on each of those signals calls received(signal) from the event loop. A signal the
    // process was started with ignored (nohup(1) ignores SIGHUP) stays ignored.
    explicit QuitSignals(std::function<void(int signal)> received, QObject* parent = nullptr);
    // The default actions again.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void readSignals();

    std::function<void(int)> received_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> handled_;
};

} // namespace platform
