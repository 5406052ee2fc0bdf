// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/busy_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace ui {

namespace {

// The button as a screen reader sees it: a push button named by its caption, unavailable while
// busy as a disabled one would be, and pressed by its action as by a click.
class AccessibleBusyButton : public QAccessibleWidget {
public:
    explicit AccessibleBusyButton(BusyButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isBusy()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action != pressAction())
            return;
        if (button()->isBusy())
            emit button()->pressedWhileBusy();
        else
            button()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    BusyButton* button() const { return static_cast<BusyButton*>(widget()); }
};

QAccessibleInterface* accessibleBusyButton(const QString& key, QObject* object) {
    if (key == QLatin1String("ui::BusyButton") && object->isWidgetType())
        return new AccessibleBusyButton(static_cast<BusyButton*>(object));
    return nullptr;
}

} // namespace

BusyButton::BusyButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    static const bool factory = (QAccessible::installFactory(accessibleBusyButton), true);
    Q_UNUSED(factory);
}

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
    // A minimized window is painted whole when it comes back.
    if (!window()->isMinimized())
        update();
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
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
