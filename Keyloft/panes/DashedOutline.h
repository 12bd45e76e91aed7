#pragma once

#include <QColor>
#include <QList>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// A dashed rounded-rectangle outline drawn inside the item's edge as scene-graph lines: no
// texture and no script per item, so a list of dashed chips costs little more than plain ones.
class DashedOutline : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    // Lengths of dash and gap, alternating, in pixels.
    Q_PROPERTY(QList<qreal> dash READ dash WRITE setDash NOTIFY appearanceChanged)

public:
    explicit DashedOutline(QQuickItem *parent = nullptr);

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QList<qreal> dash() const { return m_dash; }
    void setDash(const QList<qreal> &dash);

    // The end points of the dashes, in pairs, for a rounded rectangle of that size.
    static QList<QPointF> dashSegments(const QSizeF &size, qreal radius, const QList<qreal> &dash);

Q_SIGNALS:
    void appearanceChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QSGNode *paintedNode(const QList<QPointF> &segments);

    qreal m_radius = 9;
    QColor m_color = Qt::gray;
    QList<qreal> m_dash{5, 4};
};
