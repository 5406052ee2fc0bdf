// SPDX-License-Identifier: GPL-3.0-or-later
// The handlers of the main window's events: input rules, start-up, result copying, About.
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "ui/Form1.h"
#include "ui/context_menu.h"
#include "ui/conversions.h"
#include "ui/frmAbout.h"

namespace ui {

namespace {
const QString CopyTooltip = QStringLiteral(" Click to copy to Clipboard ");
} // namespace

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched == control(Control::Text1)) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                Text1_KeyPress(13);
        }
        break; // the key goes on to the box either way
    case QEvent::FocusOut:
        // Only a move of the focus to another control of the window counts as leaving the box;
        // switching to another program or opening a menu does not.
        if (watched == control(Control::Text2)) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                break;
            // A press that moves the focus reaches its control only after this handler. When the
            // handler answers with its error box, the button goes up while the box is open, out of
            // the control's sight, and the control would stay drawn pressed: so that press is
            // dropped. The reset is queued; it runs once the press has been delivered.
            dropPress_ = reason == Qt::MouseFocusReason && !intervalInRange();
            Text2_LostFocus();
            if (dropPress_)
                QTimer::singleShot(0, this, [this] { dropPress_ = false; });
        }
        break;
    case QEvent::MouseButtonPress:
        if (dropPress_) {
            dropPress_ = false;
            return true;
        }
        if (watched == control(Control::Check1))
            Check1_MouseDown();
        else if (watched == control(Control::Check2))
            Check2_MouseDown();
        break; // the box goes on to toggle when the click completes
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        if (mouse->button() != Qt::LeftButton || !widget->rect().contains(mouse->position().toPoint()))
            break;
        if (watched == control(Control::Label7))
            Label7_Click();
        else if (watched == control(Control::Label10))
            Label10_Click();
        else if (watched == label8_)
            openAbout();
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The window's own entries, at the end of the menu: the copies of the two result lines that a
// click makes, and the About window, so that the keyboard reaches them too. The entries others add
// come before them, above a separator (QMenu hides it while nothing stands above it).
void Form1::buildContextMenu() {
    contextMenu_ = new ContextMenu(*this);
    contextMenu_->setObjectName(QStringLiteral("Form1ContextMenu"));
    ownEntries_ = contextMenu_->addSeparator();
    QAction* copyState =
        contextMenu_->addAction(QStringLiteral("Copy Last State"), this, &Form1::Label7_Click);
    copyState->setObjectName(QStringLiteral("CopyLabel7"));
    QAction* copyHost =
        contextMenu_->addAction(QStringLiteral("Copy Resolved Host"), this, &Form1::Label10_Click);
    copyHost->setObjectName(QStringLiteral("CopyLabel10"));
    contextMenu_->addSeparator();
    contextMenu_->addAction(QStringLiteral("About"), this, &Form1::openAbout)
        ->setObjectName(QStringLiteral("About"));
    // A line with nothing in it has nothing to copy.
    connect(contextMenu_, &QMenu::aboutToShow, this, [this, copyState, copyHost] {
        copyState->setEnabled(!text(Control::Label7).isEmpty());
        copyHost->setEnabled(!text(Control::Label10).isEmpty());
    });
}

void Form1::addContextEntry(QAction* action) {
    contextMenu_->insertAction(ownEntries_, action);
}

void Form1::Command1_Click() {
    session_.ToggleSession(request());
}

void Form1::Text1_KeyPress(int keyAscii) {
    if (keyAscii == 13)
        session_.ToggleSession(request());
}

void Form1::Text1_Change() {
    setTitle(AppTitle);
    for (Control line :
         {Control::Label7, Control::Label10, Control::Label9, Control::Label2_0, Control::Label2_1})
        setText(line, QString());
    session_.forgetLastStates();
}

bool Form1::intervalInRange() const {
    const auto seconds = CInt(text(Control::Text2));
    return seconds && *seconds >= 1 && *seconds <= 60;
}

void Form1::Text2_LostFocus() {
    if (intervalInRange())
        return;
    toolkit_.MessageBox(QStringLiteral("Interval value must be between 1 sec. and 60 sec. !"),
                        net::MessageIcon::Critical, QStringLiteral("Error"));
    setText(Control::Text2, QStringLiteral("10"));
    setFocus(Control::Text2);
}

void Form1::Check1_MouseDown() {
    static_cast<QCheckBox*>(control(Control::Check2))->setChecked(false);
}
void Form1::Check2_MouseDown() {
    static_cast<QCheckBox*>(control(Control::Check1))->setChecked(false);
}

void Form1::Label7_Change() {
    control(Control::Label7)->setToolTip(text(Control::Label7).isEmpty() ? QString() : CopyTooltip);
}

void Form1::Label10_Change() {
    control(Control::Label10)->setToolTip(text(Control::Label10).isEmpty() ? QString() : CopyTooltip);
}

void Form1::copyToClipboard(const QString& copied) {
    // Both the clipboard and the message hold the caption as it was at the click.
    if (!toolkit_.setClipboardText(copied))
        return; // confirming a copy that did not happen would mislead
    const QString message = QStringLiteral("ClipBoard Set : ") + QLatin1Char('"') + QLatin1Char(' ') +
                            copied + QLatin1Char(' ') + QLatin1Char('"');
    toolkit_.MessageBox(message, net::MessageIcon::Information, QStringLiteral("ClipBoard Set"));
}

void Form1::Label7_Click() {
    const QString caption = text(Control::Label7);
    if (caption.isEmpty())
        return;
    copyToClipboard(caption);
}

void Form1::Label10_Click() {
    const QString caption = text(Control::Label10);
    if (caption.isEmpty())
        return;
    // Drop the parentheses around the name, whatever the first and last characters are; captions
    // of any length keep their inner text.
    copyToClipboard(caption.size() <= 2 ? QString() : caption.mid(1, caption.size() - 2));
}

void Form1::openAbout() {
    frmAbout::openModal(this, [this](QDialog& about) { toolkit_.showModal(about); });
    // The main window becomes active again once the About window has closed.
    Form_Activate();
}

void Form1::prefill(const QString& clip) {
    if (clip.isEmpty() || clip.size() > QtToolkit::PrefillMaxCharacters)
        return;
    // A control, format or direction character (categories Cc and Cf: a line break, U+202E) would
    // show the host otherwise than it is probed, "1.2.3\u202E4.5" as "1.2.35.4".
    for (const QChar c : clip)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return;
    const auto dots = clip.count(QLatin1Char('.'));
    if (dots == 2 || dots == 3)
        setText(Control::Text1, clip);
}

void Form1::Form_Load() {
    prefill(toolkit_.clipboardText());
    // Where the clipboard can be read only later, the host box takes it then, unless the user or
    // the command line has filled it meanwhile; the focus moves on to Start as it would have.
    toolkit_.whenClipboardReadable([this](const QString& clip) {
        if (!text(Control::Text1).isEmpty() || session_.state().SessionActive || commandLineTaken_)
            return;
        prefill(clip);
        if (!text(Control::Text1).isEmpty() && QApplication::focusWidget() == control(Control::Text1))
            setFocus(Control::Command1);
    });
}

void Form1::Form_Activate() {
    if (commandLineTaken_)
        return;
    const QString commandLine = toolkit_.commandLine();
    if (!commandLine.isEmpty()) {
        setText(Control::Text1, commandLine);
        commandLineTaken_ = true;
        session_.ToggleSession(request());
        return;
    }
    // A disabled Start button (a probe cycle is waiting) cannot take the focus; the host box's
    // rule then leaves the focus where it is.
    if (!text(Control::Text1).isEmpty()) {
        if (control(Control::Command1)->isEnabled())
            setFocus(Control::Command1);
    } else {
        setFocus(Control::Text1);
    }
}

} // namespace ui
