// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/context_menu.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <algorithm>

namespace ui {

ContextMenu::ContextMenu(QWidget& window) : QMenu(&window), window_(window) {
    window_.installEventFilter(this);
}

// The X11 platform turns the Menu key into a context menu event itself; Shift+F10, the other key
// for it, reaches the window as a key that no control takes.
bool ContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_)
        return QMenu::eventFilter(watched, event);
    if (event->type() == QEvent::ContextMenu) {
        const auto* request = static_cast<QContextMenuEvent*>(event);
        if (request->reason() == QContextMenuEvent::Keyboard)
            openAtFocus();
        else if (!isEmpty())
            popup(request->globalPos());
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            openAtFocus();
            return true;
        }
    }
    return QMenu::eventFilter(watched, event);
}

// Not where the pointer happens to be: the keyboard user looks at the focused control.
void ContextMenu::openAtFocus() {
    if (isEmpty())
        return;
    QWidget* focused = window_.focusWidget() ? window_.focusWidget() : &window_;
    popup(focused->mapToGlobal(focused->rect().center()));
    const QList<QAction*> entries = actions(); // enabled or not as the menu shows them
    const auto first = std::find_if(entries.begin(), entries.end(), [](const QAction* entry) {
        return entry->isVisible() && entry->isEnabled() && !entry->isSeparator();
    });
    if (first != entries.end())
        setActiveAction(*first);
}

} // namespace ui
