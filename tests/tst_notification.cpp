// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications at the changes of the host's state, over a private session bus that the
// test runner starts for this suite alone, with a notification service of our own on it (a separate
// process that records every call). The window is the real one offscreen with the alerts wired to
// it as the program does; the network is scripted.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "fakes/alerting_window.h"
#include "fakes/fake_diagnoser.h"
#include "platform/desktop_notification.h"

using ui::Control;
using monitor::Timer;

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString ControlInterface = QStringLiteral("local.FakeNotificationServer");
const QRegularExpression Unavailable(QStringLiteral("^Desktop notifications unavailable: "));

// The notification service for one test; it goes when the test ends.
class NotificationService {
public:
    explicit NotificationService(const QString& mode = QStringLiteral("answer"),
                                 const QString& capabilities = QStringLiteral("actions,body")) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TARVOK_NOTIFICATION_SERVER), {mode, capabilities});
        ready_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ready";
    }
    ~NotificationService() {
        process_.kill();
        process_.waitForFinished();
        // Gone from the bus, too, before the next test may start another.
        if (!QTest::qWaitFor(
                [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(Service); }))
            qWarning("the notification service is still on the bus");
    }
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    bool ready() const { return ready_; }

    // Over the bus the window uses, so that whatever the service signalled before it answers has
    // reached the window's connection by the time this returns.
    QDBusMessage control(const QString& member, const QVariantList& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, ControlInterface, member);
        call.setArguments(args);
        return QDBusConnection::sessionBus().call(call);
    }
    QJsonArray calls(const QString& member = QStringLiteral("Notify")) {
        const QDBusMessage reply = control(QStringLiteral("Calls"));
        QJsonArray all = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
        QJsonArray picked;
        for (const QJsonValue& call : all)
            if (call[QLatin1String("member")].toString() == member)
                picked.append(call);
        return picked;
    }
    QList<uint> shown() {
        const QDBusReply<QList<uint>> reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(Service, Path, ControlInterface, QStringLiteral("Shown")));
        return reply.value();
    }
    void pick(uint id, const QString& action) { control(QStringLiteral("Pick"), {id, action}); }
    void dismiss(uint id) { control(QStringLiteral("Dismiss"), {id}); }
    // Answers the held posts; without waiting, for a test that is about to wait in another way.
    void releaseLater() {
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(Service, Path, ControlInterface, QStringLiteral("Release")));
    }

private:
    QProcess process_;
    bool ready_ = false;
};

uint idOf(const QJsonValue& call, const char* key = "id") {
    return static_cast<uint>(call[QLatin1String(key)].toInteger());
}

platform::NotificationContent content(const QString& body) {
    return {QStringLiteral("Tarvok"),
            QStringLiteral("tarvok"),
            QStringLiteral("tarvok"),
            QStringLiteral("x<y is down"),
            body,
            true,
            QStringLiteral("network.disconnected"),
            QStringLiteral("/tmp/state-down.png")};
}

// The window with the alerts, its notifications posted to the test's bus, beeping on OFFLINE.
struct NotifyingWindow : AlertingWindow {
    explicit NotifyingWindow(const ui::Settings& settings = {}, diagnosis::Diagnoser* diagnoser = nullptr)
        : AlertingWindow(settings, std::nullopt, nullptr, diagnoser) {
        f.toolkit.realNotify = true;
        beepOn("Option2");
        show();
    }
    // Up while shown, then down while minimized: the "down" notification's id, once it is up.
    uint goDownMinimized(NotificationService& service) {
        probe('o');
        minimize();
        probe('x');
        if (!QTest::qWaitFor([&] { return service.shown().size() == 1; }))
            return 0;
        return service.shown().first();
    }
};

ui::Settings thresholds(int downAfter, int upAfter) {
    ui::Settings settings;
    settings.alerts.thresholds = {downAfter, upAfter};
    return settings;
}

} // namespace

class TestNotification : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void capabilitiesShapeThePost_data();
    void capabilitiesShapeThePost();
    void onePostPerChangeWhileMinimized_data();
    void onePostPerChangeWhileMinimized();
    void dismissedStaysDismissedUntilTheNextChange();
    void breakFoundReplacesTheDownNotice();
    void pickingRestoresAndClosingWithdraws();
    void lateAnswerStillSetsTheIdToReplace();
    void closingWhileAPostWaitsStillWithdrawsIt();
    void closedBeforeItsAnswerCounts();
    void failuresAreSaidOnceEach_data();
    void failuresAreSaidOnceEach();
    void unreachableBusIsReportedOnce();
};

void TestNotification::initTestCase() {
    // Never the user's own bus: the runner starts a private one, where no name is owned yet.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session with tests/desktop/session-bus.conf, as CTest does");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    QStringList owned;
    for (const QString& name : bus.interface()->registeredServiceNames().value())
        if (!name.startsWith(QLatin1Char(':')) && name != QLatin1String("org.freedesktop.DBus"))
            owned << name;
    QVERIFY2(owned.isEmpty(), qPrintable(QStringLiteral("not a private bus; owned: ") + owned.join(' ')));
}

void TestNotification::capabilitiesShapeThePost_data() {
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<bool>("action");
    QTest::addColumn<QString>("body");
    QTest::newRow("actions and body markup: the default action, the body escaped")
        << "actions,body,body-markup" << true << "x&lt;y &amp; z";
    // Such a service would turn each post with an action into a dialog box that stays.
    QTest::newRow("no actions: none sent, the body as it is") << "body" << false << "x<y & z";
    QTest::newRow("no capabilities at all") << "" << false << "x<y & z";
}

void TestNotification::capabilitiesShapeThePost() {
    QFETCH(QString, capabilities);
    QFETCH(bool, action);
    QFETCH(QString, body);
    NotificationService service(QStringLiteral("answer"), capabilities);
    QVERIFY(service.ready());
    platform::DesktopNotification notification(QDBusConnection::sessionBus());
    notification.post(content(QStringLiteral("x<y & z")));
    QTRY_VERIFY(!notification.waitingForAnswer());
    notification.post(content(QStringLiteral("x<y & z")));
    QTRY_VERIFY(!notification.waitingForAnswer());

    QCOMPARE(service.calls(QStringLiteral("GetCapabilities")).size(), 1); // asked once
    const QJsonArray posts = service.calls();
    QCOMPARE(posts.size(), 2);
    for (const QJsonValue& call : posts) {
        QCOMPARE(call["summary"].toString(), QStringLiteral("x<y is down")); // plain text by definition
        QCOMPARE(call["body"].toString(), body);
        QCOMPARE(call["actions"].toArray().contains(QStringLiteral("default")), action);
        QCOMPARE(call["hints"]["urgency"].toString(), QStringLiteral("byte 2"));
        QCOMPARE(call["hints"]["category"].toString(), QStringLiteral("network.disconnected"));
        QCOMPARE(call["hints"]["image-path"].toString(), QStringLiteral("/tmp/state-down.png"));
        QCOMPARE(call["hints"]["desktop-entry"].toString(), QStringLiteral("tarvok"));
    }
    QCOMPARE(idOf(posts[1], "replaces_id"), idOf(posts[0]));
}

void TestNotification::onePostPerChangeWhileMinimized_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("a service that replaces") << "answer";
    // Its id 0 means "cannot replace": the recovery still posts, as a new notification.
    QTest::newRow("a service that answers id 0") << "zero";
}

// With thresholds 3/1: "down" after the third lost probe, "up again" at the first answer, nothing
// at the verdicts between; restoring the window withdraws what is up.
void TestNotification::onePostPerChangeWhileMinimized() {
    QFETCH(QString, mode);
    NotificationService service(mode);
    QVERIFY(service.ready());
    NotifyingWindow w(thresholds(3, 1));
    w.probe('o'); // shown: the first verdict sets the state
    w.minimize();
    w.probes("xx");
    QVERIFY(w.f.toolkit.notifications.empty());
    w.probe('x');
    QTRY_COMPARE(service.calls().size(), 1);
    QTRY_VERIFY(!w.f.toolkit.desktopNotification().waitingForAnswer()); // so a later post would go at once
    const QJsonValue down = service.calls().first();
    QCOMPARE(down["summary"].toString(), QStringLiteral("gateway.test is down"));
    QCOMPARE(down["body"].toString(), QStringLiteral("11010 [ ip req timed out ]\nup for 1 s"));
    QCOMPARE(down["hints"]["urgency"].toString(), QStringLiteral("byte 2"));
    QCOMPARE(down["hints"]["category"].toString(), QStringLiteral("network.disconnected"));
    QVERIFY(QFileInfo::exists(down["hints"]["image-path"].toString()));
    QVERIFY(down["actions"].toArray().contains(QStringLiteral("default")));
    QCOMPARE(idOf(down, "replaces_id"), 0u);

    w.probes("xxx"); // the state holds: nothing again, whatever the flasher does
    QCOMPARE(service.calls().size(), 1);
    w.probe('o');
    QTRY_COMPARE(service.calls().size(), 2);
    QTRY_VERIFY(!w.f.toolkit.desktopNotification().waitingForAnswer());
    const QJsonValue up = service.calls().last();
    QCOMPARE(up["summary"].toString(), QStringLiteral("gateway.test is up again"));
    QCOMPARE(up["body"].toString(), QStringLiteral("0 [ ip success ], round trip 7 ms\ndown for 6 s"));
    QCOMPARE(up["hints"]["urgency"].toString(), QStringLiteral("byte 1"));
    QCOMPARE(up["hints"]["category"].toString(), QStringLiteral("network.connected"));
    QCOMPARE(idOf(up, "replaces_id"), mode == "zero" ? 0u : idOf(down));
    w.probes("oo");
    QCOMPARE(service.calls().size(), 2);

    w.restore();
    const QJsonArray closes = service.calls(QStringLiteral("CloseNotification"));
    if (mode == "zero") {
        QVERIFY(closes.isEmpty()); // nothing it could name
    } else {
        QCOMPARE(closes.size(), 1);
        QCOMPARE(idOf(closes.first()), idOf(up));
        QVERIFY(service.shown().isEmpty());
    }
}

// Where the break is comes after the "down" notification is up: the service is asked to replace
// that one with one whose body has the line under the status.
void TestNotification::breakFoundReplacesTheDownNotice() {
    NotificationService service;
    QVERIFY(service.ready());
    FakeDiagnoser diagnoser;
    NotifyingWindow w({}, &diagnoser);
    const uint id = w.goDownMinimized(service);
    QVERIFY(id != 0);
    QVERIFY(!diagnoser.requests.back().learnOnly);
    diagnoser.finish(gatewayFinding());
    QTRY_COMPARE(service.calls().size(), 2);
    const QJsonValue replaced = service.calls().last();
    QCOMPARE(idOf(replaced, "replaces_id"), id);
    QCOMPARE(replaced["summary"].toString(), QStringLiteral("gateway.test is down"));
    QCOMPARE(replaced["body"].toString(),
             QStringLiteral("11010 [ ip req timed out ]\nthe gateway 192.0.2.1 does not answer\nup for 1 s"));
    QTRY_COMPARE(service.shown().size(), 1);
}

void TestNotification::dismissedStaysDismissedUntilTheNextChange() {
    NotificationService service;
    QVERIFY(service.ready());
    NotifyingWindow w;
    const uint id = w.goDownMinimized(service);
    QVERIFY(id != 0);
    service.dismiss(id);
    QTRY_VERIFY(!w.alerting->monitor().notices().standing());
    // Up again, with beeps only for OFFLINE: the dismissed one is not brought back to be replaced.
    w.probe('o');
    QCOMPARE(service.calls().size(), 1);
    w.probe('x');
    QTRY_COMPARE(service.calls().size(), 2);
    QCOMPARE(service.calls().last()["summary"].toString(), QStringLiteral("gateway.test is down"));
    QCOMPARE(idOf(service.calls().last(), "replaces_id"), 0u);
}

void TestNotification::pickingRestoresAndClosingWithdraws() {
    NotificationService service;
    QVERIFY(service.ready());
    NotifyingWindow w;
    const uint id = w.goDownMinimized(service);
    QVERIFY(id != 0);

    // Another program's notification, and another action of ours, leave the window alone.
    service.pick(id + 1, QStringLiteral("default"));
    service.pick(id, QStringLiteral("other"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(w.f.form->isMinimized());

    service.pick(id, QStringLiteral("default"));
    QTRY_VERIFY(!w.f.form->isMinimized());
    QTRY_VERIFY(w.f.form->isActiveWindow());
    // Picking it brought the window up, which withdrew it.
    QTRY_COMPARE(service.calls(QStringLiteral("CloseNotification")).size(), 1);
    QCOMPARE(idOf(service.calls(QStringLiteral("CloseNotification")).first()), id);

    // Minimized anew: the change to up is not the beeping one, and nothing of ours is up to replace.
    w.minimize();
    w.probe('o');
    QCOMPARE(service.calls().size(), 1);
    w.probe('x');
    QTRY_COMPARE(service.shown().size(), 1);
    w.f.form->close();
    QTRY_COMPARE(service.calls(QStringLiteral("CloseNotification")).size(), 2);
    QVERIFY(service.shown().isEmpty());
}

// The service holds its answer past the bound: the delay is said as such, and the answer, when it
// comes, still names the notification that the next post replaces.
void TestNotification::lateAnswerStillSetsTheIdToReplace() {
    NotificationService service(QStringLiteral("hold"));
    QVERIFY(service.ready());
    QTest::failOnWarning(Unavailable);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^Desktop notification service has not answered within 1 ms; still waiting$")));
    NotifyingWindow w;
    w.f.toolkit.desktopNotification().setAnswerBound(std::chrono::milliseconds(1));
    w.probe('o');
    w.minimize();
    w.probe('x'); // returns while the service holds its answer
    QTRY_COMPARE(service.calls().size(), 1);
    QTRY_VERIFY(w.f.toolkit.desktopNotification().answerOverdue());
    w.probe('o');
    QCOMPARE(service.calls().size(), 1); // waits its turn
    service.control(QStringLiteral("SetMode"), {QStringLiteral("answer")});
    service.control(QStringLiteral("Release"));
    QTRY_COMPARE(service.calls().size(), 2);
    QCOMPARE(idOf(service.calls().last(), "replaces_id"), idOf(service.calls().first()));
    QCOMPARE(service.calls().last()["summary"].toString(), QStringLiteral("gateway.test is up again"));
    QTRY_COMPARE(service.shown().size(), 1);
}

// The window closes while its post still waits for the answer; the program's end waits for that
// answer (within its bound, here the test's own) and withdraws what it names.
void TestNotification::closingWhileAPostWaitsStillWithdrawsIt() {
    NotificationService service(QStringLiteral("hold"));
    QVERIFY(service.ready());
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Desktop notification service has not answered")));
    auto w = std::make_unique<NotifyingWindow>();
    w->f.toolkit.desktopNotification().setSettleBound(std::chrono::seconds(60));
    w->f.toolkit.desktopNotification().setAnswerBound(std::chrono::milliseconds(1));
    w->probe('o');
    w->minimize();
    w->probe('x');
    QTRY_COMPARE(service.calls().size(), 1);
    QTRY_VERIFY(w->f.toolkit.desktopNotification().answerOverdue());
    w->f.form->close();
    service.releaseLater();
    w.reset(); // the end of the program
    QTRY_COMPARE(service.calls(QStringLiteral("CloseNotification")).size(), 1);
    QCOMPARE(idOf(service.calls(QStringLiteral("CloseNotification")).first()), idOf(service.calls().first()));
    QVERIFY(service.shown().isEmpty());
}

// The service's signal that the notification went may overtake the answer that names it.
void TestNotification::closedBeforeItsAnswerCounts() {
    NotificationService service(QStringLiteral("expire"));
    QVERIFY(service.ready());
    platform::DesktopNotification notification(QDBusConnection::sessionBus());
    QSignalSpy closed(&notification, &platform::DesktopNotification::closed);
    notification.post(content(QStringLiteral("11010 [ ip req timed out ]")));
    QTRY_COMPARE(closed.size(), 1);
    QTRY_VERIFY(!notification.waitingForAnswer());
    notification.post(content(QStringLiteral("11010 [ ip req timed out ]")));
    QTRY_COMPARE(service.calls().size(), 2);
    QCOMPARE(idOf(service.calls().last(), "replaces_id"), 0u); // a new one, not the expired id
    QTRY_COMPARE(closed.size(), 2);
}

void TestNotification::failuresAreSaidOnceEach_data() {
    QTest::addColumn<QString>("mode"); // of the service; empty: none on the bus
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("posts"); // Notify calls the service receives
    QTest::newRow("no service on the bus")
        << ""
        << "^Desktop notifications unavailable: org\\.freedesktop\\.DBus\\.Error\\.ServiceUnknown: " << 0;
    // The service's own words, at most 200 characters of them.
    QTest::newRow("the service refuses")
        << "error"
        << "^Desktop notification refused: org\\.freedesktop\\.DBus\\.Error\\.Failed: the fake service "
           "refuses x{175}$"
        << 2;
}

void TestNotification::failuresAreSaidOnceEach() {
    QFETCH(QString, mode);
    QFETCH(QString, said);
    QFETCH(int, posts);
    std::unique_ptr<NotificationService> service;
    if (!mode.isEmpty()) {
        service = std::make_unique<NotificationService>(mode);
        QVERIFY(service->ready());
    }
    const QRegularExpression line(said);
    QTest::ignoreMessage(QtWarningMsg, line);
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Desktop notification")));
    platform::DesktopNotification notification(QDBusConnection::sessionBus());
    for (int i = 0; i < 2; ++i) {
        notification.post(content(QStringLiteral("11010 [ ip req timed out ]")));
        QTRY_VERIFY(!notification.waitingForAnswer());
    }
    if (service)
        QCOMPARE(service->calls().size(), posts);
}

void TestNotification::unreachableBusIsReportedOnce() {
    QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + QDir::temp().filePath(QStringLiteral("tarvok-no-bus-here")),
        QStringLiteral("unreachable"));
    QVERIFY(!nowhere.isConnected());
    platform::DesktopNotification notification(nowhere);
    QTest::ignoreMessage(QtWarningMsg, Unavailable);
    QTest::failOnWarning(Unavailable);
    notification.post(content(QStringLiteral("11010 [ ip req timed out ]")));
    notification.post(content(QStringLiteral("11010 [ ip req timed out ]")));
    notification.withdraw();
    QDBusConnection::disconnectFromBus(QStringLiteral("unreachable"));
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // As the program names itself.
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tarvok.Tarvok"));
    QStandardPaths::setTestModeEnabled(
        true); // the pictures for the notifications go to a folder of the tests'
    TestNotification test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notification.moc"
