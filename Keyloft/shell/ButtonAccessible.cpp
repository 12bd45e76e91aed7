#include "ButtonAccessible.h"

#include <QAccessible>
#include <QQuickItem>
#include <QStringList>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace {

// Qt's interface for the item, all of it (role, name, actions, children, geometry), with the
// disabled state it leaves out.
class ButtonItemAccessible : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (item() && !item()->isEnabled())
            state.disabled = true;
        return state;
    }

    // Qt lists the actions of the role and then each one a handler takes, so a radio button or a
    // switch with handlers offers Press and Toggle twice; a screen reader lists what it is given.
    QStringList actionNames() const override {
        QStringList names = QAccessibleQuickItem::actionNames();
        names.removeDuplicates();
        return names;
    }
};

QAccessibleInterface *buttonFactory(const QString &, QObject *object) {
    if (!object || !(object->inherits("QQuickAbstractButton") || object->inherits("QQuickComboBox")))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    // As Qt's own factory: an item without an Accessible attached object stays out of the tree.
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new ButtonItemAccessible(item);
}

} // namespace

namespace ButtonAccessible {

void install() {
    QAccessible::removeFactory(buttonFactory);
    QAccessible::installFactory(buttonFactory);
}

} // namespace ButtonAccessible
