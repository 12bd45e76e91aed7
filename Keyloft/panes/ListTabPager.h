#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Tab and Shift+Tab across the cards of a list view whose cards are built as they scroll in:
// the focus chain holds only the cards built so far (some still being built off screen), so a
// Tab past a card's last control would leave the list. Watches the window's key presses and,
// when Tab would leave a card for anything but the next card, asks `target` (a function
// `tabOut(cardIndex, forward)` returning whether it moved the focus) to build and focus that card.
class ListTabPager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(QObject *target MEMBER m_target NOTIFY targetChanged)

public:
    explicit ListTabPager(QObject *parent = nullptr) : QObject(parent) {}

    QQuickItem *list() const { return m_list; }
    void setList(QQuickItem *list);

Q_SIGNALS:
    void listChanged();
    void targetChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The card (a direct child of the list's content item) that holds the item, or null.
    QQuickItem *cardOf(QQuickItem *item) const;

    QPointer<QQuickItem> m_list;
    QPointer<QObject> m_target;
    QPointer<QQuickWindow> m_window;
};
