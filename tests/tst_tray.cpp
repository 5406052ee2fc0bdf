// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon as a panel sees it: over a private session bus with a status-notifier watcher of
// the test's own (a separate process), Qt's tray icon registers as a StatusNotifierItem; the test
// reads the item's tooltip and picture, activates it and clicks its menu, all over the bus. The
// window is the real one on the X server of DISPLAY; the network is scripted.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QTextDocument>
#include <QtTest>
#include <memory>

#include "fakes/alerting_window.h"
#include "ui/preferences.h"

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

// The item lives in this very process, so every call to it is made without blocking, and the
// event loop runs (and answers it) while the test waits.
QDBusMessage callAndWait(const QDBusMessage& call) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
    if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 20000))
        return QDBusMessage();
    return watcher.reply();
}

QVariant busProperty(const QString& service, const QString& path, const QString& interface,
                     const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, Properties, QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = callAndWait(get);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QVariant();
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

struct Item {
    QString service;
    QString path;
};

// ToolTip is (icon name, pixmaps, title, text); the text or the title carries ours.
QString toolTip(const Item& item) {
    const QVariant value = busProperty(item.service, item.path, ItemInterface, QStringLiteral("ToolTip"));
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w, h;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title + text;
}

// The largest of the IconPixmap pictures (ARGB32 in network byte order, by the protocol).
QImage picture(const Item& item) {
    const QVariant value = busProperty(item.service, item.path, ItemInterface, QStringLiteral("IconPixmap"));
    const QDBusArgument arg = value.value<QDBusArgument>();
    QImage best;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        if (w <= best.width() || bytes.size() != qsizetype(w) * h * 4)
            continue;
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (y * w + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        best = image;
    }
    arg.endArray();
    return best;
}

// The middle of the badge, in the lower right quarter.
QColor badge(const QImage& image) {
    return image.pixelColor(image.width() * 3 / 4 - 1, image.height() * 3 / 4 - 1);
}

// The menu entries (com.canonical.dbusmenu GetLayout), by label: their ids.
std::map<QString, int> menuEntries(const Item& item) {
    const QString menuPath = busProperty(item.service, item.path, ItemInterface, QStringLiteral("Menu"))
                                 .value<QDBusObjectPath>()
                                 .path();
    QDBusMessage call = QDBusMessage::createMethodCall(
        item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList{};
    const QDBusMessage reply = callAndWait(call);
    std::map<QString, int> entries;
    if (reply.arguments().size() < 2)
        return entries;
    const QDBusArgument layout = reply.arguments().at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    layout.beginStructure();
    layout >> rootId >> rootProperties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        entry.beginStructure();
        entry >> id >> properties;
        entry.endStructure();
        entries[properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('&'))] = id;
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

void click(const Item& item, int id) {
    const QString menuPath = busProperty(item.service, item.path, ItemInterface, QStringLiteral("Menu"))
                                 .value<QDBusObjectPath>()
                                 .path();
    QDBusMessage event = QDBusMessage::createMethodCall(
        item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    callAndWait(event);
}

void activate(const Item& item) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(item.service, item.path, ItemInterface, QStringLiteral("Activate"));
    call << 0 << 0;
    callAndWait(call);
}

} // namespace

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void registersAndFollowsTheVerdicts();
    void activateBringsTheWindowUpOrPutsItAway();
    void menuStopStopsTheSession();
    void toolTipIsPlainText_data();
    void toolTipIsPlainText();
    void trayAndWindowAnswerWhilePreferencesAreOpen();

private:
    // A fresh window with its tray, registered with the watcher.
    std::optional<Item> trayOf(AlertingWindow& w);

    QProcess watcher_;
};

void TestTray::initTestCase() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server with a window manager in DISPLAY (scripts/test starts one)");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session with tests/desktop/session-bus.conf, as CTest does");
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(WatcherService));
    // Before the first tray icon: Qt picks the protocol when it makes the first one.
    watcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher_.start(QStringLiteral(TARVOK_STATUS_NOTIFIER_WATCHER));
    QVERIFY(watcher_.waitForReadyRead(10000) && watcher_.readLine().trimmed() == "ready");
}

void TestTray::cleanupTestCase() {
    watcher_.kill();
    watcher_.waitForFinished();
}

std::optional<Item> TestTray::trayOf(AlertingWindow& w) {
    w.show();
    std::optional<Item> item;
    // Each window's tray registers anew; the newest is the last one registered and still on the bus.
    if (!QTest::qWaitFor(
            [&] {
                const QStringList items =
                    busProperty(WatcherService, QStringLiteral("/StatusNotifierWatcher"), WatcherService,
                                QStringLiteral("RegisteredStatusNotifierItems"))
                        .toStringList();
                for (qsizetype i = items.size() - 1; i >= 0; --i) {
                    const qsizetype slash = items[i].indexOf(QLatin1Char('/'));
                    const QString service = items[i].left(slash);
                    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(service)) {
                        item = Item{service, items[i].mid(slash)};
                        return true;
                    }
                }
                return false;
            },
            20000))
        return std::nullopt;
    return item;
}

void TestTray::registersAndFollowsTheVerdicts() {
    AlertingWindow w;
    const std::optional<Item> item = trayOf(w);
    QVERIFY2(item, "the tray icon did not register with the watcher");
    QTRY_COMPARE(toolTip(*item), QStringLiteral("Tarvok: not watching"));
    QCOMPARE(badge(picture(*item)), QColor(128, 128, 128));

    struct Step {
        char verdict;
        QColor colour;
        QStringList lines;
        std::int64_t waitBeforeMs; // after the second since the last probe
        bool newState;             // the state's clock time is this probe's
    };
    // Each probe a second after the last, the OFFLINE one an hour later, so that the clock time of
    // the state's start differs from the ONLINE one's.
    const Step steps[] = {
        {'o',
         QColor(0, 128, 0),
         {"Tarvok: ONLINE\ngateway.test\n", "0 [ ip success ], round trip 7 ms", "up since"},
         0,
         true},
        {'x',
         QColor(255, 0, 0),
         {"Tarvok: OFFLINE\ngateway.test\n", "11010 [ ip req timed out ]", "down since", "(0 s)"},
         3'600'000,
         true},
        {'n',
         QColor(0, 0, 192),
         {"Tarvok: NO DNS\ngateway.test\n", "NO DNS ENTRY", "down since", "(1 s)"},
         0,
         false},
    };
    std::int64_t stateStartMs = 0;
    for (const Step& step : steps) {
        w.f.toolkit.nowMs += step.waitBeforeMs;
        if (step.newState)
            stateStartMs = w.f.toolkit.nowMs;
        w.probe(step.verdict);
        const QString tip = toolTip(*item);
        for (const QString& line : step.lines)
            QVERIFY2(tip.contains(line), qPrintable(tip));
        const QString clock =
            QLocale().toString(QDateTime::fromMSecsSinceEpoch(stateStartMs).time(), QLocale::ShortFormat);
        QVERIFY2(tip.contains(QStringLiteral(" since ") + clock + QStringLiteral(" (")), qPrintable(tip));
        QCOMPARE(badge(picture(*item)), step.colour);
    }
    // Between probes the tray still tells how long the state has lasted: mid-way through a long
    // interval, the session's own ticks, which start no probe, renew it.
    w.f.state().intervalSeconds = 60;
    w.f.state().TickCounter = 1;
    w.f.form->setTimerEnabled(monitor::Timer::Timer1, true);
    w.f.toolkit.nowMs += 58000;
    QTRY_VERIFY2_WITH_TIMEOUT(toolTip(*item).endsWith(QStringLiteral("(1 min)")), qPrintable(toolTip(*item)),
                              20000);
    w.f.form->Command1_Click(); // Stop
    QCOMPARE(badge(picture(*item)), QColor(128, 128, 128));
}

void TestTray::activateBringsTheWindowUpOrPutsItAway() {
    AlertingWindow w;
    const std::optional<Item> item = trayOf(w);
    QVERIFY2(item, "the tray icon did not register with the watcher");
    w.minimize();
    activate(*item);
    QTRY_VERIFY(!w.f.form->isMinimized());
    QTRY_VERIFY(w.f.form->isActiveWindow());
    // In front already: put away. The window manager may still be settling the focus it just
    // gave (a loaded machine delays its last focus events), and an activation that finds the window
    // not active brings it up instead, as it should; so the click is repeated until one finds it
    // in front, as a user would click again.
    for (int click = 0; click < 5 && !w.f.form->isMinimized(); ++click) {
        QTRY_VERIFY(w.f.form->isActiveWindow());
        activate(*item);
        (void)QTest::qWaitFor([&] { return w.f.form->isMinimized(); }, 2000);
    }
    QVERIFY(w.f.form->isMinimized());
}

void TestTray::menuStopStopsTheSession() {
    AlertingWindow w;
    const std::optional<Item> item = trayOf(w);
    QVERIFY2(item, "the tray icon did not register with the watcher");
    const std::map<QString, int> before = menuEntries(*item);
    for (const char* label : {"Show window", "Start", "History…", "Preferences…", "About", "Quit"})
        QVERIFY2(before.count(QString::fromUtf8(label)), label);
    w.probe('o');
    QVERIFY(w.f.state().SessionActive);
    std::map<QString, int> entries;
    QTRY_VERIFY((entries = menuEntries(*item)).count(QStringLiteral("Stop")));
    click(*item, entries.at(QStringLiteral("Stop")));
    QTRY_VERIFY(!w.f.state().SessionActive);
    QCOMPARE(w.f.text(ui::Control::Command1), QStringLiteral("Start"));
}

void TestTray::toolTipIsPlainText_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("a tag and an ampersand") << "a<b>&c";
    QTest::newRow("italics") << "<i>it</i>";
    QTest::newRow("an entity") << "&lt;x&gt;";
    QTest::newRow("a document type") << "<!DOCTYPE html>";
}

// However the host is spelt, the tooltip reads as plain text where Qt shows it (the XEmbed tray,
// and panels that pass the text to a Qt label): no line that Qt takes for markup, and the host as
// typed on a line of its own, with the status lines after it.
void TestTray::toolTipIsPlainText() {
    QFETCH(QString, host);
    AlertingWindow w;
    const std::optional<Item> item = trayOf(w);
    QVERIFY2(item, "the tray icon did not register with the watcher");
    w.setHost(host);
    w.probe('o');
    const QString tip = toolTip(*item);
    QVERIFY2(!Qt::mightBeRichText(tip), qPrintable(tip));
    const QStringList lines = tip.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Tarvok: ONLINE"));
    QCOMPARE(lines.value(1), host);
    QCOMPARE(lines.value(2), QStringLiteral("0 [ ip success ], round trip 7 ms"));
}

// Preferences opened from the tray's menu leave the rest of the program free: the menu answers
// and stops the session, activating the icon brings the minimized window back, and asking again
// raises the one dialog already open. A dialog that blocks (its own event loop, modal) is closed
// (hidden) by the watchdog, which says so.
void TestTray::trayAndWindowAnswerWhilePreferencesAreOpen() {
    AlertingWindow w;
    const std::optional<Item> item = trayOf(w);
    QVERIFY2(item, "the tray icon did not register with the watcher");
    bool blocked = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [&blocked] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            blocked = true;
            modal->hide();
        }
    });
    watchdog.start(10000);
    w.probe('o');
    click(*item, menuEntries(*item).at(QStringLiteral("Preferences…")));
    QVERIFY2(!blocked, "Preferences held the program in a modal loop");
    QTRY_VERIFY(w.alerting->preferences() && w.alerting->preferences()->isVisible());
    QVERIFY(!QApplication::activeModalWidget());

    std::map<QString, int> entries;
    QTRY_VERIFY((entries = menuEntries(*item)).count(QStringLiteral("Stop")));
    click(*item, entries.at(QStringLiteral("Stop")));
    QTRY_VERIFY(!w.f.state().SessionActive);
    w.minimize();
    activate(*item);
    QTRY_VERIFY(!w.f.form->isMinimized());

    ui::PreferencesDialog* const open = w.alerting->preferences();
    click(*item, menuEntries(*item).at(QStringLiteral("Preferences…")));
    QCOMPARE(w.alerting->preferences(), open);
    QCOMPARE(w.f.form->findChildren<ui::PreferencesDialog*>().size(), 1);
    QVERIFY(!blocked);
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tarvok.Tarvok"));
    QStandardPaths::setTestModeEnabled(true);
    TestTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray.moc"
