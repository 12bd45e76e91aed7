import QtQuick
import Keyloft

// The section header of both panes: a glowing bar, the title and a count badge.
Row {
    id: section

    property string title: ""
    property int count: 0
    // Before the first load the count is unknown, not zero: no badge.
    property bool countKnown: appModel.hasLoaded
    property color tint: Theme.cyan

    spacing: 10

    Item {
        width: 4
        height: 16
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: 4
            color: Theme.alpha(section.tint, 0.25)
        }
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: section.tint
        }
    }
    Text {
        text: section.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.bold: true
        font.letterSpacing: 2.2
        color: Theme.textPrimary
        anchors.verticalCenter: parent.verticalCenter
    }
    Rectangle {
        visible: section.countKnown
        width: Math.max(24, badge.implicitWidth + 10)
        height: 24
        radius: height / 2
        color: Theme.alpha(section.tint, 0.12)
        border.width: 1
        border.color: Theme.alpha(section.tint, 0.45)
        anchors.verticalCenter: parent.verticalCenter
        Text {
            id: badge
            anchors.centerIn: parent
            text: String(section.count)
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.family: Theme.monoFamily
            font.weight: Font.DemiBold
            color: section.tint
        }
    }
}
