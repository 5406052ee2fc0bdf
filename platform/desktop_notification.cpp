// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QVariantMap>
#include <algorithm>
#include <thread>
#include <utility>

namespace platform {

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
constexpr qsizetype ErrorTextLimit = 200; // of the service's own words on standard error

// freedesktop.org Desktop Notifications 1.2, "Urgency Levels": a byte, 1 normal, 2 critical.
constexpr uchar NormalUrgency = 1;
constexpr uchar CriticalUrgency = 2;
} // namespace

DesktopNotification::DesktopNotification(QObject* parent) : QObject(parent) {
    late_.setSingleShot(true);
    connect(&late_, &QTimer::timeout, this, [this] {
        reportOnce(QStringLiteral("late"),
                   QStringLiteral("Desktop notification service has not answered within %1 ms; still waiting")
                       .arg(answerBound_.count()));
    });
}

DesktopNotification::DesktopNotification(const QDBusConnection& bus, QObject* parent)
    : DesktopNotification(parent) {
    busName_ = bus.name();
}

DesktopNotification::~DesktopNotification() {
    if (!inFlight_ || !postInFlight_ || !withdrawAfterReply_)
        return;
    // The program is ending with a post under way: its answer brings the id to withdraw. Without
    // it the notification would stay up, bringing back a window that is gone.
    QEventLoop loop;
    connect(inFlight_, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(settleBound_, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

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
        reportOnce(QStringLiteral("bus"), QStringLiteral("Desktop notifications unavailable: ") +
                                              (why.isEmpty() ? QStringLiteral("no session bus") : why));
        return;
    }
    // Signals of the service's, sent by whoever owns its name now.
    if (!subscribed_) {
        subscribed_ = bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(onActionInvoked(uint, QString))) &&
                      bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                                  SLOT(onNotificationClosed(uint, uint)));
    }
    if (!capabilities_) {
        waiting_ = content;
        askCapabilities(bus);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints{
        {QStringLiteral("desktop-entry"), content.desktopEntry},
        {QStringLiteral("urgency"), QVariant::fromValue(content.critical ? CriticalUrgency : NormalUrgency)}};
    if (!content.category.isEmpty())
        hints.insert(QStringLiteral("category"), content.category);
    if (!content.imagePath.isEmpty())
        hints.insert(QStringLiteral("image-path"), content.imagePath);
    QStringList actions;
    if (capabilities_->contains(QLatin1String("actions")))
        actions << DefaultAction << QStringLiteral("Show");
    // "body-markup": the body is read as a small subset of XML (Desktop Notifications 1.2, "Markup"),
    // so a host like x<y would lose its tail unescaped.
    const QString body =
        capabilities_->contains(QLatin1String("body-markup")) ? content.body.toHtmlEscaped() : content.body;
    call << content.appName << uint{id_} << content.icon << content.summary << body << actions << hints
         << std::int32_t{-1};
    inFlight_ = new QDBusPendingCallWatcher(bus.asyncCall(call, int(CallTimeout.count())), this);
    postInFlight_ = true;
    connect(inFlight_, &QDBusPendingCallWatcher::finished, this, &DesktopNotification::answered);
    late_.start(answerBound_);
}

void DesktopNotification::askCapabilities(QDBusConnection& bus) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    inFlight_ = new QDBusPendingCallWatcher(bus.asyncCall(call, int(CallTimeout.count())), this);
    postInFlight_ = false;
    connect(inFlight_, &QDBusPendingCallWatcher::finished, this, &DesktopNotification::capabilitiesAnswered);
    late_.start(answerBound_);
}

void DesktopNotification::capabilitiesAnswered(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    inFlight_ = nullptr;
    late_.stop();
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        reportOnce(reply.error().name(), QStringLiteral("Desktop notifications unavailable: ") +
                                             reply.error().name() + QStringLiteral(": ") +
                                             reply.error().message().simplified().left(ErrorTextLimit));
        waiting_.reset(); // no service to post to; the next post asks again
        withdrawAfterReply_ = false;
        return;
    }
    capabilities_ = reply.value();
    if (withdrawAfterReply_) {
        waiting_.reset();
        withdrawAfterReply_ = false;
        return;
    }
    sendWaiting();
}

void DesktopNotification::answered(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    inFlight_ = nullptr;
    late_.stop();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        reportOnce(reply.error().name(), QStringLiteral("Desktop notification refused: ") +
                                             reply.error().name() + QStringLiteral(": ") +
                                             reply.error().message().simplified().left(ErrorTextLimit));
    else
        id_ = reply.value(); // 0 from a service that cannot replace: the next post is a new one
    const QSet<uint> pickedEarly = std::exchange(pickedBeforeAnswer_, {});
    const QHash<uint, uint> closedEarly = std::exchange(closedBeforeAnswer_, {});
    if (id_ != 0 && pickedEarly.contains(id_))
        emit activated();
    if (id_ != 0 && closedEarly.contains(id_))
        notificationGone(closedEarly.value(id_));
    if (withdrawAfterReply_)
        closeNow();
    else
        sendWaiting();
}

void DesktopNotification::sendWaiting() {
    if (!waiting_)
        return;
    const NotificationContent next = std::move(*waiting_);
    waiting_.reset();
    send(next);
}

void DesktopNotification::withdraw() {
    waiting_.reset();
    if (inFlight_) {
        withdrawAfterReply_ = true; // the id is not known yet
        return;
    }
    closeNow();
}

QDBusMessage DesktopNotification::closeCall() const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
    call << uint{id_};
    call.setAutoStartService(false); // no service is started only to close what it never showed
    return call;
}

void DesktopNotification::closeNow() {
    withdrawAfterReply_ = false;
    if (id_ == 0)
        return;
    // Sent without waiting for an answer: the program may be about to end, and a notification the
    // user has dismissed already makes the service answer with an error that means nothing here.
    bus().send(closeCall());
    id_ = 0;
}

void DesktopNotification::withdrawBeforeExit() {
    waiting_.reset();
    const auto deadline = std::chrono::steady_clock::now() + settleBound_;
    // No event loop runs any more, but the bus's own thread still takes answers in: a post's
    // answer, which brings the id, shows as finished without one.
    if (inFlight_ && postInFlight_) {
        while (!inFlight_->isFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (inFlight_->isFinished()) {
            const QDBusPendingReply<uint> reply = *inFlight_;
            if (!reply.isError())
                id_ = reply.value();
        }
    }
    withdrawAfterReply_ = false;
    if (id_ == 0)
        return;
    // Blocking, so that the call has left before the process ends: a message only queued would
    // go with it. The answer itself means nothing here.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    (void)bus().call(closeCall(), QDBus::Block, int(std::max(left, std::chrono::milliseconds(50)).count()));
    id_ = 0;
}

void DesktopNotification::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != DefaultAction)
        return;
    if (postInFlight_ && inFlight_ && id != id_) // as with NotificationClosed below
        pickedBeforeAnswer_.insert(id);
    else if (id_ != 0 && id == id_)
        emit activated();
}

void DesktopNotification::onNotificationClosed(uint id, uint reason) {
    // QtDBus may deliver the service's signal before the answer that names the id, though the
    // service sent the answer first: kept until that answer comes.
    if (postInFlight_ && inFlight_ && id != id_) {
        closedBeforeAnswer_.insert(id, reason);
        return;
    }
    if (id_ == 0 || id != id_)
        return;
    notificationGone(reason);
}

// Gone from the screen: the next post is a new notification. Reason 3 is our own withdrawal
// (Desktop Notifications 1.2, "NotificationClosed": 1 expired, 2 dismissed, 3 closed by a call).
void DesktopNotification::notificationGone(uint reason) {
    id_ = 0;
    if (reason != 3)
        emit closed();
}

void DesktopNotification::reportOnce(const QString& kind, const QString& why) {
    if (reported_.contains(kind))
        return;
    reported_.insert(kind);
    qWarning("%s", qUtf8Printable(why));
}

} // namespace platform
