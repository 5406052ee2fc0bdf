// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's design, the toolkit layer's numeric rules, the input rules, the start-up
// prefill and command line, and the copying of results, on the real window offscreen.
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "fakes/manual_tick_clock.h"
#include "fakes/threaded_window.h"
#include "fakes/window_fixture.h"
#include "ui/aligned_timer.h"
#include "ui/command_line.h"
#include "ui/conversions.h"
#include "ui/verdict_announcement.h"

using ui::Control;
using monitor::Timer;

// Drives the window through Qt events and direct handler calls, then compares captions, focus and
// check marks with what the fake toolkit and network recorded. Qt Test finds the tests as private
// slots; a slot ending in _data fills a table, and the slot of the same name without the suffix
// runs once per row, fetching the columns by name. The window tests build a fresh fixture inside
// the slot, so session state, message boxes and the fake clipboard do not pass from one row to the
// next. The application's palette, style and system clipboard do outlive a slot, so a test that
// changes the look must put it back. Tests that depend on focus show the window and wait until it
// is active, because Qt reports no application focus widget before that.
class TestUi : public QObject {
    Q_OBJECT
private slots:
    void startState_data();
    void startState();
    void windowOpensWithItsSettings();
    void pointerOfEachControl_data();
    void pointerOfEachControl();
    void accessibleNamesAreTheCaptions();
    void enterPressesTheFocusedStartButton();
    void tabOrderSkipsDisabledInputs();
    void tabEntersTheSoundGroupAtTheChosenOption_data();
    void tabEntersTheSoundGroupAtTheChosenOption();
    void optionButtonsExcludeEachOther_data();
    void optionButtonsExcludeEachOther();
    void intervalBoxTakesTwoCharacters();
    void hostBoxTakesAPasteOf40000Characters();
    void drawnColours();
    void captionsAreBlackUnderADarkTheme_data();
    void captionsAreBlackUnderADarkTheme();
    void captionsShownWhole_data();
    void captionsShownWhole();

    void numericTest_data();
    void numericTest();
    void roundingConversions_data();
    void roundingConversions();
    void commandLine_data();
    void commandLine();
    void durations_data();
    void durations();
    void alignedTimerCatchesUpAfterABlock_data();
    void alignedTimerCatchesUpAfterABlock();

    void intervalRule_data();
    void intervalRule();
    void pressThatRaisesTheIntervalErrorLeavesNothingPressed_data();
    void pressThatRaisesTheIntervalErrorLeavesNothingPressed();
    void intervalCheckedOnlyWhenFocusMovesWithinTheWindow_data();
    void intervalCheckedOnlyWhenFocusMovesWithinTheWindow();
    void hostChangeClearsResults();
    void stopConditionsExcludeEachOther_data();
    void stopConditionsExcludeEachOther();
    void spaceBarTogglesOnlyItsOwnBox();

    void prefill_data();
    void prefill();
    void commandLineBeatsClipboardAndStartsAtOnce();
    void focusAfterAboutCloses_data();
    void focusAfterAboutCloses();
    void sessionRunsOnWhileAboutIsOpen();

    void tooltipFollowsCaption_data();
    void tooltipFollowsCaption();
    void clickOnEmptyLineDoesNothing();
    void copyLastState();
    void copyResolvedInnerText_data();
    void copyResolvedInnerText();
    void unwritableClipboardConfirmsNothing();
    void contextMenuEntries_data();
    void contextMenuEntries();
    void contextMenuFromTheKeyboard_data();
    void contextMenuFromTheKeyboard();

    // ---- screen readers ----
    void noFocusChangeWhileACycleWaits();
    void eachNewVerdictAnnouncedOnce();
};

// ---- design ----

void TestUi::startState_data() {
    // The order of the columns is the order of the << values in every row, and the types must
    // match those in the QFETCH lines of startState; Qt Test aborts on a mismatch. A plain string
    // literal is stored as a QString.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QRect>("geometry"); // pixels, relative to the container
    QTest::addColumn<QString>("tooltip");
    // A representative row of each kind and container; geometry is twips / 15, rounded.
    QTest::newRow("host box") << "Text1"
                              << "" << true << QRect(43, 20, 145, 21) << " Enter IP address, or DNS name ";
    QTest::newRow("interval box") << "Text2"
                                  << "10" << true << QRect(55, 79, 21, 16)
                                  << " Choose an update interval between 1 sec. and 60 sec. ";
    QTest::newRow("start button") << "Command1"
                                  << "Start" << true << QRect(215, 50, 81, 21) << "";
    // Geometry and tooltip are compared for a hidden control too, so the picture must already have
    // its place and its hint before a session shows it.
    QTest::newRow("session picture hidden")
        << "Image1"
        << "" << false << QRect(235, 0, 48, 48) << " While in session, the Lightning bolt will show up ";
    QTest::newRow("verdict word in its frame")
        << "Label9"
        << "" << true << QRect(5, 14, 166, 41)
        << " This frame shows the result of the Ping session : ONLINE or OFFLINE ";
    QTest::newRow("status line") << "Label2(0)"
                                 << "" << true << QRect(94, 15, 165, 16)
                                 << " Shows the status of the host being Pinged ";
    QTest::newRow("round-trip line") << "Label2(1)"
                                     << "" << true << QRect(94, 49, 165, 16) << " RTT in milliseconds ";
    QTest::newRow("last-state line without tooltip") << "Label7"
                                                     << "" << true << QRect(303, 75, 188, 13) << "";
    // Moved 3 pixels left of the design's place with the box below it, whose wider caption would
    // reach the Input frame's border (captionsShownWhole).
    QTest::newRow("stop on ONLINE")
        << "Check1"
        << "Stop, when status turns ONLINE" << true << QRect(9, 46, 180, 16)
        << " Checking this box stops the Ping session once the host turns to be ONLINE ";
    QTest::newRow("beep option with quotes")
        << "Option2"
        << "Beep when status turns \"Offline\"" << true << QRect(5, 35, 181, 16) << "";
    QTest::newRow("about link") << "Label8"
                                << "About" << true << QRect(240, 80, 31, 16) << "";
    QTest::newRow("status frame") << "Frame1"
                                  << "Status" << true << QRect(310, 5, 176, 66) << "";
    QTest::newRow("right-aligned caption") << "Label3"
                                           << "Return Status :" << true << QRect(14, 15, 76, 16) << "";
}

// Finds the widget by object name and reads its caption through whichever of four classes it
// belongs to. A widget of none of these classes leaves the text empty, which then has to match an
// empty caption in the row.
void TestUi::startState() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, visible);
    QFETCH(QRect, geometry);
    QFETCH(QString, tooltip);
    WindowFixture f;
    QWidget* w = f.form->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        text = edit->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        text = button->text();
    else if (auto* frame = qobject_cast<QGroupBox*>(w))
        text = frame->title();
    QCOMPARE(text, caption);
    // The window is not shown here, so isVisible() would be false for each child. isHidden() tells
    // only whether the widget itself was hidden explicitly.
    QCOMPARE(!w->isHidden(), visible);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->toolTip(), tooltip);
    QVERIFY(w->isEnabled());
}

// That the user can neither resize nor maximize the window, and where it opens, is what the window
// manager makes of it: the desktop suite checks those.
void TestUi::windowOpensWithItsSettings() {
    // Neither shows the window nor starts anything, so these are the values the constructor
    // leaves: both timers have their intervals set but are switched off, and the first sound
    // option is the chosen one.
    WindowFixture f;
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Tarvok by Olberin"));
    QCOMPARE(f.form->size(), QSize(491, 198));
    QVERIFY(!f.form->windowIcon().isNull());
    QVERIFY(!f.form->timerEnabled(Timer::Timer1));
    QVERIFY(!f.form->timerEnabled(Timer::Timer2));
    QCOMPARE(f.form->timer(Timer::Timer1).interval(), 1000);
    QCOMPARE(f.form->timer(Timer::Timer2).interval(), 200);
    QVERIFY(f.form->isChecked(Control::Option1));
    QVERIFY(!f.form->isChecked(Control::Check1));
    QVERIFY(!f.form->isChecked(Control::Check2));
    const auto state = f.state();
    QVERIFY(!state.SessionActive);
    QCOMPARE(state.TickCounter + state.FlashCounter, 0);
    QVERIFY(!f.form->commandLineTaken());
}

// The expected picture is a resource path rather than pixels, so a changed cursor file is followed
// without touching the table, while the hot spot has to be kept in step by hand.
void TestUi::pointerOfEachControl_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture"); // empty for the standard arrow
    QTest::addColumn<QPoint>("hotSpot");
    QTest::newRow("host box: pencil, hot spot at its tip") << "Text1"
                                                           << ":/tarvok/cursor-pencil.xpm" << QPoint(0, 0);
    QTest::newRow("Start: pressing hand") << "Command1"
                                          << ":/tarvok/cursor-press.xpm" << QPoint(13, 9);
    QTest::newRow("About: pointing hand, hot spot at the fingertip")
        << "Label8"
        << ":/tarvok/cursor-point.xpm" << QPoint(12, 1);
    // One row per control that keeps the standard arrow. The picture is an empty string in these
    // rows, which makes pointerOfEachControl stop after the shape check and ignore the hot spot.
    for (const char* name :
         {"Form1", "Frame1", "Label9", "Label7", "Label2(0)", "Text2", "Check1", "Option2", "Image1"})
        QTest::newRow(qPrintable(QStringLiteral("%1: the arrow").arg(name))) << name << QString() << QPoint();
}

void TestUi::pointerOfEachControl() {
    QFETCH(QString, name);
    QFETCH(QString, picture);
    QFETCH(QPoint, hotSpot);
    WindowFixture f;
    // findChild() searches descendants only, so the window itself has to be handed over
    // separately.
    QWidget* w = name == QLatin1String("Form1") ? f.form.get() : f.form->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    const QCursor pointer = w->cursor();
    if (picture.isEmpty()) {
        QCOMPARE(pointer.shape(), Qt::ArrowCursor);
        return;
    }
    QCOMPARE(pointer.shape(), Qt::BitmapCursor);
    QCOMPARE(pointer.hotSpot(), hotSpot);
    QCOMPARE(pointer.pixmap().size(), QSize(32, 32));
    // Both images are brought to one pixel format first, so the comparison is about the pixels and
    // not about how the pixmap and the loaded file happen to store them.
    QCOMPARE(pointer.pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(picture).convertToFormat(QImage::Format_ARGB32));
}

void TestUi::accessibleNamesAreTheCaptions() {
    WindowFixture f;
    // This line is empty when the window opens, and an empty name would match an empty caption
    // without proving anything, so it gets a text first.
    f.form->setText(Control::Label7, QStringLiteral("Was online : x"));
    QVERIFY(f.shown());
    const QStringList names{"Label1", "Label8", "Label7", "Command1", "Check1", "Option3", "Frame1"};
    for (const QString& name : names) {
        QWidget* w = f.form->findChild<QWidget*>(name);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(a, qPrintable(name));
        // The caption comes from the title of a group box, the text of a label, or otherwise the
        // text of a button. A name added to the list must belong to one of these three, as the
        // last cast is used unchecked.
        QString caption = f.form->findChild<QGroupBox*>(name) ? f.form->findChild<QGroupBox*>(name)->title()
                          : qobject_cast<QLabel*>(w)          ? qobject_cast<QLabel*>(w)->text()
                                                              : qobject_cast<QAbstractButton*>(w)->text();
        QCOMPARE(a->text(QAccessible::Name), caption);
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(f.form.get())->role(), QAccessible::Window);
    QCOMPARE(QAccessible::queryAccessibleInterface(f.form.get())->text(QAccessible::Name),
             QStringLiteral("Tarvok by Olberin"));
    // The boxes are named after the labels beside them.
    QCOMPARE(QAccessible::queryAccessibleInterface(f.widget("Text1"))->text(QAccessible::Name),
             QStringLiteral("Host :"));
    QCOMPARE(QAccessible::queryAccessibleInterface(f.widget("Text2"))->text(QAccessible::Name),
             QStringLiteral("Interval:"));
}

// The fixture's first argument is the clipboard. An address with three dots is taken over as the
// host, and that puts the focus on the Start button (see prefill), so Return is enough to begin a
// session.
void TestUi::enterPressesTheFocusedStartButton() {
    WindowFixture f(QStringLiteral("127.0.0.1"));
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // Focus settles while events are processed after activation, so the comparison is retried
    // instead of made once.
    QTRY_COMPARE(QApplication::focusWidget(), f.widget("Command1"));
    QTest::keyClick(f.widget("Command1"), Qt::Key_Return);
    QVERIFY(f.state().SessionActive);
}

void TestUi::tabOrderSkipsDisabledInputs() {
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // Sends Tab to whatever has the focus and notes where the focus went, so the result lists the
    // stops reached and not the starting one. It needs an active window, as there is otherwise no
    // focus widget to send the key to.
    auto walk = [&](int steps) {
        QStringList seen;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        return seen;
    };
    f.widget("Text1")->setFocus();
    // From the host box the four steps visit the Start button, the interval box and then both stop
    // conditions. The second walk starts on the button and must jump straight to the first stop
    // condition, because the interval box between them is disabled by then.
    QCOMPARE(walk(4), (QStringList{"Command1", "Text2", "Check1", "Check2"}));
    f.setHost(QStringLiteral("127.0.0.1"));
    f.form->Command1_Click(); // a session disables the host and the interval
    f.widget("Command1")->setFocus();
    QCOMPARE(walk(2), (QStringList{"Check1", "Check2"}));
}

// An empty "chosen" leaves the group as the window opened it. The loop adds a forward and a
// backward row for each option, which makes eight rows in all.
void TestUi::tabEntersTheSoundGroupAtTheChosenOption_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QString>("after"); // where the next step the same way goes: out of the group
    QTest::newRow("Tab from the last box, as the window opens") << ""
                                                                << "Check2" << false << "Text1";
    QTest::newRow("Shift+Tab from the host box, as the window opens") << ""
                                                                      << "Text1" << true << "Check2";
    for (const char* chosen : {"Option1", "Option2", "Option3"}) {
        QTest::newRow(qPrintable(QStringLiteral("Tab from the last box, %1 chosen").arg(chosen)))
            << chosen << "Check2" << false << "Text1";
        QTest::newRow(qPrintable(QStringLiteral("Shift+Tab from the host box, %1 chosen").arg(chosen)))
            << chosen << "Text1" << true << "Check2";
    }
}

// A screen reader says "not selected" of an option the focus lands on; the group is entered at
// the one that is chosen, and left at the next step.
void TestUi::tabEntersTheSoundGroupAtTheChosenOption() {
    QFETCH(QString, chosen);
    QFETCH(QString, from);
    QFETCH(bool, backwards);
    QFETCH(QString, after);
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    if (chosen.isEmpty()) {
        // Filling in the name lets the rest of the test treat the untouched window like the rows
        // with a click, and it also checks that this option really is the default.
        chosen = QStringLiteral("Option1"); // the design's choice
    } else {
        auto* option = f.widget<QRadioButton>(qPrintable(chosen));
        // A click without a position lands in the middle of the widget, which may lie beyond the
        // caption. Eight pixels from the left edge at half height hits the circle itself.
        QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(8, option->height() / 2));
    }
    QVERIFY(f.widget<QRadioButton>(qPrintable(chosen))->isChecked());
    f.widget(qPrintable(from))->setFocus();
    // Qt delivers Shift+Tab as a key of its own, Key_Backtab, so no modifier is added.
    const Qt::Key key = backwards ? Qt::Key_Backtab : Qt::Key_Tab;
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(QApplication::focusWidget()->objectName(), chosen);
    // The second step has to leave the group at once. If the other options were tab stops too, the
    // focus would land on one of them instead of the expected neighbour.
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(QApplication::focusWidget()->objectName(), after);
}

// A step is a verb, one blank and an option name. The verbs are click, slip (press inside, release
// outside), space, down and up; optionButtonsExcludeEachOther treats a verb it does not know as
// up.
void TestUi::optionButtonsExcludeEachOther_data() {
    QTest::addColumn<QStringList>("steps"); // "<what the user does> <option>", from the start state
    QTest::addColumn<QString>("selected");
    QTest::newRow("click on another option") << QStringList{"click Option3"} << "Option3";
    QTest::newRow("click on a third after a second")
        << QStringList{"click Option3", "click Option2"} << "Option2";
    QTest::newRow("click on the selected one keeps it") << QStringList{"click Option1"} << "Option1";
    QTest::newRow("press released outside selects nothing") << QStringList{"slip Option3"} << "Option1";
    QTest::newRow("Space on a focused option") << QStringList{"space Option3"} << "Option3";
    QTest::newRow("arrow key down to the next option") << QStringList{"down Option1"} << "Option2";
    // The click chooses the third option, and the Up key on it moves the choice back to the
    // second.
    QTest::newRow("arrow keys and a click") << QStringList{"click Option3", "up Option3"} << "Option2";
}

void TestUi::optionButtonsExcludeEachOther() {
    QFETCH(QStringList, steps);
    QFETCH(QString, selected);
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    const QStringList options{"Option1", "Option2", "Option3"};
    for (const QString& step : steps) {
        // section() counts the parts between blanks from 0, so "click Option3" gives "click" and
        // "Option3".
        const auto [how, name] = std::pair{step.section(' ', 0, 0), step.section(' ', 1)};
        auto* option = f.form->findChild<QRadioButton*>(name);
        const QPoint indicator(8, option->height() / 2);
        if (how == QLatin1String("click")) {
            QTest::mouseClick(option, Qt::LeftButton, {}, indicator);
        } else if (how == QLatin1String("slip")) {
            QTest::mousePress(option, Qt::LeftButton, {}, indicator);
            // The point lies outside the button, so Qt drops the click and the choice must stay
            // where it was.
            QTest::mouseRelease(option, Qt::LeftButton, {}, QPoint(-50, -50));
        } else {
            // The key steps put the focus on the named option first, because Space and the arrow
            // keys act from the focused button.
            option->setFocus(Qt::TabFocusReason);
            const Qt::Key key = how == QLatin1String("space")  ? Qt::Key_Space
                                : how == QLatin1String("down") ? Qt::Key_Down
                                                               : Qt::Key_Up;
            QTest::keyClick(option, key);
        }
        // Counted after each step and not only at the end, so that a moment with two options or
        // none chosen fails with the name of the step that caused it. The bool adds 1 for each
        // option that is on.
        int ticked = 0;
        for (const QString& other : options)
            ticked += f.form->findChild<QRadioButton*>(other)->isChecked();
        QVERIFY2(ticked == 1, qPrintable(step));
    }
    for (const QString& name : options)
        QCOMPARE(f.widget<QRadioButton>(qPrintable(name))->isChecked(), name == selected);
}

// The interval box is limited to two characters, while the host box takes far more than fit in its
// width.
void TestUi::intervalBoxTakesTwoCharacters() {
    WindowFixture f;
    auto* interval = f.widget<QLineEdit>("Text2");
    auto* host = f.widget<QLineEdit>("Text1");
    // The box opens with "10", which is already the full length, so typed digits would be refused.
    // After clearing, "123" is cut to "12".
    interval->clear();
    QTest::keyClicks(interval, QStringLiteral("123"));
    QCOMPARE(interval->text(), QStringLiteral("12"));
    QVERIFY(interval->alignment() & Qt::AlignHCenter);
    QVERIFY(interval->font().bold());
    const QString longHost(400, QLatin1Char('h'));
    QTest::keyClicks(host, longHost);
    QCOMPARE(host->text(), longHost);
}

// A QLineEdit holds at most 32767 characters unless told otherwise, so 40,000 fit only if the
// window raises that limit. A paste beyond the limit would be cut short.
void TestUi::hostBoxTakesAPasteOf40000Characters() {
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto* host = f.widget<QLineEdit>("Text1");
    host->setFocus();
    // Counts change signals, since the window reacts to a change of host. The whole paste must
    // arrive as a single change, not one per character.
    int changes = 0;
    QObject::connect(host, &QLineEdit::textChanged, [&] { ++changes; });
    // The differing last character shows that the end of the text survived: 39,999 ones and one x
    // make 40,000.
    const QString pasted = QString(39'999, QLatin1Char('1')) + QLatin1Char('x');
    // This is the application's own clipboard, because Ctrl+V is handled by the line edit and does
    // not pass through the fake toolkit.
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(host, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(host->text().size(), 40'000);
    QCOMPARE(host->text(), pasted);
    QCOMPARE(changes, 1);
    QTest::keyClicks(host, QStringLiteral("yz")); // typing goes on past the paste
    QCOMPARE(host->text(), pasted + QStringLiteral("yz"));
    // One change for the paste plus one for each of the two typed characters.
    QCOMPARE(changes, 3);
}

void TestUi::drawnColours() {
    WindowFixture f;
    const QImage image = f.form->grab().toImage();
    // Turns design units into pixels with the same factor of 15 as the geometry table, dropping
    // the remainder: (7300, 1400) is read at pixel (486, 93).
    auto at = [&](int twipsX, int twipsY) { return QColor(image.pixel(twipsX / 15, twipsY / 15)); };
    QCOMPARE(at(7300, 1400), QColor(0xFF, 0xC0, 0x80)); // window background beside the result lines
    // The result lines are empty at this point, so a spot near the right end and at half height
    // shows pure background. mapTo() turns the label's own coordinates into the window's, as the
    // label sits inside a frame.
    QCOMPARE(image.pixelColor(f.widget("Label2(0)")->mapTo(f.form.get(), QPoint(150, 8))),
             QColor(0xFF, 0xE0, 0xC0));
    QCOMPARE(image.pixelColor(f.widget("Label2(1)")->mapTo(f.form.get(), QPoint(150, 8))),
             QColor(0xFF, 0xE0, 0xC0));
    QCOMPARE(at(3000, 1650), QColor(0x80, 0x80, 0x80)); // the grey divider
    QCOMPARE(at(3120, 2900), QColor(0x80, 0x80, 0x80));
}

namespace {

// The darkest pixel of a part of the window, where a caption's text is the only dark thing on
// the design's orange.
QColor darkestIn(const QImage& image, const QRect& area) {
    // White is the lightest colour, so a part without anything darker, or an empty rectangle,
    // returns white and fails the darkness check of the caller. The loops run up to and including
    // bottom() and right(), which in a QRect still belong to it.
    QColor darkest = Qt::white;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = image.pixelColor(x, y);
    return darkest;
}

// A palette as dark GTK themes give Qt programs: light text on dark grey.
QPalette darkPalette() {
    QPalette dark;
    // setColor() without a colour group sets the active, inactive and disabled colours together,
    // so a window that is not active is dark as well.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x30, 0x30, 0x30));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
    return dark;
}

// Fusion as a dark desktop theme makes it: its standard palette follows the theme's dark
// colour scheme (with QT_STYLE_OVERRIDE=fusion under a dark GTK theme, for one).
class DarkFusionStyle : public QProxyStyle {
public:
    // The key makes the proxy create and own a Fusion style and pass the drawing on to it.
    DarkFusionStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
    // The palette is the only thing that differs from Fusion. It stands for a style that brings
    // dark colours of its own, independent of the palette set on the application.
    QPalette standardPalette() const override { return darkPalette(); }
};

} // namespace

// Gives two rows to each caption: one with only the application's palette dark, one with a style
// whose own palette is dark too. A window that took its text colour from either source would fail
// one of them.
void TestUi::captionsAreBlackUnderADarkTheme_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("namedStyle");
    QStringList names{"Label1",  "Label4",  "Label6",  "Check1", "Check2",
                      "Option1", "Option2", "Option3", "Label3", "Label5"};
    for (const char* frame : {"Frame2", "Frame4", "Frame3"})
        names << QStringLiteral("%1 title").arg(frame);
    for (const QString& name : names) {
        // Cuts the word "title" off again, so "Frame2 title" serves as the row name while "Frame2"
        // is used to find the widget. A name without a blank stays as it is.
        const QString control = name.section(QLatin1Char(' '), 0, 0);
        QTest::newRow(qPrintable(name + QStringLiteral(", dark palette"))) << control << false;
        QTest::newRow(qPrintable(name + QStringLiteral(", named style with a dark palette of its own")))
            << control << true;
    }
}

void TestUi::captionsAreBlackUnderADarkTheme() {
    QFETCH(QString, name);
    QFETCH(bool, namedStyle);
    // CTest runs this again with Fusion named under a dark GTK theme; unless Fusion's own palette
    // is the theme's dark one there, that run would show nothing.
    if (qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark")))
        QVERIFY2(QApplication::style()->standardPalette().color(QPalette::WindowText).lightness() > 128,
                 "Fusion's palette is not the dark theme's: Qt's GTK platform theme (qt6-gtk-platformtheme) "
                 "missing?");
    // Palette and style belong to the whole application. They are remembered here so that the
    // tests that follow see the usual look.
    const QPalette before = QApplication::palette();
    const QString styleBefore = QApplication::style()->name();
    // The style goes first and the palette second, so that the palette named here has the last
    // word whatever the change of style does to the application's colours. QApplication takes
    // ownership of the new style object.
    if (namedStyle)
        QApplication::setStyle(new DarkFusionStyle);
    QApplication::setPalette(darkPalette());
    // The window is created only once the dark look is in force, as it would be for a user who
    // starts the program under such a theme.
    WindowFixture f;
    const QImage image = f.form->grab().toImage();
    // Put back before the first check on the picture, because a failing QVERIFY2 returns from the
    // function and would leave the dark theme to the tests after it. The picture has been taken by
    // then, so the rest needs only the geometry.
    if (namedStyle)
        QApplication::setStyle(styleBefore);
    QApplication::setPalette(before);
    QWidget* w = f.widget(qPrintable(name));
    // The picture shows the whole window, so the widget's rectangle is moved into the window's
    // coordinates before it is searched.
    QRect area(w->mapTo(f.form.get(), QPoint(0, 0)), w->size());
    if (auto* frame = qobject_cast<QGroupBox*>(w)) // the title, between the ends of the border
        area = QRect(
            area.topLeft() + QPoint(10, 0),
            QSize(frame->fontMetrics().horizontalAdvance(frame->title()) - 4, frame->fontMetrics().height()));
    else if (qobject_cast<QAbstractButton*>(w)) // the caption beside the box or circle
        area.setLeft(area.left() + 18);
    const QColor darkest = darkestIn(image, area);
    // Smoothed edges of letters can keep the darkest pixel from being pure black, so anything
    // below 0x50 (80 of 255) in all three channels counts. The light text of darkPalette, at 0xEE,
    // would leave nothing that dark.
    QVERIFY2(darkest.red() < 0x50 && darkest.green() < 0x50 && darkest.blue() < 0x50,
             qPrintable(QStringLiteral("darkest pixel of the caption: %1").arg(darkest.name())));
}

void TestUi::captionsShownWhole_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"Check1", "Check2", "Option1", "Option2", "Option3", "Label1", "Label3",
                             "Label4", "Label5", "Label6", "Label8"})
        QTest::newRow(name) << name;
}

// The caption as the control draws it in a box far wider than it needs: none of it may lie
// beyond the width the window gives the control, and the control leaves the border of its frame
// in sight. The window's other controls keep their design places (startState).
void TestUi::captionsShownWhole() {
    // Measures the caption by drawing a twin of the control that has plenty of room, then compares
    // the columns used with the real width. The second half looks at the real window and checks
    // that the frame's sides are still visible beside the control.
    QFETCH(QString, name);
    WindowFixture f;
    QWidget* w = f.widget(qPrintable(name));
    // The twin is of the same class, so that the indicator and its gap are drawn and measured
    // along with the text.
    QWidget* wide = nullptr;
    if (auto* check = qobject_cast<QCheckBox*>(w))
        wide = new QCheckBox(check->text());
    else if (auto* option = qobject_cast<QRadioButton*>(w))
        wide = new QRadioButton(option->text());
    else
        wide = new QLabel(qobject_cast<QLabel*>(w)->text());
    // Takes ownership at once, as the checks below can return early and the twin has no parent to
    // delete it.
    std::unique_ptr<QWidget> reference(wide);
    reference->setFont(w->font());
    reference->setPalette(w->palette());
    // Fills the twin with its background colour, so that any pixel differing from that colour
    // belongs to the indicator or the caption.
    reference->setAutoFillBackground(true);
    // The height is kept because the indicator and the text are placed by it; only the width is
    // made generous.
    reference->resize(1000, w->height());
    const QImage drawn = reference->grab().toImage();
    // The last column at half height lies far beyond the end of the caption and so gives the plain
    // background.
    const QColor background = drawn.pixelColor(drawn.width() - 1, drawn.height() / 2);
    // The start values are impossible ones: if nothing is drawn, inkRight stays -1 and the check
    // after the loops fails instead of reporting a width. The columns are visited from left to
    // right, so the last one with ink is the rightmost.
    int inkLeft = drawn.width(), inkRight = -1; // the columns the caption reaches
    for (int x = 0; x < drawn.width(); ++x)
        for (int y = 0; y < drawn.height(); ++y)
            if (drawn.pixelColor(x, y) != background) {
                inkLeft = std::min(inkLeft, x);
                inkRight = x;
            }
    QVERIFY(inkRight > 0);
    // A box with an indicator draws from its left edge; a label's caption may sit anywhere in it.
    const bool label = qobject_cast<QLabel*>(w) != nullptr;
    // In the window's pixels; the picture has the screen's, more of them at a scale above 1.
    const int needed = std::ceil((label ? inkRight - inkLeft + 1 : inkRight + 1) / drawn.devicePixelRatio());
    QVERIFY2(needed <= w->width(),
             qPrintable(
                 QStringLiteral("the caption needs %1 pixels of a box %2 wide").arg(needed).arg(w->width())));

    // Nor may the control hide the border of the frame it lies in or over: beside each of its rows
    // that the frame's sides run along, their bands show something other than the orange.
    auto* frame = qobject_cast<QGroupBox*>(w->parentWidget());
    // Some controls are siblings of the frame they appear in, not its children. For these the
    // frame is looked up by position: the direct child of the window whose area contains the
    // control's centre. A frame found as the parent is kept.
    for (QGroupBox* candidate : f.form->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        if (!frame && candidate->geometry().contains(w->geometry().center()))
            frame = candidate;
    if (!frame)
        return; // the About link lies over none
    const QImage window = f.form->grab().toImage();
    const qreal ratio = window.devicePixelRatio();
    const QColor orange(0xFF, 0xC0, 0x80);
    // The contents rectangle leaves out the frame's border and title, so what lies to its left and
    // right is where the sides are drawn.
    const QRect inside = frame->contentsRect();
    // The control's rectangle in the frame's coordinates, cut down to the contents. Rows that
    // reach above or below are dropped, because the side bands beside those rows are not the plain
    // vertical border.
    const QRect rows =
        QRect(frame->mapFrom(f.form.get(), w->mapTo(f.form.get(), QPoint(0, 0))), w->size()) & inside;
    // Two bands of columns, both ends included: from the frame's left edge up to the contents, and
    // from just past the contents to the right edge.
    for (const auto& [from, to] :
         {std::pair{0, inside.left() - 1}, std::pair{inside.right() + 1, frame->width() - 1}})
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            const QPoint start = frame->mapTo(f.form.get(), QPoint(from, y));
            const QPoint end = frame->mapTo(f.form.get(), QPoint(to, y));
            // Takes the picture row through the middle of the window's row: for y = 20 that is 20
            // at a ratio of 1, 41 at a ratio of 2 and 30 at a ratio of 1.5.
            const int deviceY = int((start.y() + 0.5) * ratio);
            bool border = false;
            // Covers every picture column that the band touches, rounding the start down and the
            // end up. A single pixel that is not the window's orange is enough to count as border,
            // since the line is narrower than its band.
            for (int x = int(start.x() * ratio); x < int(std::ceil((end.x() + 1) * ratio)); ++x)
                border = border || window.pixelColor(x, deviceY) != orange;
            QVERIFY2(border, qPrintable(QStringLiteral("the border of %1 is hidden at x %2 to %3, y %4")
                                            .arg(frame->objectName())
                                            .arg(start.x())
                                            .arg(end.x())
                                            .arg(start.y())));
        }
}

// ---- toolkit layer ----

void TestUi::numericTest_data() {
    // A sign, surrounding blanks and a point at either end are accepted, as long as there is a
    // digit. Exponents, hexadecimal, a blank between digits and a decimal comma are refused,
    // whatever the locale of the machine.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    for (const char* yes : {"0", "07", "60", "-1", "+5", " 12 ", "5.", ".6", "1.5"})
        QTest::newRow(qPrintable(QStringLiteral("accepts \"%1\"").arg(yes))) << yes << true;
    for (const char* no : {"", " ", ".", "-", "1e", "1e5", "1.2.3", "0x1F", "1 2", "abc", "1,5"})
        QTest::newRow(qPrintable(QStringLiteral("refuses \"%1\"").arg(no))) << no << false;
}

void TestUi::numericTest() {
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(ui::IsNumeric(text), numeric);
}

// A failed conversion has to fit in an int column, so each type gets a marker it cannot return:
// -99999 lies outside 16 bits, and a byte is not negative. In the row for "-1" the first -1 is
// therefore a real value and the second a failure.
void TestUi::roundingConversions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("asInt");  // -99999: fails
    QTest::addColumn<int>("asByte"); // -1: fails
    QTest::newRow("half rounds to even zero") << ".5" << 0 << 0;
    QTest::newRow("one and a half rounds to two") << "1.5" << 2 << 2;
    // Together with the row before it this shows rounding of halves to the even neighbour: 1.5
    // goes up to 2 and 2.5 goes down to 2, where ordinary rounding would give 3.
    QTest::newRow("two and a half rounds to two") << "2.5" << 2 << 2;
    QTest::newRow(".6 rounds to one") << ".6" << 1 << 1;
    QTest::newRow("5. is five") << "5." << 5 << 5;
    QTest::newRow("negative fails as a byte") << "-1" << -1 << -1;
    QTest::newRow("byte limit") << "255" << 255 << 255;
    QTest::newRow("beyond a byte") << "256" << 256 << -1;
    QTest::newRow("beyond 16 bits") << "32768" << -99999 << -1;
    QTest::newRow("not numeric") << "1e" << -99999 << -1;
}

void TestUi::roundingConversions() {
    QFETCH(QString, text);
    QFETCH(int, asInt);
    QFETCH(int, asByte);
    // An empty optional becomes the marker. The cast to int makes the two sides the same type,
    // which QCOMPARE demands, and prints the byte as a number.
    QCOMPARE(ui::CInt(text) ? int(*ui::CInt(text)) : -99999, asInt);
    QCOMPARE(ui::CByte(text) ? int(*ui::CByte(text)) : -1, asByte);
}

void TestUi::commandLine_data() {
    using Action = ui::CommandLine::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("qtArguments");
    // What remains for Qt when none of its own options were given: the program name alone.
    const QStringList bare{"tarvok"};
    QTest::newRow("nothing") << QStringList{"tarvok"} << int(Action::Window) << QString() << bare;
    QTest::newRow("a host") << QStringList{"tarvok", "10.0.0.1"} << int(Action::Window) << "10.0.0.1" << bare;
    // Words split by the shell are joined again with one blank each, while blanks inside a single
    // word stay untouched, as the next row shows.
    QTest::newRow("words joined by single blanks")
        << QStringList{"tarvok", "a", "b"} << int(Action::Window) << "a b" << bare;
    QTest::newRow("a host with blanks kept")
        << QStringList{"tarvok", " a "} << int(Action::Window) << " a " << bare;
    QTest::newRow("--help") << QStringList{"tarvok", "--help"} << int(Action::Help) << QString() << bare;
    QTest::newRow("-h") << QStringList{"tarvok", "-h"} << int(Action::Help) << QString() << bare;
    QTest::newRow("--version") << QStringList{"tarvok", "--version"} << int(Action::Version) << QString()
                               << bare;
    // In the error rows the host and Qt's arguments are placeholders, because commandLine compares
    // them only when parsing succeeded.
    QTest::newRow("unknown option") << QStringList{"tarvok", "-x"} << int(Action::Error) << QString()
                                    << QStringList{};
    QTest::newRow("-- ends options") << QStringList{"tarvok", "--", "--help"} << int(Action::Window)
                                     << "--help" << bare;
    // The parser has to know that "-style" takes the following word and "-reverse" does not.
    // Otherwise "fusion" would end up as part of the host.
    QTest::newRow("Qt's options go to Qt")
        << QStringList{"tarvok", "-style", "fusion", "-reverse", "10.0.0.1"} << int(Action::Window)
        << "10.0.0.1" << QStringList{"tarvok", "-style", "fusion", "-reverse"};
    // The host column stays empty although --host names one: the field compared here is the one
    // for the window, and the export option does not fill it.
    QTest::newRow("export with host and since")
        << QStringList{"tarvok", "--export-history", "--host", "a", "--since", "15m"}
        << int(Action::ExportHistory) << QString() << bare;
    QTest::newRow("since not a duration") << QStringList{"tarvok", "--export-history", "--since", "15x"}
                                          << int(Action::Error) << QString() << QStringList{};
    QTest::newRow("export refuses a stray host word") << QStringList{"tarvok", "--export-history", "10.0.0.1"}
                                                      << int(Action::Error) << QString() << QStringList{};
    // Taking "--since" as the host would leave "24h" over as a stray word, which is an error too.
    // The next row writes the option as one word, so nothing stray remains and only the rule about
    // dashes can refuse it.
    QTest::newRow("--host refuses an option as its host")
        << QStringList{"tarvok", "--export-history", "--host", "--since", "24h"} << int(Action::Error)
        << QString() << QStringList{};
    QTest::newRow("--host refuses an option as its host, the last word too")
        << QStringList{"tarvok", "--export-history", "--host", "--since=24h"} << int(Action::Error)
        << QString() << QStringList{};
    // Joined with an equals sign the value is unmistakable, so a leading dash is allowed.
    QTest::newRow("--host= may name a host that begins with a dash")
        << QStringList{"tarvok", "--export-history", "--host=-a"} << int(Action::ExportHistory) << QString()
        << bare;
}

void TestUi::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, host);
    QFETCH(QStringList, qtArguments);
    const ui::CommandLine line = ui::parseCommandLine(arguments);
    QCOMPARE(int(line.action), action);
    // Ties the message to the outcome in both directions: a failed parse must say why, and a
    // successful one must not carry an error text.
    QCOMPARE(line.error.isEmpty(), action != int(ui::CommandLine::Action::Error));
    if (line.action != ui::CommandLine::Action::Error) {
        QCOMPARE(line.host, host);
        QCOMPARE(line.qtArguments, qtArguments);
    }
}

// The expected values are count times unit in milliseconds: 15m is 15 * 60 * 1000 = 900,000. A
// text without a valid duration is written as -1, which cannot clash with a result because signs
// are refused.
void TestUi::durations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("seconds") << "90s" << qint64(90'000);
    QTest::newRow("minutes") << "15m" << qint64(900'000);
    QTest::newRow("hours") << "24h" << qint64(86'400'000);
    QTest::newRow("days") << "7d" << qint64(604'800'000);
    QTest::newRow("no unit") << "90" << qint64(-1);
    QTest::newRow("no number") << "h" << qint64(-1);
    QTest::newRow("a sign") << "-5m" << qint64(-1);
    // The product, about 8.64 * 10^18 ms, would still fit into a signed 64-bit number, so the
    // refusal cannot be left to a check for 64-bit overflow of the result.
    QTest::newRow("too far") << "99999999999d" << qint64(-1);
}

void TestUi::durations() {
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QCOMPARE(ui::parseDuration(text).value_or(-1), ms);
}

void TestUi::alignedTimerCatchesUpAfterABlock_data() {
    QTest::addColumn<bool>("catchUp");
    QTest::addColumn<int>("ticksAfterBlock");
    QTest::newRow("catching up counts the ticks missed in the block") << true << 3;
    QTest::newRow("without catching up they are dropped") << false << 1;
}

// Runs a 100 ms timer on a clock moved by the test, so the times are exact and nothing waits for
// real. The handler blocks in its first tick, which shows how missed ticks are reported and
// whether the rhythm is kept.
void TestUi::alignedTimerCatchesUpAfterABlock() {
    QFETCH(bool, catchUp);
    QFETCH(int, ticksAfterBlock);
    ManualTickClock clock;
    ui::AlignedTimer timer(100, catchUp, clock);
    // Ticks are noted relative to this moment, so the test does not depend on where the clock
    // starts.
    const qint64 on = clock.now();
    QList<std::pair<qint64, int>> fired; // ms after switching on, how many ticks
    bool block = true;                   // the first tick blocks like a probe that waits for its echo
    QObject::connect(&timer, &ui::AlignedTimer::timeout, [&](int ticks) {
        fired.append({clock.now() - on, ticks});
        // exchange() returns the old value and stores false, so only the first tick blocks. It
        // comes at 100 ms and lasts 350 ms, so the handler returns at 450 ms with the ticks of
        // 200, 300 and 400 overdue.
        if (std::exchange(block, false))
            clock.block(350);
    });
    timer.setEnabled(true);
    clock.run(600);
    // Ticks 2 to 4 fell due in the block and come at once after it; the next ones keep the phase
    // of the start, not of the late tick.
    const QList<std::pair<qint64, int>> expected{{100, 1}, {450, ticksAfterBlock}, {500, 1}, {600, 1}};
    // After the late report at 450 ms the next tick must come at 500, not at 550. That holds in
    // both rows; only the count in the second entry differs, 3 with catching up and 1 without.
    QCOMPARE(fired, expected);

    timer.setEnabled(false);
    clock.run(1000);
    QCOMPARE(fired.size(), expected.size()); // off means no further ticks
    // Switched on again, the interval starts from that moment.
    fired.clear();
    // The restart lies 30 ms after the current time, off the old rhythm of full hundreds. If the
    // timer kept its first phase, the ticks would come 30 ms early and the comparison below would
    // fail.
    const qint64 again = clock.now() + 30;
    clock.run(30);
    timer.setEnabled(true);
    clock.run(250);
    // The handler still measures from the first switching on, hence the difference of the two
    // moments. In 250 ms there is room for ticks after 100 and 200 ms, and the third would be due
    // after 300.
    QCOMPARE(fired, (QList<std::pair<qint64, int>>{{again - on + 100, 1}, {again - on + 200, 1}}));
}

// ---- input rules ----

void TestUi::intervalRule_data() {
    // The text is judged after rounding: ".5" becomes 0 and is refused, ".6" becomes 1 and is
    // accepted. What is accepted stays as typed, so "07" and "5." are not tidied up.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    for (const char* bad : {"", "0", "-1", "61", "99", "1e", ".5", "."})
        QTest::newRow(qPrintable(QStringLiteral("\"%1\" is refused").arg(bad))) << bad << true;
    for (const char* good : {"1", "60", "07", "5.", ".6"})
        QTest::newRow(qPrintable(QStringLiteral("\"%1\" stays as typed").arg(good))) << good << false;
}

void TestUi::intervalRule() {
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto* interval = f.widget<QLineEdit>("Text2");
    interval->setFocus();
    interval->setText(typed);
    // The check runs inside this focus change, so its results can be compared right afterwards
    // without waiting for events.
    f.widget("Check1")->setFocus(Qt::TabFocusReason); // leave the box for another control
    if (!refused) {
        QVERIFY(f.toolkit.boxes.empty());
        QCOMPARE(interval->text(), typed);
        QCOMPARE(QApplication::focusWidget(), f.widget("Check1"));
        return;
    }
    // A refused interval produces exactly one message. Putting the focus back must not start the
    // check again, and the text is reset to the default so that the user does not leave with a bad
    // value.
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QCOMPARE(f.toolkit.boxes[0].text, QStringLiteral("Interval value must be between 1 sec. and 60 sec. !"));
    QCOMPARE(f.toolkit.boxes[0].icon, net::MessageIcon::Critical);
    QCOMPARE(f.toolkit.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(interval->text(), QStringLiteral("10"));
    QCOMPARE(QApplication::focusWidget(), interval);
}

void TestUi::pressThatRaisesTheIntervalErrorLeavesNothingPressed_data() {
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("interval");
    QTest::newRow("Start with interval 99") << "Command1"
                                            << "99";
    QTest::newRow("stop-on-ONLINE box with interval 0") << "Check1"
                                                        << "0";
    QTest::newRow("no-beeps option with an empty interval") << "Option3"
                                                            << "";
}

// The press takes the focus from the invalid interval, and the error box opens inside that focus
// change, before the press reaches the control. The button goes up while the box is open, where
// the window cannot see it, so a control that took the press would stay drawn pressed.
void TestUi::pressThatRaisesTheIntervalErrorLeavesNothingPressed() {
    QFETCH(QString, pressed);
    QFETCH(QString, interval);
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto* control = f.widget<QAbstractButton>(qPrintable(pressed));
    // The mouse events go to the native window and not to the widget, so that Qt picks the
    // receiver itself, as it does with a real mouse. That matters because the message box opens in
    // the middle of the press.
    QWindow* window = f.form->windowHandle();
    const QPoint where = control->mapTo(f.form.get(), QPoint(8, control->height() / 2));
    bool boxWasModal = false;
    // Called with the real message box while it is open. It lets go of the mouse button first,
    // then answers the box with Return, because the press below cannot finish before the box is
    // closed.
    f.toolkit.onRealBox = [&](QMessageBox& box) {
        boxWasModal = box.isModal() && box.isVisible();
        QTest::mouseRelease(window, Qt::LeftButton, {}, where);
        QTest::keyClick(&box, Qt::Key_Return);
    };
    auto* intervalBox = f.widget<QLineEdit>("Text2");
    intervalBox->setFocus();
    intervalBox->setText(interval);

    QTest::mousePress(window, Qt::LeftButton, {}, where);
    // Set only by the hook, so this also proves that the box opened before mousePress() returned.
    QVERIFY(boxWasModal);
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QCOMPARE(intervalBox->text(), QStringLiteral("10"));
    // Asks the window for its own focus widget. The application may have none at this point, as
    // the window has not been activated again after the box.
    QCOMPARE(f.form->focusWidget(), intervalBox);
    QVERIFY2(!control->isDown(), "the control is left drawn pressed");
    QVERIFY(!f.state().SessionActive);
    QVERIFY(!control->isChecked() || pressed == "Option3");

    // The next click on it is an ordinary one.
    f.toolkit.onRealBox = nullptr;
    f.form->activateWindow(); // offscreen, no window manager activates it after the box
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QCOMPARE(QApplication::focusWidget(), intervalBox);
    QVERIFY(!control->isDown());
    QTest::mouseClick(window, Qt::LeftButton, {}, where);
    // The interval is back at 10 by now, so moving the focus away raises no second message and the
    // click goes through to the control.
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QVERIFY(!control->isDown());
    if (pressed == "Command1")
        QVERIFY(f.state().SessionActive);
    else
        QVERIFY(control->isChecked());
}

// The interval is checked when the focus moves from the box to another control of the window, not
// when the user switches to another program or a pop-up menu opens over the box.
void TestUi::intervalCheckedOnlyWhenFocusMovesWithinTheWindow_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("checked");
    QTest::newRow("Tab to the next control") << "tab" << true;
    QTest::newRow("click into the host box") << "click" << true;
    QTest::newRow("switch to another window") << "window" << false;
    QTest::newRow("a pop-up menu opens and closes") << "popup" << false;
}

// Puts an invalid 99 into the interval box, then takes the focus away in one of four ways. A
// message must appear only if the focus went to another control of the same window.
void TestUi::intervalCheckedOnlyWhenFocusMovesWithinTheWindow() {
    QFETCH(QString, how);
    QFETCH(bool, checked);
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto* interval = f.widget<QLineEdit>("Text2");
    interval->setFocus(Qt::TabFocusReason);
    interval->setText(QStringLiteral("99"));
    // Both stand ready for all rows but are shown only in their own, and they are destroyed when
    // the function ends, before the fixture they were created after.
    QWidget other;
    QMenu menu(f.form.get());
    if (how == QLatin1String("tab")) {
        QTest::keyClick(interval, Qt::Key_Tab);
    } else if (how == QLatin1String("click")) {
        QTest::mouseClick(f.widget("Text1"), Qt::LeftButton);
    } else if (how == QLatin1String("window")) {
        other.setGeometry(600, 400, 100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!f.form->isActiveWindow());
    } else {
        menu.addAction(QStringLiteral("Copy"));
        menu.popup(interval->mapToGlobal(QPoint(5, 5)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // Makes sure that the menu really took over as the pop-up, since the row would otherwise
        // pass without having tested anything.
        QCOMPARE(QApplication::activePopupWidget(), &menu);
        menu.close();
        QTRY_COMPARE(QApplication::focusWidget(), interval);
    }
    if (!checked) {
        QVERIFY(f.toolkit.boxes.empty());
        QCOMPARE(interval->text(), QStringLiteral("99"));
        // The window remembers its focus widget even while another window is active, which
        // QApplication::focusWidget() would not tell.
        QCOMPARE(f.form->focusWidget(), interval); // the box keeps its place as the window's focus
        return;
    }
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QCOMPARE(f.toolkit.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(interval->text(), QStringLiteral("10"));
}

// The first click starts a session and fills the result lines, the second ends it. The session
// must be over before the key press, because a running one disables the host box and a disabled
// box ignores typing.
void TestUi::hostChangeClearsResults() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.network.addressResult = QStringLiteral("localhost");
    f.form->Command1_Click();
    f.form->Command1_Click();
    // Fills what the short session did not produce, so that each of the lines checked below has
    // something to lose.
    f.form->setText(Control::Label7, QStringLiteral("Was offline : x"));
    f.state().LastOfflineText = QStringLiteral("Was offline : x");
    f.widget<QCheckBox>("Check1")->setChecked(true);
    // Deleting a single character is enough: any change of the host makes the old results belong
    // to another one.
    QTest::keyClick(f.widget("Text1"), Qt::Key_Backspace);
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Tarvok by Olberin"));
    for (Control line :
         {Control::Label7, Control::Label10, Control::Label9, Control::Label2_0, Control::Label2_1})
        QCOMPARE(f.text(line), QString());
    QCOMPARE(f.state().LastOnlineText, QString());
    QCOMPARE(f.state().LastOfflineText, QString());
    QCOMPARE(f.widget("Label7")->toolTip(), QString());
    QCOMPARE(f.widget("Label10")->toolTip(), QString());
    // Text and ticks that are not results must survive, here a stop condition set just before and
    // the interval.
    QVERIFY(f.form->isChecked(Control::Check1)); // nothing else changes
    QCOMPARE(f.text(Control::Text2), QStringLiteral("10"));
}

// Exclusion happens on the press of any mouse button, toggling only on a completed left click.
// That is why the last two rows end with both boxes clear.
void TestUi::stopConditionsExcludeEachOther_data() {
    QTest::addColumn<bool>("firstTicked");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("releaseInside");
    QTest::addColumn<bool>("firstAfter");
    QTest::newRow("left click ticks it and clears the other") << false << Qt::LeftButton << true << true;
    QTest::newRow("left click on a ticked box clears both") << true << Qt::LeftButton << true << false;
    QTest::newRow("right press clears the other only") << false << Qt::RightButton << true << false;
    QTest::newRow("press released elsewhere clears the other only")
        << false << Qt::LeftButton << false << false;
}

void TestUi::stopConditionsExcludeEachOther() {
    QFETCH(bool, firstTicked);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, releaseInside);
    QFETCH(bool, firstAfter);
    WindowFixture f;
    QVERIFY(f.shown());
    // Runs each row in both directions, so neither box may be favoured.
    for (auto [pressed, other] : {std::pair{"Check1", "Check2"}, std::pair{"Check2", "Check1"}}) {
        auto* box = f.widget<QCheckBox>(pressed);
        auto* otherBox = f.widget<QCheckBox>(other);
        // Setting the boxes from code does not trigger the exclusion, so the row with firstTicked
        // really begins with both ticked.
        box->setChecked(firstTicked);
        otherBox->setChecked(true);
        const QPoint inside(8, 8);
        QTest::mousePress(box, button, {}, inside);
        QVERIFY2(!otherBox->isChecked(), "the other box clears as the button goes down");
        QCOMPARE(box->isChecked(), firstTicked); // the pressed box toggles only when the click completes
        QTest::mouseRelease(box, button, {}, releaseInside ? inside : QPoint(-50, -50));
        QCOMPARE(box->isChecked(), firstAfter);
        QVERIFY(!otherBox->isChecked());
    }
}

// The mouse press clears the other box, but the keyboard does not: ticking one with the space bar
// leaves both ticked.
void TestUi::spaceBarTogglesOnlyItsOwnBox() {
    WindowFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    f.widget<QCheckBox>("Check2")->setChecked(true);
    f.widget("Check1")->setFocus();
    QTest::keyClick(f.widget("Check1"), Qt::Key_Space);
    QVERIFY(f.form->isChecked(Control::Check1));
    QVERIFY(f.form->isChecked(Control::Check2));
}

// ---- start-up ----

void TestUi::prefill_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("taken");
    QTest::newRow("empty clipboard") << "" << false;
    QTest::newRow("one dot") << "1.2" << false;
    QTest::newRow("two dots") << "1.2.3" << true;
    QTest::newRow("three dots") << "1.2.3.4" << true;
    QTest::newRow("four dots") << "1.2.3.4.5" << false;
    QTest::newRow("name with two dots") << "one.two.three" << true;
    // The tail "1.2.3." has six characters and three dots, so 24 letters before it reach the limit
    // of 30 and 25 go one beyond it. The dots are fine in both rows, which leaves the length to
    // decide.
    QTest::newRow("30 characters with three dots") << QString(24, 'a') + "1.2.3." << true;
    QTest::newRow("31 characters with three dots") << QString(25, 'a') + "1.2.3." << false;
    QTest::newRow("address with a line break: a control character") << "10.0.0.1\n" << false;
    QTest::newRow("direction override: shown otherwise than probed")
        << QString::fromUtf8("1.2.3\u202E4.5") << false;
    QTest::newRow("zero-width space: a format character") << QString::fromUtf8("1.2\u200B.3") << false;
    QTest::newRow("accented name with two dots") << QString::fromUtf8("h\u00f6st.example.org") << true;
    QTest::newRow("address with blanks around it") << "  10.0.0.1  " << true;
}

void TestUi::prefill() {
    QFETCH(QString, clipboard);
    QFETCH(bool, taken);
    WindowFixture f(clipboard);
    // Checked before the window is shown, since the clipboard is read while the window is being
    // built.
    QCOMPARE(f.text(Control::Text1), taken ? clipboard : QString());
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Tarvok by Olberin"));
    f.form->show();
    QTRY_VERIFY(f.form->focusWidget() != nullptr);
    // With a host in place the user only has to press Start; without one the host box is where to
    // begin. A prefilled host does not start a session by itself.
    QCOMPARE(f.form->focusWidget()->objectName(),
             taken ? QStringLiteral("Command1") : QStringLiteral("Text1"));
    QVERIFY(!f.state().SessionActive);
}

void TestUi::commandLineBeatsClipboardAndStartsAtOnce() {
    // Clipboard first, command line second. The clipboard's host is in the box until the window is
    // activated, and only then does the command line replace it and start the session.
    WindowFixture f(QStringLiteral("10.0.0.1"), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.text(Control::Text1), QStringLiteral("10.0.0.1"));
    f.form->show();
    QTRY_VERIFY(f.state().SessionActive);
    QCOMPARE(f.text(Control::Text1), QStringLiteral("127.0.0.1"));
    QVERIFY(f.form->commandLineTaken());
    // The clipboard's address must not have been probed, and the one on the command line exactly
    // once.
    QCOMPARE(f.network.echoTargets, QStringList{"127.0.0.1"});
    QCOMPARE(f.text(Control::Label9), QStringLiteral("ONLINE"));
    // Later activations change nothing: no second start, no new host.
    f.form->Form_Activate();
    // The command line is used up by the first activation. Taking it again on each return to the
    // window would start a session the user may have stopped.
    QVERIFY(f.state().SessionActive);
    QCOMPARE(f.network.echoTargets.size(), 1);
}

void TestUi::focusAfterAboutCloses_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("focusAfter");
    QTest::newRow("typed host: focus returns to Start") << ""
                                                        << "10.0.0.1"
                                                        << "Command1";
    QTest::newRow("empty host: focus returns to the host box") << ""
                                                               << ""
                                                               << "Text1";
    QTest::newRow("command line: activation does nothing") << "127.0.0.1"
                                                           << ""
                                                           << "Check1";
}

void TestUi::focusAfterAboutCloses() {
    QFETCH(QString, commandLine);
    QFETCH(QString, host);
    QFETCH(QString, focusAfter);
    WindowFixture f(QString(), commandLine);
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // With a command line the session starts during activation, so the test waits for it. Without
    // one the condition holds at once.
    QTRY_VERIFY(f.state().SessionActive || commandLine.isEmpty());
    if (!host.isEmpty())
        f.setHost(host);
    // Puts the focus where none of the rows without a command line expects it, so any change must
    // come from the window becoming active again after the dialog.
    f.widget("Check1")->setFocus();
    bool built = false;
    // The toolkit calls this in place of waiting for a user, which lets the test look at the
    // finished dialog by its object name.
    f.toolkit.onModal = [&](QDialog& about) { built = about.objectName() == QStringLiteral("frmAbout"); };
    QTest::mouseClick(f.widget("Label8"), Qt::LeftButton);
    QCOMPARE(f.toolkit.modals, 1);
    QVERIFY(built);
    QCOMPARE(f.form->focusWidget()->objectName(), focusAfter);
}

void TestUi::sessionRunsOnWhileAboutIsOpen() {
    WindowFixture f;
    f.setHost(QStringLiteral("127.0.0.1"));
    f.form->Command1_Click();
    // Ten timer ticks pass while the dialog counts as open. The interval is 10, so exactly one
    // more probe falls due, and with the one at the start the network has seen two.
    f.toolkit.onModal = [&](QDialog&) {
        for (int i = 0; i < 10; ++i)
            f.session().Timer1_Timer();
    };
    f.form->openAbout();
    QVERIFY(f.state().SessionActive);
    QCOMPARE(f.text(Control::Command1), QStringLiteral("Stop"));
    QCOMPARE(f.network.echoTargets.size(), 2);
}

// ---- copying ----

void TestUi::tooltipFollowsCaption_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("last-state line") << "Label7";
    QTest::newRow("resolved-name line") << "Label10";
}

void TestUi::tooltipFollowsCaption() {
    QFETCH(QString, line);
    WindowFixture f;
    const Control c = line == "Label7" ? Control::Label7 : Control::Label10;
    f.form->setText(c, QStringLiteral("Was offline : 22/12/2026 /  13:05:09"));
    QCOMPARE(f.widget(qPrintable(line))->toolTip(), QStringLiteral(" Click to copy to Clipboard "));
    f.form->setText(c, QString());
    QCOMPARE(f.widget(qPrintable(line))->toolTip(), QString());
    f.form->setText(c, QStringLiteral("   "));
    QCOMPARE(f.widget(qPrintable(line))->toolTip(), QStringLiteral(" Click to copy to Clipboard "));
}

// A click on an empty line must leave the old clipboard text alone and show no message, so the
// clipboard is given a known content first.
void TestUi::clickOnEmptyLineDoesNothing() {
    WindowFixture f;
    f.toolkit.clipboard = QStringLiteral("before");
    f.form->Label7_Click();
    f.form->Label10_Click();
    QCOMPARE(f.toolkit.clipboard, QStringLiteral("before"));
    QVERIFY(f.toolkit.boxes.empty());
}

void TestUi::copyLastState() {
    WindowFixture f;
    QVERIFY(f.shown());
    const QString caption = QStringLiteral("Was online : 22/12/2026 /  13:05:09");
    f.form->setText(Control::Label7, caption);
    QTest::mouseClick(f.widget("Label7"), Qt::LeftButton);
    QCOMPARE(f.toolkit.clipboard, caption);
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    // The message puts one blank inside each quotation mark. It repeats the text exactly as
    // copied, including the two blanks in the caption.
    QCOMPARE(f.toolkit.boxes[0].text, "ClipBoard Set : \" " + caption + " \"");
    QCOMPARE(f.toolkit.boxes[0].title, QStringLiteral("ClipBoard Set"));
    QCOMPARE(f.toolkit.boxes[0].icon, net::MessageIcon::Information);
}

// The first and last characters are dropped whatever they are, so "abc" becomes "b" and fewer than
// three characters leave an empty text. The long rows show that the text is not cut at 255: 300
// characters give 298.
void TestUi::copyResolvedInnerText_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("copied");
    QTest::newRow("address in parentheses") << "(10.1.2.3)"
                                            << "10.1.2.3";
    QTest::newRow("one character copies nothing") << "("
                                                  << "";
    QTest::newRow("two characters copy nothing") << "()"
                                                 << "";
    QTest::newRow("255 characters copy the inner 253") << "(" + QString(253, 'n') + ")" << QString(253, 'n');
    QTest::newRow("300 characters copy the inner 298") << "(" + QString(298, 'n') + ")" << QString(298, 'n');
    QTest::newRow("no parentheses still loses the ends") << "abc"
                                                         << "b";
    // The accented letters take two bytes each in UTF-8. Cutting by bytes would damage the text or
    // leave a parenthesis behind.
    QTest::newRow("characters, not bytes")
        << QString::fromUtf8("(h\u00f6st.\u00e9x)") << QString::fromUtf8("h\u00f6st.\u00e9x");
}

void TestUi::copyResolvedInnerText() {
    QFETCH(QString, caption);
    QFETCH(QString, copied);
    WindowFixture f;
    // With this in place an empty result is still visible: for "()" the clipboard must change to
    // empty and the message must appear, unlike a click on a line without any caption.
    f.toolkit.clipboard = QStringLiteral("before");
    f.form->setText(Control::Label10, caption);
    f.form->Label10_Click();
    QCOMPARE(f.toolkit.clipboard, copied);
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QCOMPARE(f.toolkit.boxes[0].text, "ClipBoard Set : \" " + copied + " \"");
}

void TestUi::unwritableClipboardConfirmsNothing() {
    WindowFixture f;
    // Makes the fake refuse the write, as happens when another program holds the clipboard.
    f.toolkit.clipboardWritable = false;
    f.form->setText(Control::Label10, QStringLiteral("(x)"));
    f.form->Label10_Click();
    QVERIFY(f.toolkit.boxes.empty()); // no "ClipBoard Set" for a copy that did not happen
    QCOMPARE(f.toolkit.clipboard, QString());
}

void TestUi::contextMenuEntries_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("line");   // what the result line shows; empty: nothing
    QTest::addColumn<QString>("copied"); // what lands on the clipboard; empty: nothing
    QTest::newRow("copy the last state, as its click does") << "CopyLabel7"
                                                            << "Was online : 22/12/2026 /  13:05:09"
                                                            << "Was online : 22/12/2026 /  13:05:09";
    QTest::newRow("copy the resolved host without its parentheses") << "CopyLabel10"
                                                                    << "(10.1.2.3)"
                                                                    << "10.1.2.3";
    QTest::newRow("an empty last-state line offers nothing") << "CopyLabel7"
                                                             << ""
                                                             << "";
    QTest::newRow("an empty resolved line offers nothing") << "CopyLabel10"
                                                           << ""
                                                           << "";
}

// Covers an entry's enabled state, its effect and the order of the menu. The rows with an empty
// line end early, since a disabled entry has no effect to compare.
void TestUi::contextMenuEntries() {
    QFETCH(QString, entry);
    QFETCH(QString, line);
    QFETCH(QString, copied);
    WindowFixture f;
    f.form->setText(entry == "CopyLabel7" ? Control::Label7 : Control::Label10, line);
    QMenu& menu = f.form->contextMenu();
    // The entries are switched on and off when the menu is about to open. Sending that signal by
    // hand brings them up to date without showing the menu.
    emit menu.aboutToShow();
    auto* action = menu.findChild<QAction*>(entry);
    QVERIFY(action);
    QCOMPARE(action->isEnabled(), !line.isEmpty());
    if (!action->isEnabled())
        return;
    action->trigger();
    QCOMPARE(f.toolkit.clipboard, copied);
    QCOMPARE(f.toolkit.boxes.size(), size_t(1));
    QCOMPARE(f.toolkit.boxes[0].text, "ClipBoard Set : \" " + copied + " \"");
    // The window's own entries come last, below those added, which keep their order; About opens
    // the About window.
    f.form->addContextEntry(new QAction(QStringLiteral("History…"), f.form.get()));
    f.form->addContextEntry(new QAction(QStringLiteral("Preferences…"), f.form.get()));
    // Separators have no useful text and are written as a dash, so the groups can be compared as
    // one list.
    QStringList texts;
    for (const QAction* a : menu.actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(texts, (QStringList{"History…", "Preferences…", "-", "Copy Last State", "Copy Resolved Host",
                                 "-", "About"}));
    // The row of texts has just proved that About is the last entry, so it can be chosen by
    // position.
    menu.actions().last()->trigger();
    QCOMPARE(f.toolkit.modals, 1);
}

void TestUi::contextMenuFromTheKeyboard_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("lastState"); // the caption of Label7
    QTest::addColumn<QString>("active");    // the entry active at once: the first that can be chosen
    // With no last state and no resolved host both copy entries are disabled, so About is the
    // first that can be chosen. A caption in the last-state line makes its copy entry the active
    // one instead.
    QTest::newRow("Shift+F10 on Start") << "Shift+F10"
                                        << "Command1"
                                        << ""
                                        << "About";
    QTest::newRow("Shift+F10 on a check box") << "Shift+F10"
                                              << "Check2"
                                              << ""
                                              << "About";
    // The X11 platform sends the Menu key to the window as a context menu from the keyboard.
    QTest::newRow("Menu key on Start") << "Menu"
                                       << "Command1"
                                       << ""
                                       << "About";
    QTest::newRow("Menu key with a last state to copy") << "Menu"
                                                        << "Command1"
                                                        << "Last Offline: 12:00:00"
                                                        << "CopyLabel7";
}

// Opens the menu with the keyboard on a focused control and checks its position and its active
// entry. Shift+F10 is sent as a key, the Menu key as the event that the platform makes of it.
void TestUi::contextMenuFromTheKeyboard() {
    QFETCH(QString, how);
    QFETCH(QString, focus);
    QFETCH(QString, lastState);
    QFETCH(QString, active);
    WindowFixture f(QStringLiteral("127.0.0.1"));
    f.form->setText(Control::Label7, lastState);
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QWidget* focused = f.widget(qPrintable(focus));
    focused->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    if (how == "Menu") {
        // The reason Keyboard is what sets this apart from a right click. The position is the
        // control's top-left corner on the screen, so the pointer does not matter.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0),
                                  focused->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(focused, &menuKey);
    } else {
        QTest::keyClick(focused, Qt::Key_F10, Qt::ShiftModifier);
    }
    QMenu& menu = f.form->contextMenu();
    QTRY_VERIFY(menu.isVisible());
    // At the focused control, wherever the pointer is.
    QVERIFY(QRect(focused->mapToGlobal(QPoint(0, 0)), focused->size()).contains(menu.geometry().topLeft()));
    // Its first entry that can be chosen is active, and so said by a screen reader.
    QVERIFY(menu.activeAction());
    QCOMPARE(menu.activeAction()->objectName(), active);
    // A pop-up left open would take the keys and clicks meant for whatever comes next.
    menu.close();
}

// ---- screen readers ----

// A probe cycle makes the Start button read "Busy" and refuse presses while it waits; the focus
// must stay on it, or a screen reader announces the move away and back at every probe. Every focus
// event of the accessibility layer follows a change of the application's focus widget, which the
// offscreen platform (it has no accessibility bridge) lets a test see; the desktop suite watches
// the accessibility bus itself.
void TestUi::noFocusChangeWhileACycleWaits() {
    // The probe waits here until the test lets it go, so the state in the middle of a cycle can be
    // examined at leisure, unlike with WindowFixture, where a cycle is over when the call returns.
    ThreadedWindow w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.form->setText(Control::Text1, QStringLiteral("127.0.0.1"));
    auto* button = w.widget<QPushButton>("Command1");
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    // Created only after the button has the focus, so that the changes made while setting up are
    // not counted.
    QSignalSpy focusChanges(qApp, &QApplication::focusChanged);
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(w.waiting());
    QCOMPARE(w.text(Control::Command1), QStringLiteral("Busy"));
    // Qt takes the focus away from a widget disabled with setEnabled(false). The button must
    // therefore be unavailable to the user and still be the focus widget, which the next check
    // shows.
    QVERIFY(!w.form->isEnabled(Control::Command1));
    QCOMPARE(QApplication::focusWidget(), button);
    // To a screen reader it is the unavailable button it looks like.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(a->role(), QAccessible::Button);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Busy"));
    QVERIFY(a->state().disabled);
    // Its press is kept as a click on it is: the session stops at the verdict.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(w.form->session().stopPending());
    // Lets the waiting probe finish. The pending stop then takes effect, which is why the button
    // reads "Start" and not "Stop" afterwards.
    w.network.release();
    QTRY_VERIFY(!w.form->session().probeCycleRunning());
    QCOMPARE(w.text(Control::Command1), QStringLiteral("Start"));
    QCOMPARE(QApplication::focusWidget(), button);
    // Zero over the whole cycle, which also rules out a focus that left and came back between the
    // checks above.
    QCOMPARE(focusChanges.count(), 0);
    QVERIFY(!a->state().disabled);
}

// Four probes are made, but only a verdict that differs from the one before is announced, so three
// announcements are expected.
void TestUi::eachNewVerdictAnnouncedOnce() {
    WindowFixture f;
    auto* announcement = f.form->findChild<ui::VerdictAnnouncement*>();
    QVERIFY(announcement);
    // Listens from before the session starts, since the first verdict is reached during the click
    // itself.
    QSignalSpy announced(announcement, &ui::VerdictAnnouncement::announced);
    f.setHost(QStringLiteral("127.0.0.1"));
    f.setInterval(1);                                     // a probe at every tick
    f.form->Command1_Click();                             // ONLINE
    f.session().Timer1_Timer();                           // ONLINE again: nothing new to say
    // From here on the fake network reports failure. Both values are changed together, and both
    // are put back for the last probe.
    f.network.replyData = false;
    f.network.status = 11010;
    f.session().Timer1_Timer(); // OFFLINE
    f.network.replyData = true;
    f.network.status = 0;
    f.session().Timer1_Timer(); // ONLINE
    QStringList verdicts;
    // A spy is a list of calls, each a list of arguments; the first argument is the verdict.
    for (const QList<QVariant>& call : announced)
        verdicts << call.at(0).toString();
    QCOMPARE(verdicts, (QStringList{"ONLINE", "OFFLINE", "ONLINE"}));
    // The screen reader's view of it: a notification in the window, named after the verdict.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(announcement);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Notification);
    // The name is that of the latest announcement, not of the first, because the same object is
    // used again for each one.
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("ONLINE"));
    QCOMPARE(a->parent()->object(), f.form.get());
}

// Supplies a main() that creates the QApplication and runs the slots. The class is declared in a
// .cpp file, so moc's output for it has to be included below, after the class definition it refers
// to.
QTEST_MAIN(TestUi)
#include "tst_ui.moc"
