#pragma once

#include <QHash>
#include <QObject>

class QQuickItem;
class QWindow;

// Keeps a key held down, or typed on, from acting in a dialog that opened under it. It watches
// every key event the application's windows receive and knows which keys are down and since
// when; the platform's auto-repeat flag is not trusted (X11 leaves it off on many repeats): a
// press of a key that is still down, or one that shares its time stamp with the release just
// before it (X11's repeat pair), is a repeat whatever the flag says.
//
// - Return and keypad Enter act once per hold: their repeats reach no item.
// - A dialog that opens calls fence(): every key down at that moment never reaches an item again
//   until it is released, so its repeats and its release act in nothing that opened meanwhile.
// A dialog therefore takes Return, Enter or Space only for a press that began while it was open.
// QML sees it as `keyGuard`.
class KeyGuard : public QObject {
    Q_OBJECT

public:
    // Watches every window of the application once it has the keyboard (the file chooser's too).
    explicit KeyGuard(QObject *parent = nullptr);

    // Watches a window from now on, before it first has the keyboard.
    void watch(QWindow *window);

    // Called as a dialog opens: the keys down now act in nothing until released.
    Q_INVOKABLE void fence();
    // Hands a key press to an item as if it had been typed there (the host test's answer passes
    // typing on to its field). Its release, when it comes, goes wherever the focus then is.
    Q_INVOKABLE void sendPress(QQuickItem *item, int key, int modifiers, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A key that is down: the number of the press that began the hold, and whether a release
    // came that may yet prove a repeat's (X11 sends a held key as release and press pairs).
    struct Hold {
        quint64 press = 0;
        bool released = false;
        quint64 releasedAt = 0;
    };
    QHash<int, Hold> m_held;
    quint64 m_presses = 0;
    // Holds begun at or before this press number act in nothing until released.
    quint64 m_fence = 0;
};
