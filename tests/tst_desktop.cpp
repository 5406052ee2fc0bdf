// SPDX-License-Identifier: GPL-3.0-or-later
// The attention flasher on a real X server under a real window manager: the real main window, its
// flashes sent for real, and the demands-attention state read back from the server over a
// connection of our own, the way a taskbar would see it.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <xcb/xcb.h>

#include "fakes/window_fixture.h"
#include "platform/clipboard.h"
#include "ui/toolkit.h"

using monitor::Timer;

namespace {

constexpr qint64 TickMs = 200;
// Openbox keeps a timer on a window's frame for up to 600 ms after the attention ends and does not
// cancel it when the window goes away, which can crash it; so a test waits this long with the
// state unchanged before its window closes.
constexpr qint64 QuietMs = 1000;

// A second client of the X server: it sees the window as the window manager has left it, not as
// Qt believes it to be.
class XServerView {
public:
    XServerView() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        netWmState_ = intern("_NET_WM_STATE");
        attention_ = intern("_NET_WM_STATE_DEMANDS_ATTENTION");
        hidden_ = intern("_NET_WM_STATE_HIDDEN");
        wmState_ = intern("WM_STATE");
        activeWindow_ = intern("_NET_ACTIVE_WINDOW");
    }
    ~XServerView() { xcb_disconnect(connection_); }
    XServerView(const XServerView&) = delete;
    XServerView& operator=(const XServerView&) = delete;

    bool connected() const { return !xcb_connection_has_error(connection_); }

    bool demandsAttention(xcb_window_t window) { return property(window, netWmState_).contains(attention_); }

    // Iconic both for the ICCCM (WM_STATE) and for EWMH (_NET_WM_STATE_HIDDEN).
    bool iconic(xcb_window_t window) {
        constexpr quint32 IconicState = 3;
        const QList<quint32> state = property(window, wmState_);
        return !state.isEmpty() && state.first() == IconicState &&
               property(window, netWmState_).contains(hidden_);
    }

    bool managedNormal(xcb_window_t window) {
        constexpr quint32 NormalState = 1;
        const QList<quint32> state = property(window, wmState_);
        return !state.isEmpty() && state.first() == NormalState;
    }

    // What a taskbar sends when its entry is clicked: the window manager deiconifies the window
    // and focuses it.
    void activateAsPager(xcb_window_t window) {
        constexpr quint32 FromPager = 2;
        sendToWindowManager(window, activeWindow_, {FromPager, XCB_CURRENT_TIME});
    }

    // The window manager names a check window of its own on the root window, which goes with it.
    bool windowManagerRuns() {
        const QList<quint32> check = property(root(), "_NET_SUPPORTING_WM_CHECK");
        return !check.isEmpty() && property(check.first(), "_NET_SUPPORTING_WM_CHECK") == check;
    }

    // A property of 32-bit values by its name, as the window manager or Qt left it.
    QList<quint32> property(xcb_window_t window, const char* name) { return property(window, intern(name)); }

    QStringList atomNames(const QList<quint32>& atoms) {
        QStringList names;
        for (quint32 atom : atoms) {
            xcb_get_atom_name_reply_t* reply =
                xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
            if (reply)
                names << QString::fromLatin1(xcb_get_atom_name_name(reply),
                                             xcb_get_atom_name_name_length(reply));
            std::free(reply);
        }
        return names;
    }

    // The window's place on the screen and its size as the server has them.
    QRect geometryOnScreen(xcb_window_t window) {
        xcb_get_geometry_reply_t* size =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root(), 0, 0), nullptr);
        const QRect rect =
            size && place ? QRect(place->dst_x, place->dst_y, size->width, size->height) : QRect();
        std::free(size);
        std::free(place);
        return rect;
    }

    QSize screenSize() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        return QSize(screen->width_in_pixels, screen->height_in_pixels);
    }

    // What a pager or a keyboard shortcut of the window manager sends to change the window's state.
    void requestState(xcb_window_t window, const char* first, const char* second = nullptr) {
        constexpr quint32 Add = 1;
        constexpr quint32 FromApplication = 1;
        sendToWindowManager(
            window, intern("_NET_WM_STATE"),
            {Add, intern(first), second ? intern(second) : xcb_atom_t{XCB_ATOM_NONE}, FromApplication});
    }

private:
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    void sendToWindowManager(xcb_window_t window, xcb_atom_t type, std::initializer_list<quint32> data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        int i = 0;
        for (quint32 value : data)
            message.data.data32[i++] = value;
        xcb_send_event(connection_, 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

public:
    xcb_window_t clipboardOwner() {
        const auto cookie = xcb_get_selection_owner(connection_, intern("CLIPBOARD"));
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(connection_, cookie, nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_NONE};
        std::free(reply);
        return owner;
    }

    // What another program does when the user copies there: a window of its own takes the
    // clipboard, stamped with the server's current time. Returns that window.
    xcb_window_t takeClipboard() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window, intern("CLIPBOARD"), XCB_CURRENT_TIME);
        return clipboardOwner() == window ? window : xcb_window_t{XCB_NONE};
    }

private:
    xcb_atom_t intern(const char* name) {
        const auto cookie =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    QList<quint32> property(xcb_window_t window, xcb_atom_t name) {
        const auto cookie = xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        QList<quint32> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            values = QList<quint32>(data, data + count);
        }
        std::free(reply);
        return values;
    }

    xcb_connection_t* connection_;
    xcb_atom_t netWmState_ = XCB_ATOM_NONE;
    xcb_atom_t attention_ = XCB_ATOM_NONE;
    xcb_atom_t hidden_ = XCB_ATOM_NONE;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
};

// Samples the window's demands-attention state on the server every 10 ms, well inside the 200 ms
// between flips, and keeps the moment of every change.
class AttentionRecorder {
public:
    AttentionRecorder(XServerView& x, xcb_window_t window)
        : x_(x), window_(window), initial_(x.demandsAttention(window)), current_(initial_) {
        clock_.start();
        sampler_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&sampler_, &QTimer::timeout, [this] { sample(); });
        sampler_.start(10);
    }

    // Runs right after a change is seen, with the number of changes so far.
    std::function<void(int)> onChange;

    bool initial() const { return initial_; }
    bool current() const { return current_; }
    const QList<qint64>& changes() const { return changes_; } // ms after the recorder started
    qint64 now() const { return clock_.elapsed(); }
    bool stableFor(qint64 ms) const { return now() - (changes_.isEmpty() ? 0 : changes_.last()) >= ms; }

private:
    void sample() {
        const bool state = x_.demandsAttention(window_);
        if (state == current_)
            return;
        current_ = state;
        changes_ << clock_.elapsed();
        if (onChange)
            onChange(changes_.size());
    }

    XServerView& x_;
    xcb_window_t window_;
    bool initial_;
    bool current_;
    QList<qint64> changes_;
    QElapsedTimer clock_;
    QTimer sampler_;
};

QString describe(const QList<qint64>& changes) {
    QStringList moments;
    for (qint64 ms : changes)
        moments << QString::number(ms);
    return QStringLiteral("changes at ms: ") + moments.join(QLatin1Char(' '));
}

// The main window with real flashes, shown, then iconified by the window manager, with its
// attention state under watch from the start.
struct MinimizedWindow {
    WindowFixture f;
    XServerView x;
    xcb_window_t window = 0;
    std::unique_ptr<AttentionRecorder> recorder;

    // Waits until Qt no longer counts the window active, too: the window manager does not raise
    // the attention of the focused window.
    void minimize() {
        f.toolkit.realFlash = true;
        f.form->findChild<QRadioButton*>(QStringLiteral("Option1"))->setChecked(true);
        f.setHost(QStringLiteral("127.0.0.1"));
        QVERIFY(f.shown());
        window = static_cast<xcb_window_t>(f.form->winId());
        QTRY_VERIFY2(x.managedNormal(window), "the window manager did not take the window");
        f.form->showMinimized();
        QTRY_VERIFY(x.iconic(window) && f.form->isMinimized());
        QTRY_VERIFY(!f.form->isActiveWindow());
        recorder = std::make_unique<AttentionRecorder>(x, window);
        QVERIFY(!recorder->initial());
    }

    // Also after a check failed half-way through a run: no attention left raised, and quiet long
    // enough for the window manager before the window goes.
    ~MinimizedWindow() {
        if (!recorder)
            return;
        f.form->setTimerEnabled(Timer::Timer2, false);
        if (x.demandsAttention(window))
            f.toolkit.ui::QtToolkit::FlashWindow(window, true);
        if (!QTest::qWaitFor([this] { return !recorder->current() && recorder->stableFor(QuietMs); }, 5000))
            qWarning("the window closes with its attention state still changing");
    }
};

// Another program that owns the clipboard, on an X connection and a thread of its own: it answers
// each request for one target with the type and the bytes the test gives, and refuses the rest.
class ClipboardOwner {
public:
    struct Answer {
        QByteArray target; // the target it offers; empty: it answers none
        QByteArray type;   // the type it writes the property with
        QByteArray bytes;
    };

    explicit ClipboardOwner(Answer answer)
        : answer_(std::move(answer)), connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = intern("CLIPBOARD");
        target_ = answer_.target.isEmpty() ? xcb_atom_t{XCB_ATOM_NONE} : intern(answer_.target);
        type_ = answer_.type.isEmpty() ? xcb_atom_t{XCB_ATOM_NONE} : intern(answer_.type);
        xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
        const auto owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
        owns_ = owner && owner->owner == window_;
        std::free(owner);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(connection_);
    }
    bool owns() const { return owns_; }

private:
    xcb_atom_t intern(const QByteArray& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    void serve() {
        while (!stop_) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (!event) {
                QThread::msleep(1);
                continue;
            }
            if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            std::free(event);
        }
    }

    void answer(const xcb_selection_request_event_t& request) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_NONE;
        if (target_ != XCB_ATOM_NONE && request.target == target_) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                type_, 8, static_cast<std::uint32_t>(answer_.bytes.size()),
                                answer_.bytes.constData());
            notify.property = request.property;
        }
        xcb_send_event(connection_, 0, request.requestor, 0, reinterpret_cast<const char*>(&notify));
        xcb_flush(connection_);
    }

    Answer answer_;
    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE, target_ = XCB_ATOM_NONE, type_ = XCB_ATOM_NONE;
    bool owns_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowCannotBeResizedOrMaximized();
    void windowOpensCentredOnTheScreen();
    void minimizedRunFlipsTwelveTimesAndEndsAsItBegan();
    void restoreEndsTheRunAtItsNextTick();
    void autoStopRestoresAndFocusesTheWindow();
    void copyThatLosesTheClipboardIsNotConfirmed();
    void clipboardReadTakesShortTextOnly_data();
    void clipboardReadTakesShortTextOnly();
};

void TestDesktop::initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("CI provides an X server with a window manager; DISPLAY is not set or not X11");
        QSKIP("needs an X server with a window manager (DISPLAY), as scripts/test starts");
    }
    XServerView x;
    QVERIFY2(x.connected(), "cannot reach the X server: no second connection to it opens");
    QVERIFY2(x.windowManagerRuns(), "no window manager runs on the X server");
}

// The main window shown and taken by the window manager.
struct ShownWindow {
    WindowFixture f;
    XServerView x;
    xcb_window_t window = 0;

    void show() {
        QVERIFY(f.shown());
        window = static_cast<xcb_window_t>(f.form->winId());
        QTRY_VERIFY2(x.managedNormal(window), "the window manager did not take the window");
    }
};

void TestDesktop::windowCannotBeResizedOrMaximized() {
    ShownWindow w;
    w.show();
    if (QTest::currentTestFailed())
        return;
    const QSize designed(491, 198);
    QCOMPARE(w.x.geometryOnScreen(w.window).size(), designed);
    // The size hints every window manager reads: the least and the most size are the designed one.
    constexpr quint32 MinSize = 1u << 4, MaxSize = 1u << 5;
    const QList<quint32> hints = w.x.property(w.window, "WM_NORMAL_HINTS");
    QVERIFY2(hints.size() >= 9, "no WM_NORMAL_HINTS");
    QVERIFY((hints[0] & MinSize) && (hints[0] & MaxSize));
    QCOMPARE(QSize(int(hints[5]), int(hints[6])), designed);
    QCOMPARE(QSize(int(hints[7]), int(hints[8])), designed);
    // What the window manager offers the user for this window.
    QTRY_VERIFY(!w.x.property(w.window, "_NET_WM_ALLOWED_ACTIONS").isEmpty());
    const QStringList actions = w.x.atomNames(w.x.property(w.window, "_NET_WM_ALLOWED_ACTIONS"));
    const QString listed = actions.join(QLatin1Char(' '));
    QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")), qPrintable(listed));
    for (const char* refused :
         {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        QVERIFY2(!actions.contains(QLatin1String(refused)), qPrintable(listed));
    // The title bar as the window asks for it (Motif hints: flags, functions, decorations): a
    // minimize button and no maximize button, which window managers other than this one follow.
    constexpr quint32 DecorationsGiven = 1u << 1, MinimizeButton = 1u << 5, MaximizeButton = 1u << 6;
    const QList<quint32> motif = w.x.property(w.window, "_MOTIF_WM_HINTS");
    QVERIFY2(motif.size() >= 3 && (motif[0] & DecorationsGiven), "no decorations in _MOTIF_WM_HINTS");
    QVERIFY(motif[2] & MinimizeButton);
    QVERIFY(!(motif[2] & MaximizeButton));
    // Asked to maximize as a taskbar or a shortcut would, the window manager leaves the window as
    // it is. It handles requests in order, so once the second one shows, the first has been dealt
    // with.
    w.x.requestState(w.window, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    w.x.requestState(w.window, "_NET_WM_STATE_ABOVE");
    QTRY_VERIFY(w.x.atomNames(w.x.property(w.window, "_NET_WM_STATE"))
                    .contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    const QStringList state = w.x.atomNames(w.x.property(w.window, "_NET_WM_STATE"));
    QVERIFY2(!state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                 !state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ")),
             qPrintable(state.join(QLatin1Char(' '))));
    QCOMPARE(w.x.geometryOnScreen(w.window).size(), designed);
}

void TestDesktop::windowOpensCentredOnTheScreen() {
    ShownWindow w;
    w.show();
    if (QTest::currentTestFailed())
        return;
    // The client area lies in the middle of the screen, to the pixel that halving an odd size leaves;
    // the title bar the window manager adds above it is not counted.
    const QRect client = w.x.geometryOnScreen(w.window);
    const QSize screen = w.x.screenSize();
    const QPointF offCentre = QRectF(client).center() - QPointF(screen.width() / 2.0, screen.height() / 2.0);
    QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
             qPrintable(QStringLiteral("window at %1,%2 size %3x%4 on a %5x%6 screen")
                            .arg(client.x())
                            .arg(client.y())
                            .arg(client.width())
                            .arg(client.height())
                            .arg(screen.width())
                            .arg(screen.height())));
}

void TestDesktop::minimizedRunFlipsTwelveTimesAndEndsAsItBegan() {
    MinimizedWindow w;
    w.minimize();
    if (QTest::currentTestFailed())
        return;
    WindowFixture& f = w.f;
    AttentionRecorder& recorder = *w.recorder;

    f.form->Command1_Click(); // the first probe runs at once: ONLINE, beep, flasher on
    const qint64 started = recorder.now();
    QCOMPARE(f.toolkit.beeps, 1);
    QVERIFY(f.form->timerEnabled(Timer::Timer2));
    // Stop does not touch the flasher; it keeps a second verdict out of the observed run.
    f.form->Command1_Click();

    QTRY_VERIFY_WITH_TIMEOUT(!f.form->timerEnabled(Timer::Timer2) && recorder.stableFor(QuietMs), 7000);
    const QList<qint64>& changes = recorder.changes();
    QVERIFY2(changes.size() == 12, qPrintable(describe(changes)));
    QVERIFY(!recorder.current()); // twelve flips: as it began
    QVERIFY(w.x.iconic(w.window));
    QCOMPARE(f.toolkit.flashes, 12);
    QCOMPARE(f.state().FlashCounter, 0);

    // One flip per tick: the first a tick after the start, then one tick apart. The bounds allow
    // for the sampling step and a busy machine, not for a skipped or doubled tick.
    const qint64 first = changes.first() - started;
    QVERIFY2(first >= TickMs / 2 && first <= 2 * TickMs, qPrintable(describe(changes)));
    for (int i = 1; i < changes.size(); ++i) {
        const qint64 gap = changes[i] - changes[i - 1];
        QVERIFY2(gap >= TickMs / 2 && gap <= TickMs * 2, qPrintable(describe(changes)));
    }
    const qint64 span = changes.last() - changes.first();
    QVERIFY2(span >= 11 * TickMs - 150 && span <= 11 * TickMs + 400, qPrintable(describe(changes)));
}

void TestDesktop::restoreEndsTheRunAtItsNextTick() {
    MinimizedWindow w;
    w.minimize();
    if (QTest::currentTestFailed())
        return;
    WindowFixture& f = w.f;
    AttentionRecorder& recorder = *w.recorder;

    // Restore as a taskbar would, at once after the third flip and well before the fourth tick
    // falls due; an odd number of flips leaves the attention raised at that moment.
    constexpr int FlipsBeforeRestore = 3;
    bool raisedAtRestore = false;
    recorder.onChange = [&](int changes) {
        if (changes != FlipsBeforeRestore)
            return;
        raisedAtRestore = recorder.current();
        w.x.activateAsPager(w.window);
    };
    f.form->Command1_Click();
    f.form->Command1_Click();
    QVERIFY(f.form->timerEnabled(Timer::Timer2));

    QTRY_VERIFY(recorder.changes().size() >= FlipsBeforeRestore && !f.form->isMinimized());
    QVERIFY(raisedAtRestore);
    // The first tick that finds the window restored ends the run without a flip of its own.
    QTRY_VERIFY_WITH_TIMEOUT(!f.form->timerEnabled(Timer::Timer2), 4 * TickMs);
    QCOMPARE(f.toolkit.flashes, FlipsBeforeRestore);
    QCOMPARE(f.state().FlashCounter, 0);

    // Openbox drops the attention of the window it focuses, so the raised state we left is cleared
    // by the window manager on restore: exactly one change after ours, and nothing after that.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.stableFor(QuietMs), 4000);
    QVERIFY(f.form->isActiveWindow());
    QVERIFY2(recorder.changes().size() == FlipsBeforeRestore + 1, qPrintable(describe(recorder.changes())));
    QVERIFY(!recorder.current());
    QVERIFY(w.x.managedNormal(w.window));
}

void TestDesktop::autoStopRestoresAndFocusesTheWindow() {
    MinimizedWindow w;
    w.minimize();
    if (QTest::currentTestFailed())
        return;
    WindowFixture& f = w.f;
    f.widget<QCheckBox>("Check1")->setChecked(true); // stop at the first ONLINE verdict
    f.form->Command1_Click();
    QVERIFY(!f.state().SessionActive);
    QCOMPARE(f.toolkit.beeps, 1);
    // The window manager shows the window again and gives it the focus.
    QTRY_VERIFY(w.x.managedNormal(w.window) && !w.x.iconic(w.window));
    QTRY_VERIFY(f.form->isActiveWindow());
    // The beep started the flasher while the window was still minimized; its first tick finds the
    // window restored and ends the run without a flip.
    QTRY_VERIFY_WITH_TIMEOUT(!f.form->timerEnabled(Timer::Timer2), 4 * TickMs);
    QCOMPARE(f.toolkit.flashes, 0);
    QTRY_VERIFY_WITH_TIMEOUT(w.recorder->stableFor(QuietMs), 4000);
    QVERIFY(!w.recorder->current());
}

// A click copies to the clipboard by claiming it for one of Qt's windows. The X server refuses a
// claim stamped earlier than the clipboard's last change; Qt stamps it with the last event it has
// handled, so another program that copies after that event, a moment before the click is
// handled, keeps the clipboard, and the copy must not be confirmed.
void TestDesktop::copyThatLosesTheClipboardIsNotConfirmed() {
    WindowFixture f;
    XServerView x;
    f.toolkit.realClipboard = true;
    QVERIFY(f.shown());
    const QString caption = QStringLiteral("Was online : 22/12/2026 /  13:05:09");
    f.form->setText(ui::Control::Label7, caption);

    f.form->Label7_Click(); // an ordinary copy: the clipboard is ours, and confirmed
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QVERIFY(x.clipboardOwner() != XCB_NONE);
    QCOMPARE(QGuiApplication::clipboard()->text(), caption);

    // From here on no event is handled before the click, so the server's clock moves past the
    // last one the window saw before the other program copies.
    QThread::msleep(20);
    const xcb_window_t other = x.takeClipboard();
    QVERIFY(other != XCB_NONE);
    f.form->Label7_Click();
    QCOMPARE(x.clipboardOwner(), other);
    QCOMPARE(f.toolkit.boxes.size(), size_t(1)); // no "ClipBoard Set" for a copy that did not happen
}

void TestDesktop::clipboardReadTakesShortTextOnly_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read");
    const int most = 4 * ui::QtToolkit::PrefillMaxCharacters;
    QTest::newRow("UTF-8 text") << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING")
                                << QByteArray("h\xc3\xb6st.example.org")
                                << QString::fromUtf8("h\u00f6st.example.org");
    QTest::newRow("an owner of the old kind: Latin-1 only")
        << QByteArray("STRING") << QByteArray("STRING") << QByteArray("h\xf6st.a.b")
        << QString::fromUtf8("h\u00f6st.a.b");
    QTest::newRow("TEXT only, answered in UTF-8") << QByteArray("TEXT") << QByteArray("UTF8_STRING")
                                                  << QByteArray("10.0.0.1") << QStringLiteral("10.0.0.1");
    QTest::newRow("as much as the host box can use") << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING")
                                                     << QByteArray(most, 'a') << QString(most, 'a');
    QTest::newRow("one byte more reads as empty")
        << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray(most + 1, 'a') << QString();
    // As much as one request to the X server may carry by default (BIG-REQUESTS: 16 MB).
    QTest::newRow("12 MB of text reads as empty, and is never fetched")
        << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray(12 << 20, '1') << QString();
    QTest::newRow("no text target, only a picture")
        << QByteArray("image/png") << QByteArray("image/png") << QByteArray("\x89PNG") << QString();
    QTest::newRow("a text target answered with a picture")
        << QByteArray("UTF8_STRING") << QByteArray("image/png") << QByteArray("10.0.0.1") << QString();
    QTest::newRow("a text target answered in another encoding")
        << QByteArray("TEXT") << QByteArray("COMPOUND_TEXT") << QByteArray("10.0.0.1") << QString();
}

// The prefill's read from another program's clipboard: only text, and only as much as the host
// box can take. The bound is generous here, so that only what the owner offers decides.
void TestDesktop::clipboardReadTakesShortTextOnly() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);
    ClipboardOwner owner({target, type, bytes});
    QVERIFY(owner.owns());
    const std::optional<QString> text =
        platform::readClipboardText(std::chrono::seconds(5), 4 * ui::QtToolkit::PrefillMaxCharacters);
    QVERIFY(text.has_value());
    QCOMPARE(*text, read);
}

int main(int argc, char* argv[]) {
    // Without a display the application could not even start; offscreen it starts and the suite
    // can say why it skips. In CI the display is a requirement, so there it fails instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariable("CI") != QLatin1String("true"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
