#pragma once
// The program's one notification on the desktop's notification service (org.freedesktop.Notifications
// on the session bus): posted, replaced by the next, withdrawn. Every call returns at once; the
// service answers, or fails to, while the event loop runs on. Without a bus or a service nothing
// is shown, and one line on standard error says so the first time.
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

class QDBusConnection;
class QDBusPendingCallWatcher;

namespace platform {

struct NotificationContent {
    QString appName;
    QString icon;         // a name of the icon theme
    QString desktopEntry; // the desktop entry's name, without ".desktop"
    QString summary;
    QString body;
};

class DesktopNotification : public QObject {
    Q_OBJECT
public:
    // On the session bus, reached at the first post.
    explicit DesktopNotification(QObject* parent = nullptr);
    // On the given bus.
    explicit DesktopNotification(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopNotification() override;

    // Posts the content in place of the notification posted before, while that one is still up.
    // While the service has not answered a post yet, only the newest content waits for its turn,
    // so a stuck service never collects a pile of calls.
    void post(const NotificationContent& content);
    // Takes the notification down, when one is up.
    void withdraw();

signals:
    // The user picked the notification (its default action).
    void activated();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection bus() const;
    void send(const NotificationContent& content);
    void answered(QDBusPendingCallWatcher* watcher);
    void closeNow();
    void reportOnce(const QString& why);

    QString busName_; // empty: the session bus
    bool subscribed_ = false;
    bool reported_ = false;
    bool inFlight_ = false; // a post waits for its answer
    bool withdrawAfterReply_ = false;
    std::uint32_t id_ = 0; // the service's id of our notification; 0: none up
    std::optional<NotificationContent> waiting_;
};

} // namespace platform
