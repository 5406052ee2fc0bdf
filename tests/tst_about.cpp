// SPDX-License-Identifier: GPL-3.0-or-later
// The About window: its look as designed, the painted gradient, closing, and a fresh window per opening.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "ui/fonts.h"
#include "ui/frmAbout.h"

using ui::frmAbout;

namespace {

// Looks the button up by object name, so its caption does not matter. findChild gives null when
// nothing matches, and closes() therefore checks the result before it uses the button.
QPushButton* okButton(QWidget& about) {
    return about.findChild<QPushButton*>(QStringLiteral("cmdOK"));
}

// Shows the window the way a modal display would and waits until it becomes the active window, so
// that keys reach its focus widget.
bool showActive(QDialog& about) {
    // The window has to be shown before it can be activated. The wait returns false when the
    // window does not become active in time, so callers wrap this function in QVERIFY to stop
    // there instead of sending keys to nothing.
    about.show();
    about.activateWindow();
    return QTest::qWaitForWindowActive(&about);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without the ending then runs once per row. The class has no
// data members: each test builds its own windows, so none depends on what an earlier one left
// behind.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void bandColourFollowsTheStepRule_data();
    void bandColourFollowsTheStepRule();
    void gradientFillsTheWindow_data();
    void gradientFillsTheWindow();
    void controlsFollowTheDesign_data();
    void controlsFollowTheDesign();
    void pictureIsTheBolt();
    void picturesLoadWithinTheirLimits_data();
    void picturesLoadWithinTheirLimits();
    void windowIsFramelessFixedAndCentred_data();
    void windowIsFramelessFixedAndCentred();
    void closes_data();
    void closes();
    void defaultDisplayIsModalAndReturnsAfterClosing();
    void eachOpeningBuildsAFreshWindow();
    void noticeFitsItsLabel();
    void okButtonKeepsItsStyleColoursUnderADarkTheme();
    void fontSubstitutionsInstallOnce();
};

// The rows follow blue = 320 - step, held at 255. Step 30 would give 290 and stays at 255, step 65
// gives exactly 255, step 66 gives 254 and step 255 ends at 65. The pair 65 and 66 pins the place
// where the fall begins.
void TestAbout::bandColourFollowsTheStepRule_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("blue");
    QTest::newRow("top step is full blue") << 0 << 255;
    QTest::newRow("blue above 255 is held at 255") << 30 << 255;
    QTest::newRow("last full blue step") << 65 << 255;
    QTest::newRow("first darker step") << 66 << 254;
    QTest::newRow("middle step") << 160 << 160;
    QTest::newRow("bottom step") << 255 << 65;
}

void TestAbout::bandColourFollowsTheStepRule() {
    QFETCH(int, step);
    QFETCH(int, blue);
    QCOMPARE(frmAbout::bandColour(step), QColor(0, 100, blue));
}

void TestAbout::gradientFillsTheWindow_data() {
    // Columns that no control covers above y = 85 and below y = 121.
    QTest::addColumn<int>("x");
    // The title ends at x = 55 + 99 - 1 = 153 and the OK button at 126 + 42 - 1 = 167, so column
    // 200 meets neither. The notice does cross it, which is why the test leaves out the rows
    // around the notice.
    QTest::newRow("between title and right edge") << 200;
    QTest::newRow("rightmost column") << frmAbout::ClientWidth - 1;
}

void TestAbout::gradientFillsTheWindow() {
    QFETCH(int, x);
    frmAbout about;
    // grab() renders the window into a pixmap without showing it. The size check that follows
    // matters for all pixel positions below: with a display scale other than 1 the picture would
    // be larger than the window's logical size.
    const QImage image = about.grab().toImage();
    QCOMPARE(image.size(), QSize(frmAbout::ClientWidth, frmAbout::ClientHeight));
    const int h = image.height();
    const auto blueAt = [&](int y) { return QColor(image.pixel(x, y)).blue(); };

    // Nothing covers the top and the bottom row: the bands span the whole width.
    for (int col = 0; col < image.width(); ++col) {
        QCOMPARE(QColor(image.pixel(col, 0)), QColor(0, 100, 255));
        QCOMPARE(QColor(image.pixel(col, h - 1)), QColor(0, 100, 65));
    }

    // With h = 149 the product 65 * h is 9685. Rounded down, 9685 / 255 gives 37 rows of pure full
    // blue; rounded up it gives 38, the first row wholly in the falling part. Row 37 holds the
    // boundary itself and gets no exact expectation.
    const int evenRows = 65 * h / 255;                     // rows lying wholly in the top 65 units
    const int firstDarker = (65 * h + 254) / 255;          // first row wholly below them
    QVERIFY(evenRows > h / 4 - 2 && evenRows < h / 4 + 2); // about a quarter of the height
    // Both ends of each range are included. Rows 85 to 120 are left out because the notice lies
    // there, from y = 85 to 119, and covers both tested columns.
    const QList<std::pair<int, int>> clearRows = {{0, 84}, {121, h - 1}};
    int previous = 255;
    for (const auto& [from, to] : clearRows) {
        for (int y = from; y <= to; ++y) {
            const QColor c(image.pixel(x, y));
            QCOMPARE(c.red(), 0);
            QCOMPARE(c.green(), 100);
            if (y < evenRows)
                QCOMPARE(c.blue(), 255);
            // Downwards the blue never rises, and falls by at most 2 a row: 255 units over 149 rows.
            QVERIFY2(c.blue() <= previous, qPrintable(QStringLiteral("row %1 lighter than above").arg(y)));
            // The first row of a range has no measured row above it, as previous then holds just
            // the starting value 255. In the lower range row 121 is already near blue 112, and a
            // comparison with 255 would look like a jump.
            if (y > from)
                QVERIFY2(previous - c.blue() <= 2, qPrintable(QStringLiteral("row %1 jumps").arg(y)));
            // One unit is h/255 pixels, so row y shows about step 255 (y + 1/2) / h.
            const double expected = std::min(255.0, 320.0 - 255.0 * (y + 0.5) / h);
            // Example for row 74: 320 - 255 * 74.5 / 149 = 192.5, so blue values from 191 to 194
            // pass. The tolerance leaves room for how the band edges round to whole pixel rows.
            QVERIFY2(
                std::abs(c.blue() - expected) <= 2.0,
                qPrintable(
                    QStringLiteral("row %1 blue %2, expected about %3").arg(y).arg(c.blue()).arg(expected)));
            previous = c.blue();
        }
        // Starts the next range afresh, since the rows skipped in between were not measured.
        previous = 255;
        // Row 38 belongs to the upper range, so this is checked once. Three rows further down the
        // rule has fallen by about 5 units, enough to tell a real gradient from a single step.
        if (from == 0) {
            QVERIFY(blueAt(firstDarker) < 255);
            QVERIFY(blueAt(firstDarker + 3) < blueAt(firstDarker));
        }
    }

    // The gradient is painted from the rule alone: painting it again gives the same picture.
    QCOMPARE(about.grab().toImage(), image);
}

// An empty or invalid cell switches a check off or changes it: an empty text is not compared for a
// label, an empty family demands the window's own font, and an invalid colour skips the search for
// drawn text.
void TestAbout::controlsFollowTheDesign_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family"); // empty: the window's own font
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("colour"); // invalid: none of its own
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<bool>("takesFocus");

    QTest::newRow("picture at the upper left corner") << "Image1" << QString() << QString() << 0.0 << false
                                                      << QColor() << QRect(0, 0, 48, 48) << true << false;
    QTest::newRow("title in big bold orange")
        << "lblTitle"
        << "Tarvok"
        << "Comic Sans MS" << 20.25 << true << QColor(255, 192, 128) << QRect(55, 5, 99, 42) << true << false;
    QTest::newRow("version in light grey")
        << "lblVersion"
        << "v 1.2"
        << "MS Sans Serif" << 13.5 << true << QColor(224, 224, 224) << QRect(55, 51, 89, 20) << true << false;
    // This box ends at x = 54 + 248 = 302, 7 pixels past the window's width of 295. The test
    // therefore limits its pixel positions to the picture's right edge.
    QTest::newRow("notice in yellow, window font")
        << "lblDisclaimer" << QString() << QString() << 0.0 << false << QColor(255, 255, 0)
        << QRect(54, 85, 248, 35) << true << false;
    QTest::newRow("OK button, the only focus")
        << "cmdOK"
        << "OK" << QString() << 0.0 << false << QColor() << QRect(126, 123, 42, 20) << false << true;
}

void TestAbout::controlsFollowTheDesign() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(QColor, colour);
    QFETCH(QRect, geometry);
    QFETCH(bool, transparent);
    QFETCH(bool, takesFocus);

    frmAbout about;
    auto* w = about.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // Being a direct child makes the geometry relative to the window, so the same numbers can be
    // used as pixel positions in the grabbed picture further down.
    QCOMPARE(w->parentWidget(), &about);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->focusPolicy() != Qt::NoFocus, takesFocus);

    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!text.isEmpty())
            QCOMPARE(label->text(), text);
    } else {
        // What is no label must be the push button. It has to be the default button, which is what
        // lets Enter work it in a dialog.
        auto* button = qobject_cast<QPushButton*>(w);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        QVERIFY(button->isDefault());
    }

    if (family.isEmpty()) {
        QCOMPARE(w->font(), about.font());
    } else {
        // QFont::family() returns the family that was asked for, not the one found on the system.
        // The comparison thus holds on machines where that font is missing and a substitute is
        // drawn.
        QCOMPARE(w->font().family(), family);
        QCOMPARE(w->font().pointSizeF(), points);
        QCOMPARE(w->font().bold(), bold);
    }

    const QImage image = about.grab().toImage();
    if (colour.isValid()) {
        QCOMPARE(w->palette().color(QPalette::WindowText), colour);
        // Glyph strokes wider than a pixel show the colour itself, not only blends with the ground.
        bool shown = false;
        for (int y = geometry.top(); y <= geometry.bottom() && !shown; ++y)
            for (int x = geometry.left(); x <= std::min(geometry.right(), image.width() - 1) && !shown; ++x) {
                // Each colour channel may differ by 8, and the first matching pixel ends both
                // loops. The palette check above shows what colour was set; this one shows that
                // text in that colour really reaches the picture.
                const QColor c(image.pixel(x, y));
                shown = std::abs(c.red() - colour.red()) <= 8 && std::abs(c.green() - colour.green()) <= 8 &&
                        std::abs(c.blue() - colour.blue()) <= 8;
            }
        QVERIFY2(shown, "text colour not drawn");
    }
    if (transparent) {
        QVERIFY(!w->autoFillBackground());
        // The lower right corner of each of these boxes is empty, so the gradient shows there.
        const QPoint corner(std::min(geometry.right(), image.width() - 1), geometry.bottom());
        // Red 0 and green 100 are the same in every band, while blue depends on the row, so blue
        // is not compared here. A label that filled its own background would give other values.
        const QColor c(image.pixel(corner));
        QCOMPARE(c.red(), 0);
        QCOMPARE(c.green(), 100);
    }
}

void TestAbout::pictureIsTheBolt() {
    frmAbout about;
    auto* picture = about.findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(picture);
    const QImage bolt(QStringLiteral(":/tarvok/bolt.xpm"));
    QCOMPARE(bolt.size(), QSize(48, 48));
    QVERIFY(bolt.hasAlphaChannel());
    // A pixmap may store its pixels in another format than the picture was loaded in. Converting
    // both sides to one format makes the comparison depend on the pixels alone.
    QCOMPARE(picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             bolt.convertToFormat(QImage::Format_ARGB32));
}

void TestAbout::picturesLoadWithinTheirLimits_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("mostColours"); // besides transparent
    QTest::addColumn<QPoint>("hotSpot");  // must be drawn, not transparent
    QTest::addColumn<bool>("tipOnTop");   // a raised finger: nothing drawn just above its tip
    QTest::newRow("bolt, 256 colours")
        << ":/tarvok/bolt.xpm" << QSize(48, 48) << 256 << QPoint(24, 20) << false;
    QTest::newRow("pencil tipped at the corner")
        << ":/tarvok/cursor-pencil.xpm" << QSize(32, 32) << 16 << QPoint(0, 0) << false;
    // A row with tipOnTop set needs a hot spot with y of at least 1, because the test reads the
    // pixel one row above it. Here that is (13, 8).
    QTest::newRow("pressing hand in black and white")
        << ":/tarvok/cursor-press.xpm" << QSize(32, 32) << 2 << QPoint(13, 9) << true;
    QTest::newRow("pointing hand tipped at its finger")
        << ":/tarvok/cursor-point.xpm" << QSize(32, 32) << 16 << QPoint(12, 1) << true;
}

void TestAbout::picturesLoadWithinTheirLimits() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(int, mostColours);
    QFETCH(QPoint, hotSpot);
    QFETCH(bool, tipOnTop);
    // Converting a picture that failed to load gives a null picture again, so the null check after
    // the conversion also catches a missing resource.
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QSet<QRgb> colours;
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Fully transparent pixels are counted apart whatever colour they carry, so the limit
            // applies to visible colours. For a 32 by 32 cursor more than 256 pixels must be
            // transparent, for the 48 by 48 bolt more than 576.
            if (qAlpha(c) == 0)
                ++transparent;
            else
                colours.insert(c);
        }
    QVERIFY(colours.size() <= mostColours);
    QVERIFY(transparent > image.width() * image.height() / 4); // drawn on a transparent ground
    QCOMPARE(qAlpha(image.pixel(hotSpot)), 255);
    if (tipOnTop)
        QCOMPARE(qAlpha(image.pixel(hotSpot.x(), hotSpot.y() - 1)), 0);
}

void TestAbout::windowIsFramelessFixedAndCentred_data() {
    QTest::addColumn<bool>("overMainWindow");
    QTest::newRow("centred over the main window") << true;
    QTest::newRow("without a window, centred on the screen") << false;
}

void TestAbout::windowIsFramelessFixedAndCentred() {
    QFETCH(bool, overMainWindow);
    QWidget mainWindow;
    mainWindow.setGeometry(60, 40, 400, 300);
    if (overMainWindow) {
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    }
    // A control of the main window is enough: the About window centres on the window it lies in.
    QWidget* child = new QWidget(&mainWindow);
    // When the main window becomes the parent it would delete its children on destruction. Being
    // declared after it, the About window is destroyed first and leaves the parent's list of
    // children before that happens.
    frmAbout about(overMainWindow ? child : nullptr);

    QCOMPARE(about.windowTitle(), QStringLiteral("About Tarvok"));
    QVERIFY(about.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(about.isModal());
    // Either transient for the main window or a tool window: neither gets a taskbar entry.
    if (overMainWindow) {
        // The parent must be the top-level window, not the inner control that was passed in.
        QCOMPARE(about.parentWidget(), &mainWindow);
        QCOMPARE(about.windowType(), Qt::Dialog);
    } else {
        QCOMPARE(about.parentWidget(), nullptr);
        QCOMPARE(about.windowType(), Qt::Tool);
    }
    // Equal minimum and maximum sizes are what makes the window fixed.
    QCOMPARE(about.minimumSize(), QSize(295, 149));
    QCOMPARE(about.maximumSize(), QSize(295, 149));
    QCOMPARE(about.palette().color(QPalette::Window), QColor(0, 128, 128));

    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.size(), QSize(295, 149));
    // The main window is measured with its frame and the screen without panels or docks. A total
    // offset of 2 pixels is allowed, about one per axis, because centring odd sizes such as 295 by
    // 149 has to round.
    const QRect over = overMainWindow ? mainWindow.frameGeometry() : about.screen()->availableGeometry();
    const QPoint offset = about.frameGeometry().center() - over.center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
}

void TestAbout::closes_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("OK clicked") << "click";
    QTest::newRow("Enter pressed") << "enter";
    QTest::newRow("Escape pressed") << "escape";
}

void TestAbout::closes() {
    QFETCH(QString, how);
    QPointer<QDialog> shown;
    // A failing QVERIFY inside the lambda leaves just the lambda, and this test would carry on.
    // The flag is set as its last step, so checking it afterwards shows that every step inside was
    // reached.
    bool closed = false;
    frmAbout::openModal(nullptr, [&](QDialog& about) {
        shown = &about;
        QVERIFY(showActive(about));
        QPushButton* ok = okButton(about);
        QVERIFY(ok);
        // Focus arrives with events after activation, hence the wait. The keys below go to
        // whatever holds the focus, as typed keys would, and that must be the OK button by then.
        QTRY_COMPARE(QApplication::focusWidget(), ok);
        if (how == QLatin1String("click"))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            QTest::keyClick(QApplication::focusWidget(),
                            how == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_VERIFY(about.isHidden());
        closed = true;
    });
    QVERIFY(closed);
    // The QPointer turns null when the window is destroyed. Hiding it on close is not enough: it
    // has to be gone once openModal has returned.
    QVERIFY2(shown.isNull(), "the About window outlived its opening");
}

void TestAbout::defaultDisplayIsModalAndReturnsAfterClosing() {
    QPointer<frmAbout> modal;
    bool answered = false;
    // Answers the window from inside its modal loop; stopped below, so it never fires into a later test.
    QTimer answer;
    // An interval of 0 fires on every turn of the event loop, including the nested one that
    // openModal runs. The handler finds nothing to do until the modal window is visible, and after
    // its one click it does nothing more.
    answer.setInterval(0);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
        if (answered || !about || !about->isVisible())
            return;
        answered = true;
        modal = about;
        okButton(*about)->click();
    });
    answer.start();
    // If the click does not close the window, openModal would block for good. After 10 seconds
    // this timer closes whatever is modal, so the test can go on and report a failure.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] {
        if (QWidget* active = QApplication::activeModalWidget())
            active->close();
    });
    giveUp.start(10000);
    frmAbout::openModal(nullptr);
    answer.stop();
    // Has to be read before stop(): a single-shot timer is inactive once it has fired, but stop()
    // makes it inactive too, and the two cases could then no longer be told apart.
    const bool gaveUp = !giveUp.isActive();
    giveUp.stop();
    QVERIFY2(answered, "no About window was shown modally");
    QVERIFY2(!gaveUp, "the About window did not close from its OK button");
    QVERIFY2(modal.isNull(), "the About window outlived its opening");
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestAbout::eachOpeningBuildsAFreshWindow() {
    QList<QPointer<QDialog>> built;
    QList<QImage> looks;
    for (int opening = 0; opening < 2; ++opening) {
        frmAbout::openModal(nullptr, [&](QDialog& about) {
            built << &about;
            auto* title = about.findChild<QLabel*>(QStringLiteral("lblTitle"));
            QVERIFY(title);
            // Even if the new window lands at the old one's address, it must not carry the change.
            QCOMPARE(title->text(), QStringLiteral("Tarvok"));
            // The picture is taken before the title is changed and before the window is shown, so
            // both openings are compared in the same state, without effects of focus or
            // activation.
            looks << about.grab().toImage();
            title->setText(QStringLiteral("changed during this opening"));
            QVERIFY(showActive(about));
            QTest::mouseClick(okButton(about), Qt::LeftButton);
            QTRY_VERIFY(about.isHidden());
        });
        QCOMPARE(built.size(), opening + 1);
        QVERIFY2(built.last().isNull(), "the About window outlived its opening");
    }
    // Checked before indexing, because a failed check inside the lambda can leave the list short.
    QCOMPARE(looks.size(), 2);
    QCOMPARE(looks[1], looks[0]);
}

void TestAbout::noticeFitsItsLabel() {
    frmAbout about;
    auto* notice = about.findChild<QLabel*>(QStringLiteral("lblDisclaimer"));
    QVERIFY(notice);
    QVERIFY(!notice->text().isEmpty());
    // The box is 248 wide but just 295 - 54 = 241 pixels of it are visible. For the check on
    // usable to hold, the label's right margin has to take up at least those 7 pixels.
    QVERIFY(notice->wordWrap());
    // Its box reaches past the window's edge; the words must wrap inside the window and in two lines.
    const int visibleWidth = about.width() - notice->x() - notice->contentsMargins().left();
    const int usable = notice->contentsRect().width();
    QVERIFY(usable <= visibleWidth);
    const QFontMetrics metrics(notice->font());
    // The height of 1000 is merely room enough, so the result shows how tall the wrapped text
    // really is. It may take two lines, with one pixel for rounding, and must also fit the label's
    // 35 pixels.
    const QRect text = metrics.boundingRect(QRect(0, 0, usable, 1000), Qt::TextWordWrap, notice->text());
    QVERIFY2(text.height() <= 2 * metrics.lineSpacing() + 1, qPrintable(notice->text()));
    QVERIFY(text.height() <= notice->height());
}

void TestAbout::fontSubstitutionsInstallOnce() {
    ui::installFontSubstitutions();
    const QStringList once = QFont::substitutes(QStringLiteral("MS Sans Serif"));
    ui::installFontSubstitutions();
    QCOMPARE(QFont::substitutes(QStringLiteral("MS Sans Serif")), once);
    QVERIFY(!once.isEmpty());
    // removeDuplicates() returns how many entries it dropped and changes the list, so it works on
    // a copy. These checks come before the skips and therefore count on every machine.
    QCOMPARE(QStringList(once).removeDuplicates(), 0);

    QFont version(QStringLiteral("MS Sans Serif"));
    version.setPointSizeF(13.5);
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
        QSKIP("MS Sans Serif itself is installed");
    if (!QFontDatabase::hasFamily(QStringLiteral("Liberation Sans")))
        QSKIP("needs Liberation Sans (fonts-liberation)");
    // QFontInfo reports the font actually matched. With the requested family installed no
    // substitution would take place, and without the expected substitute there is nothing to
    // match, so both cases are skipped above.
    QCOMPARE(QFontInfo(version).family(), QStringLiteral("Liberation Sans"));
}

// A dark desktop theme gives the application light text on dark grey; the window draws with its
// style's own colours all the same, so OK reads black on the button's grey.
void TestAbout::okButtonKeepsItsStyleColoursUnderADarkTheme() {
    const QPalette before = QApplication::palette();
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        dark.setColor(role, QColor(0x30, 0x30, 0x30));
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
    // The dark palette has to be in force while the window is built and drawn. It is put back
    // right after the grab and before the checks, because a failing check returns at once and
    // would leave later tests in the dark theme.
    QApplication::setPalette(dark);
    frmAbout about;
    QPushButton* ok = okButton(about);
    const QImage image = ok->grab().toImage();
    QApplication::setPalette(before);
    const QColor face = image.pixelColor(image.width() / 2, 4); // above the caption
    QColor darkest = Qt::white;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            if (image.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = image.pixelColor(x, y);
    // The dark theme's button grey 0x30 would fail the first limit and its text grey 0xEE the
    // second. The test thus tells the style's own colours from the theme's without demanding exact
    // shades.
    QVERIFY2(face.lightness() > 0x90, qPrintable(face.name()));
    QVERIFY2(darkest.lightness() < 0x40, qPrintable(darkest.name()));
}

// Supplies main() with a QApplication, which widgets need. The include after it brings in the
// meta-object code for the Q_OBJECT class declared in this source file.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
