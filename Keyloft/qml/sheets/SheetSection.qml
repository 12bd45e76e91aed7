import QtQuick
import QtQuick.Layouts
import Keyloft

// A titled group of the new-key sheet: a glowing bar in the tint, the title, then the content.
ColumnLayout {
    id: section

    property string title
    property color tint: Theme.cyan
    default property alias content: body.data

    spacing: 10

    RowLayout {
        spacing: 8
        Item {
            implicitWidth: 3
            implicitHeight: 12
            Rectangle {
                anchors.fill: parent
                anchors.margins: -2
                radius: 3
                color: Theme.alpha(section.tint, 0.3)
            }
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: section.tint
            }
        }
        Text {
            text: section.title
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.bold: true
            font.letterSpacing: 1.8
            color: Theme.textSecondary
        }
    }
    ColumnLayout {
        id: body
        Layout.fillWidth: true
        spacing: 8
    }
}
