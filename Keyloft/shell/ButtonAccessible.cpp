#include "ButtonAccessible.h"

#include <QAccessible>
#include <QQuickItem>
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
