// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Form1.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <limits>
#include <optional>

#include "monitor/verdict.h"
#include "platform/flash_window.h"
#include "ui/Form1_design.h"
#include "ui/busy_button.h"
#include "ui/conversions.h"
#include "ui/fonts.h"
#include "ui/verdict_announcement.h"

namespace ui {

using namespace design;

namespace {

QColor fromToolkit(std::uint32_t bgr) {
    const monitor::Rgb rgb = monitor::rgbOf(bgr);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// clang-format off
const std::pair<Control, const char*> ControlNames[] = {
    {Control::Text1,    "Text1"},
    {Control::Text2,    "Text2"},
    {Control::Command1, "Command1"},
    {Control::Image1,   "Image1"},
    {Control::Frame1,   "Frame1"},
    {Control::Label9,   "Label9"},
    {Control::Label7,   "Label7"},
    {Control::Label10,  "Label10"},
    {Control::Label2_0, "Label2(0)"},
    {Control::Label2_1, "Label2(1)"},
    {Control::Check1,   "Check1"},
    {Control::Check2,   "Check2"},
    {Control::Option1,  "Option1"},
    {Control::Option2,  "Option2"},
    {Control::Option3,  "Option3"},
};
// clang-format on

QCursor cursorFor(Pointer pointer) {
    switch (pointer) {
    case Pointer::Pencil:
        return QCursor(QPixmap(QStringLiteral(":/tarvok/cursor-pencil.xpm")), 0, 0);
    case Pointer::PressingHand:
        return QCursor(QPixmap(QStringLiteral(":/tarvok/cursor-press.xpm")), 13, 9);
    case Pointer::PointingHand:
        return QCursor(QPixmap(QStringLiteral(":/tarvok/cursor-point.xpm")), 12, 1);
    case Pointer::Arrow:
        break;
    }
    return QCursor(Qt::ArrowCursor);
}

QWidget* makeWidget(const ControlDesign& d, QWidget* parent) {
    const QString caption = QString::fromUtf8(d.caption);
    switch (d.kind) {
    case Kind::Frame:
        return new QGroupBox(caption, parent);
    case Kind::Label: {
        auto* label = new QLabel(caption, parent);
        label->setAlignment(d.align);
        label->setTextFormat(Qt::PlainText); // results are shown as they are, never as markup
        return label;
    }
    case Kind::TextBox: {
        auto* edit = new QLineEdit(caption, parent);
        edit->setAlignment(d.align.testFlag(Qt::AlignHCenter) ? Qt::AlignCenter
                                                              : Qt::AlignLeft | Qt::AlignVCenter);
        return edit;
    }
    case Kind::CheckBox:
        return new QCheckBox(caption, parent);
    case Kind::OptionButton:
        return new QRadioButton(caption, parent);
    case Kind::Button:
        return new BusyButton(caption, parent);
    case Kind::Picture: {
        auto* picture = new QLabel(parent);
        picture->setPixmap(QPixmap(QStringLiteral(":/tarvok/bolt.xpm")));
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop); // natural size, not stretched
        return picture;
    }
    }
    return nullptr;
}

// Labels, frames and the picture are shown, never typed into or pressed.
bool takesFocus(Kind kind) {
    return kind != Kind::Label && kind != Kind::Frame && kind != Kind::Picture;
}

// The inside of the frame a control of the window lies in, or lies over (the check boxes and the
// text boxes on the Input frame belong to the window), less a pixel's gap to the border; in the
// coordinates of the control's parent. Nothing for a control outside every frame.
std::optional<QRect> roomInFrame(const QWidget* w) {
    if (auto* frame = qobject_cast<const QGroupBox*>(w->parentWidget()))
        return frame->contentsRect().adjusted(1, 0, -1, 0);
    for (const QGroupBox* frame : w->parentWidget()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        if (frame != w && frame->geometry().contains(w->geometry().center()))
            return frame->contentsRect().translated(frame->pos()).adjusted(1, 0, -1, 0);
    return std::nullopt;
}

// A caption and the room its control leaves for it.
struct Caption {
    QString text;
    QRect room;
};

// Of a label, or of a check box or option button beside its indicator as the style draws it; the
// other controls' captions are not fitted.
std::optional<Caption> captionOf(const QWidget* w, const QStyle& style) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return Caption{label->text(), w->contentsRect()};
    const bool check = qobject_cast<const QCheckBox*>(w) != nullptr;
    const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
    if (!check && !radio)
        return std::nullopt;
    const auto* button = static_cast<const QAbstractButton*>(w);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return Caption{option.text,
                   style.subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents,
                                        &option, w)};
}

// A plain top-level QWidget reads as a "filler" to a screen reader; the main window is a window.
QAccessibleInterface* accessibleForm1(const QString& key, QObject* object) {
    if (key == QLatin1String("ui::Form1") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

Form1::Form1(QtToolkit& toolkit, monitor::Network& network, monitor::ProbeExecutor& executor, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      toolkit_(toolkit), session_(*this, toolkit, network, executor) {
    setUpWindow();
    toolkit_.setOwner(this);
    toolkit_.onNotificationPicked = [this] {
        restore();
        focusWindow();
    };
    buildFromDesign();
    announcement_ = new VerdictAnnouncement(this);
    buildContextMenu();
    connectHandlers();
    Form_Load();
}

// The window itself as the design has it: its name, title, icon, font, colours and fixed size.
void Form1::setUpWindow() {
    installFontSubstitutions();
    static const bool accessibleFactory = (QAccessible::installFactory(accessibleForm1), true);
    Q_UNUSED(accessibleFactory);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(AppTitle);
    setWindowIcon(QIcon(QStringLiteral(":/tarvok/bolt.xpm")));
    QFont windowFont(QString::fromLatin1(Arial.family));
    windowFont.setPointSizeF(Arial.points);
    setFont(windowFont);
    // The design's palette, not the desktop's nor the style's: every caption without a colour of its
    // own is then the black the design assumes on its orange, under a dark theme too.
    QPalette palette = designPalette();
    palette.setColor(QPalette::Window, fromToolkit(WindowBack));
    setPalette(palette);
    setAutoFillBackground(true);
    setFixedSize(twipsToPixels(ClientWidth), twipsToPixels(ClientHeight));
}

// The timers' ticks and the controls' signals, each to the handler named after it; the events that
// come as events (keys, focus, presses) reach the handlers through eventFilter.
void Form1::connectHandlers() {
    connect(
        &timer1_, &AlignedTimer::timeout, this, [this](int ticks) { session_.Timer1_Timer(ticks); });
    connect(&timer2_, &AlignedTimer::timeout, this, [this](int) { session_.Timer2_Timer(); });
    connect(startButton_, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(startButton_, &BusyButton::pressedWhileBusy, this, [this] { session_.stopAfterThisCycle(); });
    connect(static_cast<QLineEdit*>(control(Control::Text1)), &QLineEdit::textChanged, this,
            &Form1::Text1_Change);
    // The options stay open while a session runs; each change holds from the next verdict on.
    for (Control option :
         {Control::Check1, Control::Check2, Control::Option1, Control::Option2, Control::Option3})
        connect(static_cast<QAbstractButton*>(control(option)), &QAbstractButton::toggled, this,
                [this] { session_.setOptions(options()); });
}

Form1::~Form1() {
    toolkit_.onNotificationPicked = nullptr;
    // The handlers must not run while the widgets go away.
    for (auto& [c, widget] : controls_)
        widget->removeEventFilter(this);
}

// The controls of the design table, in its order, then the names the window reaches them by, the
// tab order, and what the table cannot say.
void Form1::buildFromDesign() {
    std::map<QString, QWidget*> byName;
    std::vector<std::pair<int, QWidget*>> tabOrder;
    auto* options = new QButtonGroup(this);
    for (const ControlDesign& d : Controls) {
        QWidget* container = d.container ? byName.at(QString::fromLatin1(d.container)) : this;
        QWidget* w = buildControl(d, container);
        byName[w->objectName()] = w;
        if (d.kind == Kind::OptionButton)
            options->addButton(static_cast<QAbstractButton*>(w));
        if (takesFocus(d.kind))
            tabOrder.emplace_back(d.tab, w);
    }
    shareLeftEdges(byName);
    for (const auto& [c, name] : ControlNames)
        controls_[c] = byName.at(QString::fromLatin1(name));
    label8_ = byName.at(QStringLiteral("Label8"));
    startButton_ = static_cast<BusyButton*>(controls_.at(Control::Command1));

    std::sort(tabOrder.begin(), tabOrder.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
    setUpBeyondTheDesign(byName, *options);
}

// Left-aligned controls that stand one above the other at one left edge keep sharing it when one
// of them had to move left, away from its frame's border.
void Form1::shareLeftEdges(const std::map<QString, QWidget*>& byName) {
    std::map<std::pair<QWidget*, int>, int> leftEdges; // (parent, design left): the leftmost place
    for (const ControlDesign& d : Controls)
        if (d.align.testFlag(Qt::AlignLeft)) {
            QWidget* w = byName.at(QString::fromLatin1(d.name));
            const auto key = std::pair{w->parentWidget(), d.left};
            leftEdges[key] = std::min(leftEdges.contains(key) ? leftEdges[key] : w->x(), w->x());
        }
    for (const ControlDesign& d : Controls)
        if (d.align.testFlag(Qt::AlignLeft)) {
            QWidget* w = byName.at(QString::fromLatin1(d.name));
            w->move(leftEdges.at({w->parentWidget(), d.left}), w->y());
        }
}

// One control as its row of the design gives it: place, font, colours, tooltip, pointer.
QWidget* Form1::buildControl(const ControlDesign& d, QWidget* container) {
    QWidget* w = makeWidget(d, container);
    w->setObjectName(QString::fromLatin1(d.name));
    w->setGeometry(twipsToPixels(d.left), twipsToPixels(d.top), twipsToPixels(d.width),
                   twipsToPixels(d.height));
    QFont font(QString::fromLatin1(d.font.family));
    font.setPointSizeF(d.font.points);
    font.setBold(d.font.bold);
    font.setUnderline(d.font.underline);
    w->setFont(font);
    if (*d.caption && d.kind != Kind::TextBox && d.kind != Kind::Frame)
        fitCaption(w, d.align);
    QPalette palette = w->palette();
    if (d.back) {
        palette.setColor(QPalette::Window, fromToolkit(*d.back));
        w->setBackgroundRole(QPalette::Window); // buttons fill with their Button colour otherwise
        w->setAutoFillBackground(true);
    }
    if (d.fore)
        palette.setColor(QPalette::WindowText, fromToolkit(*d.fore));
    w->setPalette(palette);
    if (d.tooltip)
        w->setToolTip(QString::fromLatin1(d.tooltip));
    // Set for every control: a text box would otherwise show Qt's text cursor, not the arrow.
    w->setCursor(cursorFor(d.pointer));
    if (!takesFocus(d.kind))
        w->setFocusPolicy(Qt::NoFocus);
    w->installEventFilter(this);
    return w;
}

void Form1::setUpBeyondTheDesign(const std::map<QString, QWidget*>& byName, QButtonGroup& options) {
    static_cast<QLineEdit*>(control(Control::Text2))->setMaxLength(2);
    // The host box has no length limit of its own; Qt's default would cut a paste at 32,767.
    static_cast<QLineEdit*>(control(Control::Text1))->setMaxLength(std::numeric_limits<int>::max());
    // Enter presses the focused button, as Space does.
    startButton_->setAutoDefault(true);
    // A screen reader names the two boxes after the labels beside them. The labels lie in a frame
    // and the boxes on the window, so Qt's buddy rule, which looks among siblings, cannot find them.
    for (auto [label, box] : {std::pair{"Label1", Control::Text1}, std::pair{"Label4", Control::Text2}})
        control(box)->setAccessibleName(static_cast<QLabel*>(byName.at(QString::fromLatin1(label)))->text());
    // Tab enters the Sound group at its chosen option and leaves it at the next step; the arrow
    // keys move within it. Qt sees to it after a click, but not for a choice the program makes.
    auto tabToTheChosen = [&options] {
        for (QAbstractButton* option : options.buttons())
            option->setFocusPolicy(option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    connect(&options, &QButtonGroup::buttonToggled, this, tabToTheChosen);
    static_cast<QRadioButton*>(control(Control::Option1))->setChecked(true);
    control(Control::Image1)->hide();
}

QWidget* Form1::control(Control c) const {
    return controls_.at(c);
}

QString Form1::text(Control c) const {
    QWidget* w = control(c);
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* frame = qobject_cast<QGroupBox*>(w))
        return frame->title();
    return QString();
}

void Form1::setText(Control c, const QString& text) {
    QWidget* w = control(c);
    if (qobject_cast<QLabel*>(w))
        setCaption(c, text);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else if (auto* frame = qobject_cast<QGroupBox*>(w))
        frame->setTitle(text);
}

void Form1::setCaption(Control c, const QString& text) {
    auto* label = static_cast<QLabel*>(control(c));
    if (label->text() == text)
        return;
    label->setText(text);
    if (c == Control::Label7)
        Label7_Change();
    else if (c == Control::Label10)
        Label10_Change();
}

void Form1::fitCaption(QWidget* w, Qt::Alignment align) {
    const std::optional<Caption> caption = captionOf(w, *style());
    if (!caption)
        return;
    const QFontMetrics metrics = w->fontMetrics();
    const int needed =
        std::max(metrics.horizontalAdvance(caption->text), metrics.boundingRect(caption->text).right() + 1);
    const int extra = needed - caption->room.width();
    if (extra <= 0)
        return;
    QRect box = w->geometry();
    if (align.testFlag(Qt::AlignRight))
        box.setLeft(box.left() - extra);
    else if (align.testFlag(Qt::AlignHCenter))
        box.adjust(-extra / 2, 0, extra - extra / 2, 0);
    else
        box.setRight(box.right() + extra);
    // A control that lies in or over a frame stays inside its border, so that the border shows in
    // whole; one that would reach it moves away from it, as far as the other side allows.
    if (const std::optional<QRect> room = roomInFrame(w)) {
        if (box.right() > room->right())
            box.moveRight(room->right());
        if (box.left() < room->left())
            box.moveLeft(room->left());
    }
    w->setGeometry(box);
}

void Form1::setForeColor(Control c, std::uint32_t bgr) {
    QWidget* w = control(c);
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, fromToolkit(bgr));
    // The verdict's colour mostly stays from one probe to the next: setPalette would work out the
    // widget's natural palette before it found nothing to change.
    if (palette == w->palette() && palette.resolveMask() == w->palette().resolveMask())
        return;
    w->setPalette(palette);
}

void Form1::setEnabled(Control c, bool on) {
    // The Start button only reads as disabled while a cycle waits; it keeps the focus it has.
    if (c == Control::Command1)
        startButton_->setBusy(!on);
    else
        control(c)->setEnabled(on);
}
bool Form1::isEnabled(Control c) const {
    if (c == Control::Command1 && startButton_->isBusy())
        return false;
    return control(c)->isEnabled();
}
void Form1::setVisible(Control c, bool on) {
    control(c)->setVisible(on);
}

bool Form1::isChecked(Control c) const {
    auto* button = qobject_cast<QAbstractButton*>(control(c));
    return button && button->isChecked();
}

void Form1::setFocus(Control c) {
    control(c)->setFocus(Qt::OtherFocusReason);
}

void Form1::setTitle(const QString& title) {
    setWindowTitle(title);
}

monitor::SessionRequest Form1::request() const {
    monitor::SessionRequest request;
    request.host = text(Control::Text1);
    // Text2 is kept at 1 to 60 and closed while a session runs; should it ever fail to convert,
    // the design's interval of 10 s keeps the schedule sane.
    request.intervalSeconds = CByte(text(Control::Text2)).value_or(10);
    request.options = options();
    return request;
}

monitor::SessionOptions Form1::options() const {
    monitor::SessionOptions options;
    options.stopWhenOnline = isChecked(Control::Check1);
    options.stopWhenOffline = isChecked(Control::Check2);
    options.beep = isChecked(Control::Option1)   ? monitor::SessionOptions::Beep::OnOnline
                   : isChecked(Control::Option2) ? monitor::SessionOptions::Beep::OnOffline
                                                 : monitor::SessionOptions::Beep::Never;
    return options;
}

void Form1::showStarted() {
    setText(Control::Command1, QStringLiteral("Stop"));
    for (Control line :
         {Control::Label9, Control::Label7, Control::Label10, Control::Label2_0, Control::Label2_1})
        setText(line, QString());
    setEnabled(Control::Text1, false);
    setEnabled(Control::Text2, false);
    setVisible(Control::Image1, true);
}

void Form1::showStopped() {
    setText(Control::Command1, QStringLiteral("Start"));
    setEnabled(Control::Text1, true);
    setEnabled(Control::Text2, true);
    setVisible(Control::Image1, false);
}

void Form1::askForHost() {
    setFocus(Control::Text1);
}

void Form1::showChecking() {
    // Nobody sees the frame or the button of a minimized window change for the probe's few moments;
    // should the window come back before the probe ends, they show it then (changeEvent). The button
    // is busy all the same, so that a press from the tray is remembered as while it reads "Busy".
    setEnabled(Control::Command1, false);
    if (!QWidget::isMinimized())
        showProbeUnderWay();
}

void Form1::showProbeUnderWay() {
    showFrameChecking(true);
    setText(Control::Command1, QStringLiteral("Busy"));
}

void Form1::showCheckDone() {
    showFrameChecking(false);
    setEnabled(Control::Command1, true);
    setText(Control::Command1, QStringLiteral("Stop"));
}

void Form1::showFrameChecking(bool checking) {
    setForeColor(Control::Frame1, checking ? monitor::colour::DarkBlue : monitor::colour::Black);
    setText(Control::Frame1, checking ? QStringLiteral("Checking") : QStringLiteral("Status"));
}

void Form1::showEchoLines(const QString& statusLine, const QString& roundTripLine) {
    setText(Control::Label2_0, statusLine);
    setText(Control::Label2_1, roundTripLine);
}

void Form1::showVerdict(monitor::Verdict verdict) {
    const monitor::VerdictLook& look = monitor::lookOf(verdict);
    const QString word = QString::fromLatin1(look.word);
    // A screen reader hears of a change of verdict, not of every probe that repeats it.
    const bool changed = text(Control::Label9) != word;
    setForeColor(Control::Label9, look.colour);
    setText(Control::Label9, word);
    setTitle(word + QStringLiteral(" - ") + AppTitle);
    if (changed)
        announcement_->announce(verdict);
}

void Form1::showLastOpposite(const QString& text) {
    setText(Control::Label7, text);
}

void Form1::showResolvedName(const QString& name) {
    setText(Control::Label10, QLatin1Char('(') + name + QLatin1Char(')'));
}

bool Form1::isMinimized() const {
    return QWidget::isMinimized();
}

void Form1::restore() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
}

void Form1::focusWindow() {
    raise();
    activateWindow();
}

std::uintptr_t Form1::handle() {
    return static_cast<std::uintptr_t>(winId());
}

void Form1::setTimerEnabled(monitor::Timer t, bool on) {
    timer(t).setEnabled(on);
}
bool Form1::timerEnabled(monitor::Timer t) const {
    return (t == monitor::Timer::Timer1 ? timer1_ : timer2_).isEnabled();
}

void Form1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const LineDesign& line : Lines) {
        painter.setPen(QPen(fromToolkit(line.colour), 1));
        painter.drawLine(twipsToPixels(line.x1), twipsToPixels(line.y1), twipsToPixels(line.x2),
                         twipsToPixels(line.y2));
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    toolkit_.withdrawNotification(); // it must not outlast the window it would bring back
    // The flasher ends with the window, and the window manager is left done with its flashing
    // before the window goes.
    setTimerEnabled(monitor::Timer::Timer2, false);
    platform::SettleFlashing(static_cast<std::uintptr_t>(internalWinId()));
    QWidget::closeEvent(event);
}

void Form1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (!static_cast<QWindowStateChangeEvent*>(event)->oldState().testFlag(Qt::WindowMinimized) ||
        QWidget::isMinimized())
        return;
    if (session_.probeCycleRunning())
        showProbeUnderWay();
    session_.windowRestored();
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // The first activation follows the first show, once the window is on the screen.
    QMetaObject::invokeMethod(this, &Form1::Form_Activate, Qt::QueuedConnection);
}

} // namespace ui
