// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/quit_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The write end of the pipe, for the handler: a plain int, since the handler may read nothing else
// (signal-safety(7)).
volatile sig_atomic_t handlerPipe = -1;

// The self-pipe trick: write(2) is async-signal-safe, and the loop hears the byte.
void onQuitSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (handlerPipe >= 0) [[maybe_unused]]
        const ssize_t ignored = ::write(handlerPipe, &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> received, QObject* parent)
    : QObject(parent), received_(std::move(received)) {
    int ends[2];
    // Non-blocking, so that a handler never waits on a full pipe: the bytes already in it will do.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_ = UniqueFd(ends[0]);
    writeEnd_ = UniqueFd(ends[1]);
    handlerPipe = writeEnd_.get();
    notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = &onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) == 0)
            handled_.push_back(signal);
    }
}

QuitSignals::~QuitSignals() {
    for (int signal : handled_)
        std::signal(signal, SIG_DFL);
    handlerPipe = -1;
}

void QuitSignals::readSignals() {
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(readEnd_.get(), bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (received_)
                received_(bytes[i]);
}

} // namespace platform
