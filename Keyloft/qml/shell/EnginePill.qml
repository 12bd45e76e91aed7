import QtQuick
import Keyloft

// The logo, the word mark and a capsule naming the engine's state. Takes no clicks: a press
// on it reaches the header beneath and drags the window.
Rectangle {
    id: pill

    property string label: ""
    property color stateColor: Theme.amber

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    radius: height / 2
    color: Theme.field
    border.width: 1
    border.color: Theme.border
    enabled: false

    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Logo {
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: "KEYLOFT"
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: 13
            font.bold: true
            font.letterSpacing: 1.5
            color: Theme.cyan
            anchors.verticalCenter: parent.verticalCenter
        }
        Item {
            width: 8
            height: 8
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.centerIn: parent
                width: 14
                height: 14
                radius: 7
                color: Theme.alpha(pill.stateColor, 0.25)
            }
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: pill.stateColor
            }
        }
        Text {
            objectName: "engineStateLabel"
            text: pill.label
            // Qt publishes no plain Text on the accessibility bus.
            Accessible.role: Accessible.StaticText
            Accessible.name: pill.label
            Accessible.description: "Engine state"
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 1
            color: pill.stateColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
