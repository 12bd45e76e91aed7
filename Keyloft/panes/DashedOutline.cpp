/*
 * Draws a dashed rounded-rectangle border for a QML item. A changed property or size asks for a
 * repaint, and updatePaintNode then turns the size, radius and dash lengths into one flat list of
 * end points, two per dash. That list feeds either output: line vertices in a scene-graph geometry
 * node or, with the software renderer, strokes painted into an image. The list is rebuilt on each
 * paint, while the geometry node is kept between paints and only refilled.
 */
#include "DashedOutline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>

DashedOutline::DashedOutline(QQuickItem *parent) : QQuickItem(parent) {
    // Without this flag the scene graph would not call updatePaintNode for the item.
    setFlag(ItemHasContents);
}

void DashedOutline::setRadius(qreal radius) {
    if (qFuzzyCompare(m_radius, radius))
        return;
    // The radius is stored as given and limited only in dashSegments, so it takes full effect
    // again once the item grows.
    m_radius = radius;
    update();
    Q_EMIT appearanceChanged();
}

void DashedOutline::setColor(const QColor &color) {
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT appearanceChanged();
}

void DashedOutline::setDash(const QList<qreal> &dash) {
    if (m_dash == dash)
        return;
    m_dash = dash;
    update();
    Q_EMIT appearanceChanged();
}

void DashedOutline::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The end points are in the item's own coordinates, so a move alone needs no repaint.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QList<QPointF> DashedOutline::dashSegments(const QSizeF &size, qreal radius, const QList<qreal> &dash) {
    // The outline runs through the middle of a one-pixel line inside the edge.
    const qreal left = 0.5, top = 0.5, right = size.width() - 0.5, bottom = size.height() - 0.5;
    if (right <= left || bottom <= top)
        return {};
    // Corners may not overlap: at 100 by 40 the lines span 99 by 39, so a radius of 30 becomes
    // 19.5. A negative radius becomes 0.
    const qreal r = std::clamp(radius, 0.0, std::min(right - left, bottom - top) / 2);

    // The perimeter as a closed polyline, clockwise from the end of the top-left corner.
    QList<QPointF> path;
    const auto corner = [&](QPointF centre, qreal fromAngle) {
        // A corner of radius 9 takes 5 steps and so 6 points. Radius 0 leaves one point per
        // corner, and max(steps, 1) below keeps that case from dividing by zero.
        const int steps = r > 0 ? std::max(2, int(std::ceil(r / 2))) : 0;
        for (int i = 0; i <= steps; ++i) {
            const qreal angle = fromAngle + std::numbers::pi / 2 * i / std::max(steps, 1);
            path.append(centre + QPointF(r * std::cos(angle), r * std::sin(angle)));
        }
    };
    // Angles grow clockwise because y points down. The first point is (right - r, top), which is
    // where the dash pattern begins.
    corner({right - r, top + r}, -std::numbers::pi / 2);
    corner({right - r, bottom - r}, 0);
    corner({left + r, bottom - r}, std::numbers::pi / 2);
    corner({left + r, top + r}, std::numbers::pi);
    path.append(path.first());

    QList<qreal> pattern;
    // Lengths of zero or less go before the parity check, so {5, 0, 4} acts as {5, 4}. Zeros alone
    // would stall the walk below; dropped, they give a solid outline.
    for (qreal length : dash)
        if (length > 0)
            pattern.append(length);
    if (pattern.size() % 2 == 1)
        pattern.append(pattern); // an odd list repeats, as a canvas's does
    QList<QPointF> segments;
    if (pattern.isEmpty()) {
        for (qsizetype i = 1; i < path.size(); ++i)
            segments << path[i - 1] << path[i];
        return segments;
    }

    // Walk the polyline, switching between dash and gap at the pattern's lengths.
    qsizetype part = 0;
    // leftInPart carries over from one stretch to the next, so dashes bend round corners: with {5,
    // 4}, a stretch of 12 draws 5, skips 4, draws 3 and leaves 2 of that dash for the next.
    qreal leftInPart = pattern[0];
    bool drawing = true;
    for (qsizetype i = 1; i < path.size(); ++i) {
        QPointF from = path[i - 1];
        const QPointF to = path[i];
        qreal remaining = std::hypot(to.x() - from.x(), to.y() - from.y());
        while (remaining > 0) {
            const qreal step = std::min(remaining, leftInPart);
            const QPointF end = from + (to - from) * (step / remaining);
            if (drawing && step > 0)
                segments << from << end;
            from = end;
            remaining -= step;
            leftInPart -= step;
            // The tolerance absorbs rounding from the repeated subtractions, which could otherwise
            // leave a sliver of a dash or gap.
            if (leftInPart <= 1e-9) {
                part = (part + 1) % pattern.size();
                leftInPart = pattern[part];
                drawing = part % 2 == 0;
            }
        }
    }
    return segments;
}

QSGNode *DashedOutline::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) {
    const QList<QPointF> segments = dashSegments(size(), m_radius, m_dash);
    if (segments.isEmpty() || m_color.alpha() == 0) {
        // A node that is not returned must be deleted here, or it would leak.
        delete oldNode;
        return nullptr;
    }
    // The software renderer draws no geometry of ours: there the dashes are painted into an image.
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        delete oldNode;
        return paintedNode(segments);
    }
    // The cast holds because only the software branch above returns another type of node.
    auto *node = static_cast<QSGGeometryNode *>(oldNode);
    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 0);
        geometry->setDrawingMode(QSGGeometry::DrawLines);
        geometry->setLineWidth(1);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGFlatColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(int(segments.size()));
    QSGGeometry::Point2D *points = geometry->vertexDataAsPoint2D();
    for (qsizetype i = 0; i < segments.size(); ++i)
        points[i].set(float(segments[i].x()), float(segments[i].y()));
    node->markDirty(QSGNode::DirtyGeometry);
    auto *material = static_cast<QSGFlatColorMaterial *>(node->material());
    if (material->color() != m_color) {
        material->setColor(m_color);
        node->markDirty(QSGNode::DirtyMaterial);
    }
    return node;
}

QSGNode *DashedOutline::paintedNode(const QList<QPointF> &segments) {
    const qreal ratio = window()->effectiveDevicePixelRatio();
    // The image is sized in device pixels, 150 by 60 for an item of 100 by 40 at ratio 1.5.
    // Setting the ratio on it lets the painter keep using item coordinates.
    QImage image((size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(m_color, 1));
    for (qsizetype i = 0; i + 1 < segments.size(); i += 2)
        painter.drawLine(segments[i], segments[i + 1]);
    painter.end();
    QSGImageNode *node = window()->createImageNode();
    // The texture is made anew on each paint, so the node owns it and frees it when
    // updatePaintNode deletes the node.
    node->setOwnsTexture(true);
    node->setTexture(window()->createTextureFromImage(image));
    node->setRect(boundingRect());
    return node;
}
