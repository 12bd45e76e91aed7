#include "PointerWatch.h"

#include <QMouseEvent>

void PointerWatch::setWindow(QQuickWindow *window) {
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_last = QPointF(-1, -1);
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
}

bool PointerWatch::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::MouseMove) {
        const QPointF position = static_cast<QMouseEvent *>(event)->scenePosition();
        // A window may repeat the last place (on raising, on a grab ending): not a move.
        if (position != m_last) {
            m_last = position;
            emit moved(position);
        }
    }
    return false;
}
