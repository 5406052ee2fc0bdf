#include "platform/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace platform {

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
} // namespace

DesktopNotification::DesktopNotification(QObject* parent) : QObject(parent) {}

DesktopNotification::DesktopNotification(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), busName_(bus.name()) {}

DesktopNotification::~DesktopNotification() = default;

QDBusConnection DesktopNotification::bus() const {
    return busName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName_);
}

void DesktopNotification::post(const NotificationContent& content) {
    withdrawAfterReply_ = false;
    if (inFlight_) {
        waiting_ = content;
        return;
    }
    send(content);
}

void DesktopNotification::send(const NotificationContent& content) {
    QDBusConnection bus = this->bus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        reportOnce(why.isEmpty() ? QStringLiteral("no session bus") : why);
        return;
    }
    // Signals of the service's, sent by whoever owns its name now.
    if (!subscribed_) {
        subscribed_ = bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(onActionInvoked(uint, QString))) &&
                      bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                                  SLOT(onNotificationClosed(uint, uint)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), content.desktopEntry}};
    call << content.appName << uint{id_} << content.icon << content.summary << content.body
         << QStringList{DefaultAction, QStringLiteral("Show")} << hints << std::int32_t{-1};
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotification::answered);
}

void DesktopNotification::answered(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    inFlight_ = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        reportOnce(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    else
        id_ = reply.value();
    if (withdrawAfterReply_) {
        closeNow();
    } else if (waiting_) {
        const NotificationContent next = std::move(*waiting_);
        waiting_.reset();
        send(next);
    }
}

void DesktopNotification::withdraw() {
    waiting_.reset();
    if (inFlight_) {
        withdrawAfterReply_ = true; // the id is not known yet
        return;
    }
    closeNow();
}

void DesktopNotification::closeNow() {
    withdrawAfterReply_ = false;
    if (id_ == 0)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
    call << uint{id_};
    call.setAutoStartService(false); // no service is started only to close what it never showed
    // Sent without waiting for an answer: the program may be about to end, and a notification the
    // user has dismissed already makes the service answer with an error that means nothing here.
    bus().send(call);
    id_ = 0;
}

void DesktopNotification::onActionInvoked(uint id, const QString& actionKey) {
    if (id_ != 0 && id == id_ && actionKey == DefaultAction)
        emit activated();
}

void DesktopNotification::onNotificationClosed(uint id, uint) {
    // Gone from the screen (expired or dismissed): the next post is a new notification.
    if (id_ != 0 && id == id_)
        id_ = 0;
}

void DesktopNotification::reportOnce(const QString& why) {
    if (std::exchange(reported_, true))
        return;
    qWarning("Desktop notifications unavailable: %s", qUtf8Printable(why.simplified()));
}

} // namespace platform
