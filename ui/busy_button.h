// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Start button, which reads "Busy" while a probe cycle waits. It looks and acts disabled then
// but stays where the focus is: disabling a focused widget moves the focus on (QWidget::setEnabled),
// and a screen reader would announce both moves at every probe. A press while busy is reported,
// not acted on. Screen readers find it unavailable then, as they would a disabled one.
#include <QPushButton>

namespace ui {

class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString& text, QWidget* parent);

    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

signals:
    // A click, or Space or Enter with the focus on the button, while it is busy.
    void pressedWhileBusy();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_ = false;
    bool pressStarted_ = false; // a press while busy, not yet released
    Qt::FocusPolicy focusPolicy_ = Qt::StrongFocus;
};

} // namespace ui
