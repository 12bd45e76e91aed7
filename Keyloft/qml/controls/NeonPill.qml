import QtQuick
import Keyloft

// A capsule label with an optional glyph.
Rectangle {
    id: pill

    property string text: ""
    property string glyph: ""
    property color tint: Theme.textSecondary
    property bool mono: false

    readonly property bool neutral: Qt.colorEqual(tint, Theme.textSecondary)
    readonly property color foreground: neutral ? Theme.alpha(Theme.textPrimary, 0.85) : tint

    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Theme.alpha(tint, neutral ? 0.08 : 0.12)
    border.width: 1
    border.color: Theme.alpha(tint, 0.4)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            visible: pill.glyph !== ""
            text: pill.glyph
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 11
            color: pill.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: pill.objectName === "" ? "" : pill.objectName + "Text"
            text: pill.text
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.family: pill.mono ? Theme.monoFamily : Qt.application.font.family
            font.weight: pill.mono ? Font.DemiBold : Font.Medium
            color: pill.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
