// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/verdict_announcement.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QWidget>

namespace ui {

namespace {

// The announcement as accessibility clients see it: a notification without children of its own,
// inside the window, that is not on the screen as a control.
class AccessibleAnnouncement : public QAccessibleObject {
public:
    explicit AccessibleAnnouncement(VerdictAnnouncement* announcement) : QAccessibleObject(announcement) {}

    // The announcement is no widget, so its place in the accessibility tree is given here, under
    // the window's own interface.
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(announcement()->window());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // The name is read from the announcement at each query, so one interface serves successive
    // texts.
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? announcement()->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }

private:
    VerdictAnnouncement* announcement() const { return static_cast<VerdictAnnouncement*>(object()); }
};

QAccessibleInterface* accessibleAnnouncement(const QString& key, QObject* object) {
    // Qt passes the class name from the meta-object, namespace included, so renaming the class or
    // its namespace means changing this string too. The match is also what makes the static_cast
    // valid.
    if (key == QLatin1String("ui::VerdictAnnouncement"))
        return new AccessibleAnnouncement(static_cast<VerdictAnnouncement*>(object));
    // Null tells Qt that this factory does not handle the class.
    return nullptr;
}

} // namespace

VerdictAnnouncement::VerdictAnnouncement(QWidget* window) : QObject(window), window_(window) {
    // The static's initialiser installs the factory once, however many announcements are made; the
    // comma gives the void call a value.
    static const bool factory = (QAccessible::installFactory(accessibleAnnouncement), true);
    Q_UNUSED(factory);
    setObjectName(QStringLiteral("VerdictAnnouncement"));
}

void VerdictAnnouncement::announce(monitor::Verdict verdict) {
    announce(QString::fromLatin1(monitor::lookOf(verdict).accessibleName));
}

void VerdictAnnouncement::announce(const QString& text) {
    // The text is stored before the event goes out, since a client answering it asks for the name,
    // which comes from text(). A text equal to the last one is announced again.
    text_ = text;
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit announced(text_);
}

} // namespace ui
