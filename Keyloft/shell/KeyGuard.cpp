#include "KeyGuard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QWindow>

namespace {

// Modifiers are part of other keys' events, never keys that act by themselves.
bool isModifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

KeyGuard::KeyGuard(QObject *parent) : QObject(parent) {
    if (!qGuiApp)
        return;
    // Key events go to the window with the keyboard: each one is watched from when it first has it.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (!window)
            return;
        watch(window);
        // A window that takes the keyboard over the main one (the file chooser) is a dialog too.
        if (window->type() == Qt::Dialog)
            fence();
    });
    // A release that happens while another application has the keyboard never comes here.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            m_held.clear();
    });
}

void KeyGuard::watch(QWindow *window) {
    if (window)
        window->installEventFilter(this);
}

void KeyGuard::fence() {
    m_fence = m_presses;
}

void KeyGuard::sendPress(QQuickItem *item, int key, int modifiers, const QString &text) {
    if (!item)
        return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QCoreApplication::sendEvent(item, &press);
}

bool KeyGuard::eventFilter(QObject *, QEvent *event) {
    // Every key event reaches its window first, then the items: the window's copy is counted.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    const auto *keyEvent = static_cast<QKeyEvent *>(event);
    const int key = keyEvent->key();
    if (key == 0 || key == Qt::Key_unknown || isModifier(key))
        return false;
    // X11 repeats a held key as release and press pairs with one time stamp, and Qt flags only
    // the pairs it sees whole. Events made inside the process carry no scan code: never a pair.
    const bool fromDevice = keyEvent->nativeScanCode() != 0;

    auto held = m_held.find(key);
    if (type == QEvent::KeyRelease) {
        if (held == m_held.end())
            return false;
        const bool fenced = held->press <= m_fence;
        // A repeat's release (when the platform says so) leaves the key down.
        if (keyEvent->isAutoRepeat())
            return fenced;
        if (fromDevice) {
            // Down until a press that is not this release's pair.
            held->released = true;
            held->releasedAt = keyEvent->timestamp();
        } else {
            m_held.erase(held);
        }
        return fenced;
    }

    if (held != m_held.end() && held->released) {
        if (fromDevice && keyEvent->timestamp() == held->releasedAt) {
            held->released = false;
        } else {
            m_held.erase(held);
            held = m_held.end();
        }
    }
    if (held == m_held.end()) {
        // A repeat whose first press came before we could see it (held into the window) is
        // fenced like any older hold.
        m_held.insert(key, Hold{keyEvent->isAutoRepeat() ? 0 : ++m_presses});
        return keyEvent->isAutoRepeat();
    }
    if (held->press <= m_fence)
        return true;
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
