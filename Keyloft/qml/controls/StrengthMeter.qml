import QtQuick
import QtQuick.Layouts
import Keyloft

// Four bars and a word for a passphrase's score; it never sees the passphrase.
RowLayout {
    id: meter

    property int score: 0
    property string label: ""
    property color tint: Theme.red

    Layout.fillWidth: true
    Layout.leftMargin: 104
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: "Passphrase strength: " + label

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: 4
            Rectangle {
                required property int index
                readonly property bool lit: index < meter.score
                Layout.fillWidth: true
                implicitHeight: 4
                radius: 2
                color: lit ? meter.tint : Qt.rgba(1, 1, 1, 0.08)
                Rectangle {
                    visible: parent.lit
                    anchors.fill: parent
                    anchors.margins: -2
                    radius: 4
                    z: -1
                    color: Theme.alpha(meter.tint, 0.3)
                }
            }
        }
    }
    Text {
        objectName: "strengthLabel"
        Layout.preferredWidth: 92
        horizontalAlignment: Text.AlignRight
        text: meter.label
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.family: Theme.monoFamily
        color: meter.tint
    }
}
