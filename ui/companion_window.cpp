// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/companion_window.h"

#include <QAction>

#include "ui/Form1.h"

namespace ui {

// Makes one action serve as both shortcut and menu entry for a companion window, with the form as
// its parent, and brings such a window forward on request.
QAction* addCompanionEntry(Form1& form, const QString& caption, const QString& objectName,
                           const QKeySequence& shortcut) {
    auto* action = new QAction(caption, &form);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    // Attached to the form itself, so that the shortcut works while the context menu is closed.
    form.addAction(action);
    form.addContextEntry(action);
    return action;
}

void bringToFront(QWidget& window) {
    // Shown first, since a hidden window cannot be activated; raising alone changes the stacking,
    // not the keyboard focus.
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace ui
