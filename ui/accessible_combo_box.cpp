// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/accessible_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeySequence>
#include <algorithm>

namespace ui {

namespace {

// An accessible object for a drop-down box that holds no copy of its content: name, value and text
// are read from currentText() at each call, so they follow the box without being told of changes.
// Qt reaches it through the factory below, which passes over editable boxes and other widgets, and
// finds the text side through interface_cast. Requests to move a caret or select are ignored,
// while both actions work on the popup list.
class AccessibleComboBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    // The cast to the text base comes before the conversion to void*: with two base classes that
    // part lies at another address than the object itself, and the caller turns the pointer
    // straight back into a QAccessibleTextInterface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The list of items, as Qt's own combo box has it.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    // Matched by the object behind the interface, so it also holds for an interface obtained
    // elsewhere; null and strangers give -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override {
        return box()->view()->hasFocus() ? child(0) : nullptr;
    }

    // Named, as on every Unix desktop, by the item shown; the caption comes from the label.
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
        case QAccessible::Value:
            return box()->currentText();
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        // Both actions do the same thing and toggle: pressing while the list is open closes it.
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The item shown, as read-only text without a caret or a selection.
    QString text(int startOffset, int endOffset) const override {
        const QString shown = box()->currentText();
        // The start is clamped first because it is the lower bound for the end, and std::clamp
        // needs its bounds in order. A negative end means the end of the text. With "Host", (2,
        // -1) gives "st", (3, 1) gives nothing and (9, 12) becomes (4, 4), also nothing.
        startOffset = std::clamp(startOffset, 0, static_cast<int>(shown.size()));
        endOffset = endOffset < 0 ? static_cast<int>(shown.size())
                                  : std::clamp(endOffset, startOffset, static_cast<int>(shown.size()));
        return shown.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(box()->currentText().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // The whole text is one run without attributes. The run's end is never before the offset asked
    // for: for "Host", offset 9 gives 0 to 9.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = std::max(offset, characterCount());
        return {};
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// Qt asks with the class name and then with those of the base classes, so a subclass of QComboBox
// also arrives here under this key. Null lets Qt go on to its other factories.
QAccessibleInterface* accessibleComboBox(const QString& key, QObject* object) {
    if (key != QLatin1String("QComboBox") || !object->isWidgetType())
        return nullptr;
    auto* box = static_cast<QComboBox*>(object);
    return box->isEditable() ? nullptr : new AccessibleComboBox(box);
}

} // namespace

void installAccessibleComboBoxes() {
    // The static's initialiser runs once, so further calls install nothing more; the comma
    // expression only gives the void call a value to store.
    static const bool factory = (QAccessible::installFactory(accessibleComboBox), true);
    Q_UNUSED(factory);
}

} // namespace ui
