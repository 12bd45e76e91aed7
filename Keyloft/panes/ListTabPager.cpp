#include "ListTabPager.h"

#include <QKeyEvent>
#include <QQuickWindow>

void ListTabPager::setList(QQuickItem *list) {
    if (m_list == list)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_list)
        disconnect(m_list, nullptr, this, nullptr);
    m_list = list;
    m_window = list ? list->window() : nullptr;
    if (m_list && !m_window)
        connect(m_list, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
            if (m_window)
                m_window->removeEventFilter(this);
            m_window = window;
            if (m_window)
                m_window->installEventFilter(this);
        });
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT listChanged();
}

QQuickItem *ListTabPager::cardOf(QQuickItem *item) const {
    const auto content = m_list ? m_list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content || !item)
        return nullptr;
    // Asked of our own items only: the focus may sit in the web page's view, whose type a
    // sanitizer cannot check (that library has no type information), so it is never called.
    const auto children = content->childItems();
    for (QQuickItem *child : children)
        if (child == item || child->isAncestorOf(item))
            return child;
    return nullptr;
}

bool ListTabPager::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress || watched != m_window || !m_target)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool backward = key->key() == Qt::Key_Backtab ||
                          (key->key() == Qt::Key_Tab && key->modifiers().testFlag(Qt::ShiftModifier));
    if ((key->key() != Qt::Key_Tab && !backward) ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    QQuickItem *focus = m_window->activeFocusItem();
    QQuickItem *card = cardOf(focus);
    if (!card || !card->property("index").isValid())
        return false;
    // Within the card the usual chain does it. Across cards the target builds the card first:
    // one in the chain may still be being built off screen, and would drop the focus.
    QQuickItem *next = focus->nextItemInFocusChain(!backward);
    const int index = card->property("index").toInt();
    if (cardOf(next) == card && !(backward && focus == card))
        return false;
    QVariant moved;
    QMetaObject::invokeMethod(m_target, "tabOut", Q_RETURN_ARG(QVariant, moved), Q_ARG(QVariant, index),
                              Q_ARG(QVariant, !backward));
    return moved.toBool();
}
