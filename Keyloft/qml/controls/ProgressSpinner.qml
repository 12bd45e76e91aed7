import QtQuick
import Keyloft

// A small indeterminate progress mark of our own: eight bars round a circle whose brightness runs
// round while `running`. The style's busy indicator pads itself to a dot and draws near-black on
// the dark sheets.
Item {
    id: spinner

    property bool running: false
    property color color: PlatformStyle.label

    implicitWidth: 20
    implicitHeight: 20
    Accessible.role: Accessible.Animation
    Accessible.name: "Working"

    Item {
        id: wheel
        anchors.fill: parent

        Repeater {
            model: 8
            Rectangle {
                required property int index
                width: Math.max(2, Math.round(spinner.width * 0.14))
                height: Math.round(spinner.height * 0.3)
                radius: width / 2
                x: (spinner.width - width) / 2
                color: spinner.color
                opacity: 0.15 + 0.85 * index / 7
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spinner.height / 2
                    angle: index * 45
                }
            }
        }

        NumberAnimation on rotation {
            running: spinner.running && spinner.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
