// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one notification on the desktop's notification service (org.freedesktop.Notifications
// on the session bus): posted, replaced by the next, withdrawn. Every call returns at once; the
// service answers, or fails to, while the event loop runs on. The service's capabilities are asked
// once, before the first post: the default action goes only to a service that offers "actions"
// (one without shows each post as a dialog box that stays), and the body is escaped for one that
// reads markup in it. Without a bus or a service nothing is shown; each kind of failure is said
// once on standard error.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

class QDBusConnection;
class QDBusMessage;
class QDBusPendingCallWatcher;

namespace platform {

struct NotificationContent {
    QString appName;
    QString icon;         // a name of the icon theme
    QString desktopEntry; // the desktop entry's name, without ".desktop"
    QString summary;
    QString body; // plain text
    bool critical = false;
    QString category;  // "network.disconnected" ...; empty for none
    QString imagePath; // the picture as a file, for a service whose icon theme lacks the icon
};

class DesktopNotification : public QObject {
    Q_OBJECT
public:
    // How long a post may wait for its answer before the delay is said on standard error. The
    // answer is still taken when it comes later, so that the next post replaces the right one.
    static constexpr std::chrono::milliseconds AnswerBound{2000};
    // How long the call itself waits before it gives up.
    static constexpr std::chrono::milliseconds CallTimeout{60000};
    // At the end, how long a withdrawal waits for the answer to a post still under way.
    static constexpr std::chrono::milliseconds SettleBound{250};

    // On the session bus, reached at the first post.
    explicit DesktopNotification(QObject* parent = nullptr);
    // On the given bus.
    explicit DesktopNotification(const QDBusConnection& bus, QObject* parent = nullptr);
    // A withdrawal that waits for a post's answer gets it, within the settle bound.
    ~DesktopNotification() override;

    // Tests: bounds of their own.
    void setAnswerBound(std::chrono::milliseconds bound) { answerBound_ = bound; }
    void setSettleBound(std::chrono::milliseconds bound) { settleBound_ = bound; }

    // Posts the content in place of the notification posted before, while that one is still up.
    // While the service has not answered a post yet, only the newest content waits for its turn,
    // so a stuck service never collects a pile of calls.
    void post(const NotificationContent& content);
    // Takes the notification down, when one is up.
    void withdraw();
    // The same for a program that ends without returning to its event loop (Qt ends it with
    // exit(3) when the X server goes away): waits, within the settle bound, for the answer to a
    // post under way and for the service to take the withdrawal, since nothing is read after.
    void withdrawBeforeExit();
    // A call to the service waits for its answer.
    bool waitingForAnswer() const { return inFlight_ != nullptr; }
    // It has waited past the answer bound.
    bool answerOverdue() const { return inFlight_ != nullptr && !late_.isActive(); }

signals:
    // The user picked the notification (its default action).
    void activated();
    // Ours went from the screen by the user's hand or by expiry.
    void closed();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection bus() const;
    void askCapabilities(QDBusConnection& bus);
    void capabilitiesAnswered(QDBusPendingCallWatcher* watcher);
    void send(const NotificationContent& content);
    void answered(QDBusPendingCallWatcher* watcher);
    void sendWaiting();
    void closeNow();
    QDBusMessage closeCall() const;
    void notificationGone(uint reason);
    void reportOnce(const QString& kind, const QString& why);

    QString busName_; // empty: the session bus
    bool subscribed_ = false;
    std::optional<QStringList> capabilities_;
    QSet<QString> reported_;
    QDBusPendingCallWatcher* inFlight_ = nullptr; // a call waits for its answer
    bool postInFlight_ = false;                   // that call is a post, not the question of capabilities
    bool withdrawAfterReply_ = false;
    std::uint32_t id_ = 0; // the service's id of our notification; 0: none up, or one it cannot replace
    std::optional<NotificationContent> waiting_;
    // The service's signals about ids not known yet, while a post waits for its answer.
    QSet<uint> pickedBeforeAnswer_;
    QHash<uint, uint> closedBeforeAnswer_; // id to reason
    QTimer late_;
    std::chrono::milliseconds answerBound_ = AnswerBound;
    std::chrono::milliseconds settleBound_ = SettleBound;
};

} // namespace platform
