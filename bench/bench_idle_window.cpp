// SPDX-License-Identifier: GPL-3.0-or-later
// The floor the main window is measured against: a bare Qt Widgets window and nothing else.
//   bench_idle_window            shows the window until it is closed or ended
//   bench_idle_window SECONDS    shows it, lets it idle for SECONDS and prints `cpu_ms=...`
// The idle time is counted from 200 ms after show(), as bench_session counts its session.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Idle window"));
    window.show();
    if (seconds <= 0)
        return QApplication::exec();

    double cpuAtStart = 0;
    QTimer::singleShot(200, Qt::PreciseTimer, &window, [&] {
        cpuAtStart = cpuMs();
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    });
    QApplication::exec();
    std::printf("cpu_ms=%.3f\n", cpuMs() - cpuAtStart);
    return 0;
}
