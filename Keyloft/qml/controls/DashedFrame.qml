import QtQuick

// A rounded rectangle with a dashed outline inside its edge (Rectangle draws no dashes).
Item {
    id: frame

    property real radius: 9
    property color strokeColor: Theme.border
    property color fillColor: "transparent"
    property var dash: [5, 4]
    property real lineWidth: 1

    Rectangle {
        anchors.fill: parent
        radius: frame.radius
        color: frame.fillColor
    }

    Canvas {
        id: outline
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const inset = frame.lineWidth / 2
            const w = width - frame.lineWidth
            const h = height - frame.lineWidth
            if (w <= 0 || h <= 0)
                return
            const r = Math.max(0, Math.min(frame.radius, w / 2, h / 2))
            ctx.beginPath()
            ctx.roundedRect(inset, inset, w, h, r, r)
            ctx.setLineDash(frame.dash)
            ctx.lineWidth = frame.lineWidth
            ctx.strokeStyle = Qt.rgba(frame.strokeColor.r, frame.strokeColor.g, frame.strokeColor.b,
                                      frame.strokeColor.a)
            ctx.stroke()
        }
    }

    onStrokeColorChanged: outline.requestPaint()
    onRadiusChanged: outline.requestPaint()
    onDashChanged: outline.requestPaint()
}
