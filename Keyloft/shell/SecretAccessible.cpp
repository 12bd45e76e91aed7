/*
 * Gives Qt Quick text inputs an accessible interface and filters the text events they send, so
 * that both tell a client the same masked story. install() registers the two halves: a factory
 * that builds a TextFieldAccessible for an input, and maskTextEvents, which swaps the text in an
 * event for bullets and hands it to passOn. Both halves ask hidesText about the field's current
 * echo mode. The fields are reached by property and method name through the meta-object, and the
 * one piece of shared state is the handler that ours displaced.
 */
#include "SecretAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

using namespace Qt::StringLiterals;

namespace {

constexpr QChar bullet(0x2022);

QQuickItem *asTextInput(QObject *object) {
    // Qt keeps QQuickTextInput private, so the class is matched by name; inherits also accepts
    // classes derived from it, such as the Controls text field.
    if (!object || !object->inherits("QQuickTextInput"))
        return nullptr;
    return qobject_cast<QQuickItem *>(object);
}

// The Accessible attached object that QML made for the item, if any (a child of the item).
QObject *attachedAccessible(const QObject *item) {
    for (QObject *child : item->children())
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    return nullptr;
}

// Counts are UTF-16 units, as in QString::size, so a character outside the basic plane becomes two
// bullets and later offsets still match the field's own.
QString bullets(qsizetype count) {
    return QString(count, bullet);
}

// Holds no text or state of its own: each answer is read from the item when asked, so a changed
// echo mode, focus or read-only flag needs no notice here.
class TextFieldAccessible : public QAccessibleObject,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleActionInterface {
public:
    explicit TextFieldAccessible(QQuickItem *item) : QAccessibleObject(item) {}

    // The static cast rests on textFieldFactory, which passes only items. The result is null once
    // the item has been destroyed.
    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override {
        switch (type) {
        case QAccessible::TextInterface:
            return static_cast<QAccessibleTextInterface *>(this);
        case QAccessible::EditableTextInterface:
            // A read-only field offers no editing interface, in line with the readOnly and
            // editable flags in state(). The flag is read at each request.
            return isReadOnly() ? nullptr : static_cast<QAccessibleEditableTextInterface *>(this);
        case QAccessible::ActionInterface:
            return static_cast<QAccessibleActionInterface *>(this);
        default:
            return nullptr;
        }
    }

    QWindow *window() const override { return item() ? item()->window() : nullptr; }

    // The nearest ancestor that is in the tree, or the window for a top-level item.
    QAccessibleInterface *parent() const override {
        QQuickItem *self = item();
        if (!self)
            return nullptr;
        QQuickWindow *window = self->window();
        QQuickItem *content = window ? window->contentItem() : nullptr;
        // Layout items without an interface of their own are skipped. The walk stops before the
        // content item, and the window answers in its place: a field inside two plain items
        // directly under the content item gets the window as parent.
        for (QQuickItem *up = self->parentItem(); up; up = up->parentItem()) {
            if (up == content || !up->parentItem())
                break;
            if (QAccessibleInterface *found = QAccessible::queryAccessibleInterface(up))
                return found;
        }
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        QQuickItem *self = item();
        if (!self)
            return state;
        state.focusable = true;
        state.focused = self->hasActiveFocus();
        state.invisible = !self->isVisible();
        state.disabled = !self->isEnabled();
        // Uses the same test as visibleText, so the password flag and the bullets change together.
        state.passwordEdit = SecretAccessible::hidesText(self);
        state.readOnly = isReadOnly();
        state.editable = !state.readOnly;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        QObject *attached = attachedAccessible(object());
        switch (kind) {
        case QAccessible::Name: {
            // Our fields say their name in a property of their own: Qt 6.4's text field puts its
            // placeholder over the Accessible name once the bridge is on.
            QString name = object()->property("accessibleName").toString();
            if (name.isEmpty() && attached)
                name = attached->property("name").toString();
            // The placeholder comes last, for a field that has neither its own accessibleName nor
            // an attached name.
            return name.isEmpty() ? object()->property("placeholderText").toString() : name;
        }
        case QAccessible::Description:
            return attached ? attached->property("description").toString() : QString();
        case QAccessible::Value:
            // Value, characterCount and the ranged text() share this source, so a client's offsets
            // fit the text it was given.
            return SecretAccessible::visibleText(object());
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override {
        QQuickItem *self = item();
        if (!self || !self->window())
            return {};
        return globalRect(QRectF(0, 0, self->width(), self->height()));
    }

    // Text
    void selection(int index, int *start, int *end) const override {
        *start = *end = 0;
        if (index != 0 || selectionCount() == 0)
            return;
        *start = object()->property("selectionStart").toInt();
        *end = object()->property("selectionEnd").toInt();
    }
    // A text input has at most one selection, and equal ends mean none: 3 and 3 gives 0, while 2
    // and 5 gives 1.
    int selectionCount() const override {
        return object()->property("selectionStart").toInt() != object()->property("selectionEnd").toInt() ? 1
                                                                                                          : 0;
    }
    // With a single selection to hold, adding one replaces the current one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { QMetaObject::invokeMethod(object(), "deselect"); }
    void setSelection(int, int start, int end) override {
        QMetaObject::invokeMethod(object(), "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    int cursorPosition() const override { return object()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { object()->setProperty("cursorPosition", position); }
    QString text(int start, int end) const override {
        // The text is masked before it is cut: for a hidden six-character password, the range 1 to
        // 4 gives three bullets.
        return SecretAccessible::visibleText(object()).mid(start, end - start);
    }
    int characterCount() const override { return int(SecretAccessible::visibleText(object()).size()); }
    QRect characterRect(int offset) const override {
        QRectF local;
        // The field answers with the cursor's rectangle at that offset in its own coordinates,
        // which globalRect then moves to the screen.
        QMetaObject::invokeMethod(object(), "positionToRectangle", Q_RETURN_ARG(QRectF, local),
                                  Q_ARG(int, offset));
        return globalRect(local);
    }
    int offsetAtPoint(const QPoint &point) const override {
        QQuickItem *self = item();
        if (!self || !self->window())
            return -1;
        const QPointF local = self->mapFromGlobal(QPointF(point));
        int position = -1;
        QMetaObject::invokeMethod(object(), "positionAt", Q_RETURN_ARG(int, position),
                                  Q_ARG(qreal, local.x()), Q_ARG(qreal, local.y()));
        return position;
    }
    void scrollToSubstring(int, int) override {}
    // Reports the whole text as one run without attributes, so a client stepping through runs
    // finishes after the first.
    QString attributes(int, int *start, int *end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // Editable text
    void deleteText(int start, int end) override {
        QMetaObject::invokeMethod(object(), "remove", Q_ARG(int, start), Q_ARG(int, end));
    }
    void insertText(int offset, const QString &text) override {
        QMetaObject::invokeMethod(object(), "insert", Q_ARG(int, offset), Q_ARG(QString, text));
    }
    void replaceText(int start, int end, const QString &text) override {
        // Deleting first leaves start valid for the insertion: replacing 2 to 5 removes three
        // characters, then inserts at 2. The other order would shift the range to be deleted.
        deleteText(start, end);
        insertText(start, text);
    }

    // Actions
    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString &name) override {
        if (name == setFocusAction() && item())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    bool isReadOnly() const { return object()->property("readOnly").toBool(); }
    QRect globalRect(const QRectF &local) const {
        QQuickItem *self = item();
        if (!self || !self->window())
            return {};
        // Goes through the scene so that scaling and offsets of ancestors count, then adds the
        // window's place on the screen. Outside a window there is no such place, hence the empty
        // rectangle above.
        const QRectF scene = self->mapRectToScene(local);
        return QRect(self->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
};

// Null tells Qt to go on to the next factory, so other kinds of object keep their usual interface.
QAccessibleInterface *textFieldFactory(const QString &, QObject *object) {
    if (QQuickItem *item = asTextInput(object))
        return new TextFieldAccessible(item);
    return nullptr;
}

// The handler that was installed before ours; null makes passOn use the bridge.
QAccessible::UpdateHandler chained = nullptr;
void maskTextEvents(QAccessibleEvent *event);

// Hands an event on to the handler installed before ours, or else to the platform's bridge
// (reached by updateAccessibility while no handler is installed).
void passOn(QAccessibleEvent *event) {
    if (chained) {
        chained(event);
        return;
    }
    // updateAccessibility calls the installed handler first. With ours still in place it would
    // come straight back to maskTextEvents and recurse without end, so ours is out for just this
    // one call and must be put back after it.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(maskTextEvents);
}

// A text field builds its change events from its real text: a hidden one's go on as bullets.
void maskTextEvents(QAccessibleEvent *event) {
    const QAccessible::Event type = event->type();
    // The casts below depend on this test: each of the three types has its own event class.
    if (type != QAccessible::TextInserted && type != QAccessible::TextRemoved &&
        type != QAccessible::TextUpdated) {
        passOn(event);
        return;
    }
    QObject *field = event->object();
    // An event built from an interface carries no object, so the field is taken from that
    // interface; the mask test and the replacement event both need it.
    if (!field) {
        if (QAccessibleInterface *iface = event->accessibleInterface())
            field = iface->object();
    }
    if (!SecretAccessible::hidesText(field)) {
        passOn(event);
        return;
    }
    if (type == QAccessible::TextInserted) {
        auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
        // Position and length stay the same, so a client's cursor stays right: "k" typed at 4
        // becomes one bullet inserted at 4. The replacement can live on the stack because passOn
        // delivers it before returning.
        QAccessibleTextInsertEvent masked(field, insert->changePosition(),
                                          bullets(insert->textInserted().size()));
        passOn(&masked);
    } else if (type == QAccessible::TextRemoved) {
        auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent masked(field, remove->changePosition(),
                                          bullets(remove->textRemoved().size()));
        passOn(&masked);
    } else {
        auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        // The constructor takes the old text before the new: three characters replaced by five
        // become three bullets removed and five inserted.
        QAccessibleTextUpdateEvent masked(field, update->changePosition(),
                                          bullets(update->textRemoved().size()),
                                          bullets(update->textInserted().size()));
        passOn(&masked);
    }
}

} // namespace

namespace SecretAccessible {

void install() {
    // installFactory leaves a factory that is already listed where it stands, so it has to be
    // removed first to reach the front.
    QAccessible::removeFactory(textFieldFactory);
    QAccessible::installFactory(textFieldFactory);
    QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(maskTextEvents);
    // On a repeated call the previous handler may be ours. Storing it would make passOn and
    // maskTextEvents call each other forever, so the earlier chained handler is kept.
    if (previous != maskTextEvents)
        chained = previous;
}

bool hidesText(const QObject *field) {
    // Null and other kinds of object count as not hiding, so maskTextEvents passes their events on
    // unchanged.
    if (!field || !field->inherits("QQuickTextInput"))
        return false;
    // TextInput.Normal is 0; Password, NoEcho and PasswordEchoOnEdit all hide the characters.
    return field->property("echoMode").toInt() != 0;
}

QString visibleText(const QObject *field) {
    if (!field)
        return {};
    if (!hidesText(field))
        return field->property("text").toString();
    // NoEcho (1) shows nothing at all.
    if (field->property("echoMode").toInt() == 1)
        return {};
    // The count comes from the length property: Password mode with six characters gives six
    // bullets, while NoEcho above gives a count of 0.
    return bullets(field->property("length").toInt());
}

} // namespace SecretAccessible
