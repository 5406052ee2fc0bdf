// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The event loop of one of the tests' own services on a private session bus: it says "ready" on
// standard output once it owns its name, and ends with the bus, rather than linger without one.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QTimer>
#include <cstdio>

// owned: whether registering the object and the name went well.
inline int servePrivateBus(QDBusConnection& bus, bool owned, const char* program, const QString& name) {
    if (!owned) {
        std::fprintf(stderr, "%s: cannot own %s: %s\n", program, qPrintable(name),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::exit(0);
    });
    busWatch.start(200);
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
