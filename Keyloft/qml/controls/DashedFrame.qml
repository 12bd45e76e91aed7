import QtQuick
import Keyloft

// A rounded rectangle with a dashed outline inside its edge (Rectangle draws no dashes).
Item {
    id: frame

    property real radius: 9
    property color strokeColor: Theme.border
    property color fillColor: "transparent"
    property var dash: [5, 4]

    Rectangle {
        anchors.fill: parent
        radius: frame.radius
        color: frame.fillColor
        visible: frame.fillColor.a > 0
    }

    DashedOutline {
        anchors.fill: parent
        radius: frame.radius
        color: frame.strokeColor
        dash: frame.dash
    }
}
