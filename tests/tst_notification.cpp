// Desktop notifications of the minimized window, over a private session bus that the test runner
// starts for this suite alone, with a notification service of our own on it (a separate process
// that records every call). The window is the real one offscreen; the network is scripted.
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
#include <QtTest>
#include <memory>

#include "fakes/window_fixture.h"
#include "platform/desktop_notification.h"

using monitor::Control;
using monitor::Timer;

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString ControlInterface = QStringLiteral("local.FakeNotificationServer");
const QRegularExpression Unavailable(QStringLiteral("^Desktop notifications unavailable: "));
const QString Stamp = QStringLiteral("22/12/2026 /  13:05:09");

// The notification service for one test; it goes when the test ends.
class NotificationService {
public:
    explicit NotificationService(const QString& mode = QStringLiteral("answer")) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TARVOK_NOTIFICATION_SERVER), {mode});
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

private:
    QProcess process_;
    bool ready_ = false;
};

uint idOf(const QJsonValue& call, const char* key = "id") {
    return static_cast<uint>(call[QLatin1String(key)].toInteger());
}

// The real window over the real toolkit's notifications, shown and then minimized, watching a
// scripted host at a one-second interval with the given beep option.
struct NotifyingWindow {
    WindowFixture f;

    explicit NotifyingWindow(const char* option = "Option2") {
        f.toolkit.realNotify = true;
        f.form->findChild<QRadioButton*>(QString::fromLatin1(option))->setChecked(true);
        f.form->setText(Control::Text2, QStringLiteral("1"));
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    }
    void hostAnswers(bool online) {
        if (f.text(Control::Text1).isEmpty())
            f.setHost(QStringLiteral("127.0.0.2")); // once: a change of host forgets the last states
        f.network.replyData = online;
        f.network.status = online ? 0 : 11010;
        f.network.rtt = online ? 7 : -1;
    }
    void minimize() {
        f.form->showMinimized();
        QTRY_VERIFY(f.form->isMinimized());
    }
    // One probe cycle now, as the next tick of a one-second interval runs it.
    // The session's own timer is off, so that only the test's probes run.
    void probe() {
        if (!f.state().SessionActive) {
            f.form->Command1_Click();
            f.form->setTimerEnabled(Timer::Timer1, false);
        } else {
            f.session().Timer1_Timer();
        }
    }
    void endFlasherRun() {
        while (f.form->timerEnabled(Timer::Timer2))
            f.session().Timer2_Timer();
    }
};

} // namespace

class TestNotification : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void minimizedBeepingVerdictPostsOne_data();
    void minimizedBeepingVerdictPostsOne();
    void laterVerdictTakesThePlaceOfTheEarlier_data();
    void laterVerdictTakesThePlaceOfTheEarlier();
    void pickingRestoresAndClosingWithdraws();
    void withoutAnAnsweringServiceNothingWaits_data();
    void withoutAnAnsweringServiceNothingWaits();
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

void TestNotification::minimizedBeepingVerdictPostsOne_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("earlier"); // verdict while the window is shown: -1 none, 0 OFFLINE, 1 ONLINE
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::newRow("first verdict OFFLINE: host and status line")
        << "Option2" << -1 << false << "OFFLINE - Tarvok by Olberin"
        << "127.0.0.2\n11010   [ ip req timed out ]";
    QTest::newRow("OFFLINE after ONLINE while shown: with the last-state line")
        << "Option2" << 1 << false << "OFFLINE - Tarvok by Olberin"
        << "127.0.0.2\n11010   [ ip req timed out ]\nWas online : " + Stamp;
    QTest::newRow("ONLINE after OFFLINE, beep on ONLINE")
        << "Option1" << 0 << true << "ONLINE - Tarvok by Olberin"
        << "127.0.0.2\n0   [ ip success ]\nWas offline : " + Stamp;
}

void TestNotification::minimizedBeepingVerdictPostsOne() {
    QFETCH(QString, option);
    QFETCH(int, earlier);
    QFETCH(bool, online);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    NotificationService service;
    QVERIFY(service.ready());
    NotifyingWindow w(qPrintable(option));
    if (earlier >= 0) {
        // Shown, a verdict that beeps (OFFLINE with Option2 ...) or does not: no notification.
        w.hostAnswers(earlier == 1);
        w.probe();
    }
    w.hostAnswers(online);
    w.minimize();
    w.probe();
    QVERIFY(w.f.form->timerEnabled(Timer::Timer2));

    QTRY_COMPARE(service.calls().size(), 1);
    const QJsonValue call = service.calls().first();
    QCOMPARE(call["summary"].toString(), summary);
    QCOMPARE(call["body"].toString(), body);
    QCOMPARE(call["app_name"].toString(), QStringLiteral("Tarvok"));
    QCOMPARE(call["app_icon"].toString(), QStringLiteral("tarvok"));
    QCOMPARE(call["hints"]["desktop-entry"].toString(), QStringLiteral("tarvok"));
    QVERIFY(call["actions"].toArray().contains(QStringLiteral("default")));
    QCOMPARE(idOf(call, "replaces_id"), 0u);
    QCOMPARE(service.shown(), QList<uint>{idOf(call)});
}

void TestNotification::laterVerdictTakesThePlaceOfTheEarlier_data() {
    QTest::addColumn<bool>("dismissed");
    QTest::newRow("still up: replaced in place") << false;
    QTest::newRow("dismissed by the user: posted anew") << true;
}

void TestNotification::laterVerdictTakesThePlaceOfTheEarlier() {
    QFETCH(bool, dismissed);
    NotificationService service;
    QVERIFY(service.ready());
    NotifyingWindow w;
    w.hostAnswers(false);
    w.minimize();
    w.probe();
    QTRY_COMPARE(service.calls().size(), 1);
    const uint first = idOf(service.calls().first());
    if (dismissed) {
        service.dismiss(first);
        QCoreApplication::processEvents(); // delivers the service's signal, which came before its answer
    }

    // A verdict while the flasher still runs starts no run, so it posts nothing.
    w.probe();
    w.endFlasherRun();
    QCOMPARE(w.f.toolkit.beeps, 2);
    w.probe(); // still OFFLINE, still minimized, the flasher stopped: a new run
    QVERIFY(w.f.form->timerEnabled(Timer::Timer2));

    QTRY_COMPARE(service.calls().size(), 2);
    const QJsonValue second = service.calls().last();
    QCOMPARE(idOf(second, "replaces_id"), dismissed ? 0u : first);
    QCOMPARE(service.shown(), QList<uint>{idOf(second)});
    QCOMPARE(idOf(second) == first, !dismissed);
}

void TestNotification::pickingRestoresAndClosingWithdraws() {
    NotificationService service;
    QVERIFY(service.ready());
    NotifyingWindow w;
    w.hostAnswers(false);
    w.minimize();
    w.probe();
    QTRY_COMPARE(service.shown().size(), 1);
    const uint id = service.shown().first();

    // Another program's notification, and another action of ours, leave the window alone.
    service.pick(id + 1, QStringLiteral("default"));
    service.pick(id, QStringLiteral("other"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(w.f.form->isMinimized());

    service.pick(id, QStringLiteral("default"));
    QTRY_VERIFY(!w.f.form->isMinimized());
    QTRY_VERIFY(w.f.form->isActiveWindow());

    w.f.form->close();
    QTRY_COMPARE(service.calls(QStringLiteral("CloseNotification")).size(), 1);
    QCOMPARE(idOf(service.calls(QStringLiteral("CloseNotification")).first()), id);
    QVERIFY(service.shown().isEmpty());
}

void TestNotification::withoutAnAnsweringServiceNothingWaits_data() {
    QTest::addColumn<QString>("mode"); // of the service; empty: none on the bus
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("posts"); // Notify calls the service receives
    QTest::newRow("no service on the bus") << "" << true << 0;
    QTest::newRow("service answers with an error") << "error" << true << 2;
    // The second post waits behind the first, which is never answered.
    QTest::newRow("service never answers") << "silent" << false << 1;
}

// The real timers drive the session and the flasher. Two whole flasher runs, with the probe cycles
// around them, take about 3.5 s; a call that waited for the service would hold them up until it
// gave up, which is then reported. One line on standard error at most, and only the first time.
void TestNotification::withoutAnAnsweringServiceNothingWaits() {
    QFETCH(QString, mode);
    QFETCH(bool, reported);
    QFETCH(int, posts);
    std::unique_ptr<NotificationService> service;
    if (!mode.isEmpty()) {
        service = std::make_unique<NotificationService>(mode);
        QVERIFY(service->ready());
    }
    if (reported)
        QTest::ignoreMessage(QtWarningMsg, Unavailable);
    QTest::failOnWarning(Unavailable);
    NotifyingWindow w;
    w.hostAnswers(false);
    w.minimize();
    QElapsedTimer clock;
    clock.start();
    w.f.form->Command1_Click();
    QVERIFY2(clock.elapsed() < 2000, "the probe cycle waited for the notification");

    // The second notification comes with the second flasher run, after twelve flips of the first.
    QTRY_VERIFY_WITH_TIMEOUT(w.f.toolkit.notifications.size() >= 2, 20000);
    QVERIFY(w.f.toolkit.flashes >= 12);
    QVERIFY(w.f.network.echoTargets.size() >= 3);
    if (service) {
        QTRY_COMPARE(service->calls().size(), posts);
        QVERIFY(service->shown().isEmpty());
    }
}

void TestNotification::unreachableBusIsReportedOnce() {
    QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + QDir::temp().filePath(QStringLiteral("tarvok-no-bus-here")),
        QStringLiteral("unreachable"));
    QVERIFY(!nowhere.isConnected());
    platform::DesktopNotification notification(nowhere);
    QTest::ignoreMessage(QtWarningMsg, Unavailable);
    QTest::failOnWarning(Unavailable);
    notification.post({"Tarvok", "tarvok", "tarvok", "OFFLINE - Tarvok by Olberin", "127.0.0.2"});
    notification.post({"Tarvok", "tarvok", "tarvok", "OFFLINE - Tarvok by Olberin", "127.0.0.2"});
    notification.withdraw();
    QDBusConnection::disconnectFromBus(QStringLiteral("unreachable"));
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // As the program names itself.
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("tarvok"));
    TestNotification test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notification.moc"
