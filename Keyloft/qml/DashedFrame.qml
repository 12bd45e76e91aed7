import QtQuick

// A rounded rectangle drawn with a dashed outline inside its edge (Rectangle has no dashes).
Canvas {
    id: frame

    property real radius: 9
    property color strokeColor: Theme.border
    property color fillColor: "transparent"
    property var dash: [5, 4]
    property real lineWidth: 1

    onStrokeColorChanged: requestPaint()
    onFillColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onRadiusChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const inset = lineWidth / 2
        const w = width - lineWidth
        const h = height - lineWidth
        if (w <= 0 || h <= 0)
            return
        const r = Math.max(0, Math.min(radius, w / 2, h / 2))
        ctx.beginPath()
        ctx.roundedRect(inset, inset, w, h, r, r)
        ctx.fillStyle = fillColor
        ctx.fill()
        ctx.setLineDash(dash)
        ctx.lineWidth = lineWidth
        ctx.strokeStyle = strokeColor
        ctx.stroke()
    }
}
