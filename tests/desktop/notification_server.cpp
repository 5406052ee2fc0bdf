// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop notification service of the tests' own, for a private session bus only. It owns
// org.freedesktop.Notifications, records every call made to it, and takes orders through a control
// interface on the same object: how it behaves (answers, answers with an error, never answers) and
// what a user does with a notification (picks it, dismisses it). Prints "ready" once it owns the name.
//
//   notification_server [MODE [CAPABILITIES]]
//     MODE: answer; error (every Notify fails); silent (never answers a Notify); zero (answers
//     with id 0, as a service that cannot replace); hold (answers each Notify only at Release);
//     expire (each notification expires at once, its NotificationClosed sent before the answer)
//     CAPABILITIES: what GetCapabilities answers, comma-separated; "actions,body" unless given
//   Control methods (interface local.FakeNotificationServer):
//     Calls() -> s         every call so far, as a JSON array of objects
//     Shown() -> au        the ids on the screen now
//     SetMode(s)           one of the modes
//     Release()            answers the Notify calls held so far, in order
//     Pick(u id, s action) sends ActionInvoked(id, action); the notification stays up
//     Dismiss(u id)        takes it down and sends NotificationClosed(id, 2)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QTimer>
#include <algorithm>

#include "private_bus_service.h"
#include <cstdio>
#include <utility>

namespace {

const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Notifications = QStringLiteral("org.freedesktop.Notifications");
const QString Control = QStringLiteral("local.FakeNotificationServer");

class FakeNotificationServer : public QDBusVirtualObject {
public:
    FakeNotificationServer(const QDBusConnection& bus, const QString& mode, const QStringList& capabilities)
        : bus_(bus), mode_(mode), capabilities_(capabilities) {}

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == Notifications) {
            if (member == QLatin1String("Notify") && message.signature() == QLatin1String("susssasa{sv}i"))
                return notify(message, args);
            if (member == QLatin1String("CloseNotification") && args.size() == 1) {
                const uint id = args[0].toUInt();
                calls_.append(QJsonObject{{"member", member}, {"id", qint64(id)}});
                if (shown_.remove(id))
                    signal("NotificationClosed", {id, 3u});
                return connection.send(message.createReply());
            }
            if (member == QLatin1String("GetCapabilities")) {
                calls_.append(QJsonObject{{"member", member}});
                return connection.send(message.createReply(capabilities_));
            }
            if (member == QLatin1String("GetServerInformation"))
                return connection.send(message.createReply(QVariantList{"fake", "tests", "1", "1.2"}));
        } else if (message.interface() == Control) {
            if (member == QLatin1String("Calls"))
                return connection.send(message.createReply(
                    QString::fromUtf8(QJsonDocument(calls_).toJson(QJsonDocument::Compact))));
            if (member == QLatin1String("Shown")) {
                QList<uint> ids(shown_.begin(), shown_.end());
                std::sort(ids.begin(), ids.end());
                return connection.send(message.createReply(QVariant::fromValue(ids)));
            }
            if (member == QLatin1String("Release")) {
                for (const QDBusMessage& held : std::exchange(held_, {}))
                    answer(held, held.arguments());
                return connection.send(message.createReply());
            }
            if (member == QLatin1String("SetMode") && args.size() == 1) {
                mode_ = args[0].toString();
                return connection.send(message.createReply());
            }
            // The signal goes out before the answer, so a caller that has its answer can count on
            // the signal having reached the bus before it.
            if (member == QLatin1String("Pick") && args.size() == 2) {
                signal("ActionInvoked", {args[0].toUInt(), args[1].toString()});
                return connection.send(message.createReply());
            }
            if (member == QLatin1String("Dismiss") && args.size() == 1) {
                const uint id = args[0].toUInt();
                if (shown_.remove(id))
                    signal("NotificationClosed", {id, 2u});
                return connection.send(message.createReply());
            }
        }
        return connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                     QStringLiteral("no such method: ") + member));
    }

private:
    bool notify(const QDBusMessage& message, const QList<QVariant>& args) {
        QJsonObject hints;
        const QVariantMap hintMap = qdbus_cast<QVariantMap>(args[6]);
        // A byte (the urgency) shows its type, so that a test sees that it came as a byte.
        for (auto it = hintMap.begin(); it != hintMap.end(); ++it)
            hints.insert(it.key(), it.value().metaType().id() == QMetaType::UChar
                                       ? QStringLiteral("byte ") + QString::number(it.value().toUInt())
                                       : it.value().toString());
        QJsonObject call{{"member", "Notify"},
                         {"app_name", args[0].toString()},
                         {"replaces_id", qint64(args[1].toUInt())},
                         {"app_icon", args[2].toString()},
                         {"summary", args[3].toString()},
                         {"body", args[4].toString()},
                         {"actions", QJsonArray::fromStringList(args[5].toStringList())},
                         {"hints", hints},
                         {"expire_timeout", args[7].toInt()},
                         {"mode", mode_}};
        calls_.append(call);
        if (mode_ == QLatin1String("silent") || mode_ == QLatin1String("hold")) {
            // Silent: never answered, the caller's call stays open until it gives up.
            if (mode_ == QLatin1String("hold"))
                held_.append(message);
            return true;
        }
        if (mode_ == QLatin1String("error"))
            return bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                      QStringLiteral("the fake service refuses ") +
                                                          QString(300, QLatin1Char('x'))));
        return answer(message, args);
    }

    // The id goes into the recorded call of that Notify, the one still without an id.
    bool answer(const QDBusMessage& message, const QList<QVariant>& args) {
        const uint replaces = args[1].toUInt();
        uint id = shown_.contains(replaces) ? replaces : ++lastId_;
        shown_.insert(id);
        for (qsizetype i = 0; i < calls_.size(); ++i) {
            QJsonObject call = calls_[i].toObject();
            if (call["member"] == QLatin1String("Notify") && !call.contains("id")) {
                call.insert("id", qint64(id));
                calls_[i] = call;
                break;
            }
        }
        if (mode_ == QLatin1String("zero"))
            id = 0; // shown, but beyond the reach of its caller
        if (mode_ == QLatin1String("expire") && shown_.remove(id))
            signal("NotificationClosed", {id, 1u});
        return bus_.send(message.createReply(id));
    }

    void signal(const char* name, const QVariantList& args) {
        QDBusMessage s = QDBusMessage::createSignal(Path, Notifications, QString::fromLatin1(name));
        s.setArguments(args);
        bus_.send(s);
    }

    QDBusConnection bus_;
    QString mode_;
    QStringList capabilities_;
    QJsonArray calls_;
    QSet<uint> shown_;
    QList<QDBusMessage> held_;
    uint lastId_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<QList<uint>>();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("answer");
    const QStringList capabilities =
        argc > 2 ? QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','), Qt::SkipEmptyParts)
                 : QStringList{QStringLiteral("actions"), QStringLiteral("body")};
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification_server: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    FakeNotificationServer server(bus, mode, capabilities);
    const bool owned = bus.registerVirtualObject(Path, &server, QDBusConnection::SingleNode) &&
                       bus.registerService(Notifications);
    return servePrivateBus(bus, owned, "notification_server", Notifications);
}
