import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// One full-width banner: a glyph, a selectable message and up to two actions in one tint.
Rectangle {
    id: row

    property string glyph: ""
    property color tint: Theme.amber
    property string text: ""
    property var actions: []

    signal triggered(string action)

    implicitHeight: layout.implicitHeight + 18
    color: Theme.alpha(tint, 0.08)

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Text {
            text: row.glyph
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 16
            color: row.tint
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
        }
        // Read-only and selectable: the message carries ssh's words and paths.
        TextEdit {
            objectName: row.objectName === "" ? "" : row.objectName + "Text"
            text: row.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.textPrimary
            selectionColor: Theme.alpha(Theme.cyan, 0.35)
            font.pixelSize: 13
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: row.text
        }
        Repeater {
            model: row.actions
            NeonButton {
                required property string modelData
                objectName: row.objectName === "" ? "" : row.objectName + "-" + modelData
                text: modelData
                tint: row.tint
                compact: true
                Layout.alignment: Qt.AlignVCenter
                onClicked: row.triggered(modelData)
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.alpha(row.tint, 0.25)
    }
}
