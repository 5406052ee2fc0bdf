// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window's context menu, opened by the mouse and the keyboard alike, wherever the window's
// controls leave the request to the window: the right mouse button opens it where it was pressed;
// the Menu key and Shift+F10 open it at the focused control, with its first entry that can be
// chosen active, so that a screen reader says it at once. A menu without entries stays shut.
#include <QMenu>

namespace ui {

class ContextMenu : public QMenu {
    Q_OBJECT
public:
    // The menu of window, a child of it.
    explicit ContextMenu(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openAtFocus();

    QWidget& window_;
};

} // namespace ui
