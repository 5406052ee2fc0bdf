// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows the main window opens beside itself (the history, the path, the preferences): each
// has an entry in the main window's context menu, and asked for again, the one already open comes
// to the front.
#include <QKeySequence>
#include <QString>

class QAction;
class QWidget;

namespace ui {

class Form1;

// The entry that opens a companion window: in the main window's context menu above its own
// entries, and under shortcut wherever the focus is in the main window. The entry belongs to it.
QAction* addCompanionEntry(Form1& form, const QString& caption, const QString& objectName,
                           const QKeySequence& shortcut);

// A companion window asked for: shown, in front of the others, with the keyboard.
void bringToFront(QWidget& window);

} // namespace ui
