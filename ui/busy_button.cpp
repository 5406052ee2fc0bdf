#include "ui/busy_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace ui {

void BusyButton::setBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    pressStarted_ = false;
    // As a disabled button: Tab and clicks pass it by, but a focus it has stays.
    if (busy) {
        focusPolicy_ = focusPolicy();
        setFocusPolicy(Qt::NoFocus);
    } else {
        setFocusPolicy(focusPolicy_);
    }
    update();
}

bool BusyButton::event(QEvent* event) {
    if (!busy_)
        return QPushButton::event(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressStarted_ = true;
        return true;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && pressStarted_ &&
            rect().contains(mouse->position().toPoint()))
            emit pressedWhileBusy();
        pressStarted_ = false;
        return true;
    }
    case QEvent::MouseMove:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // The keys that press a focused button; Tab and the others go on as usual.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool pressKey =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!pressKey)
            return QPushButton::event(event);
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
            emit pressedWhileBusy();
        return true;
    }
    default:
        return QPushButton::event(event);
    }
}

void BusyButton::paintEvent(QPaintEvent* event) {
    if (!busy_) {
        QPushButton::paintEvent(event);
        return;
    }
    // Drawn by the style exactly as the disabled button, with the disabled colours.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_Sunken);
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace ui
