#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// Tells the views when the pointer really moves over a window. Qt Quick also sends hover to
// items when they move under a resting pointer (a menu opening, a list scrolling), which a
// HoverHandler can't tell from a move; this listens to the window's own mouse events instead and
// takes none of them, so every control under the pointer still hears its hover and presses.
class PointerWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit PointerWatch(QObject *parent = nullptr) : QObject(parent) {}

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);

signals:
    void windowChanged();
    // The pointer moved to a new place, in the window's coordinates.
    void moved(QPointF position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> m_window;
    QPointF m_last{-1, -1};
};
