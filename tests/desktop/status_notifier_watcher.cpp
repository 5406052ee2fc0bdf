// SPDX-License-Identifier: GPL-3.0-or-later
// A status-notifier watcher of the tests' own (org.kde.StatusNotifierWatcher), for a private
// session bus only: it says a host (a panel) is there, so that Qt's tray icon speaks the
// StatusNotifierItem protocol, and it keeps the items that register. Prints "ready" once it owns
// the name. The test reads RegisteredStatusNotifierItems to find the item.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "private_bus_service.h"

namespace {

const QString Service = QStringLiteral("org.kde.StatusNotifierWatcher");

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // An item names its service, or only its object path on the caller's own connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        const QString item = serviceOrPath.startsWith(QLatin1Char('/'))
                                 ? message.service() + serviceOrPath
                                 : serviceOrPath + QStringLiteral("/StatusNotifierItem");
        if (!items_.contains(item))
            items_ << item;
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "status_notifier_watcher: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    Watcher watcher;
    const bool owned =
        bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                               QDBusConnection::ExportAllProperties) &&
        bus.registerService(Service);
    return servePrivateBus(bus, owned, "status_notifier_watcher", Service);
}

#include "status_notifier_watcher.moc"
