import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// One key type to choose: title, a one-line blurb and, for the recommended type, a badge.
RadioButton {
    id: tile

    // {rawValue, title, blurb, badge, tint, accessibleName}
    property var info
    property bool isSelected: false
    readonly property color typeTint: Theme.tint(info.tint)

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.alignment: Qt.AlignTop
    implicitHeight: Math.max(74, column.implicitHeight + 24)
    focusPolicy: Qt.StrongFocus
    padding: 12
    // Screen readers read the button's own checked state, not an accessible property.
    checked: isSelected
    indicator: null

    // The arrow keys move the choice to the tile before or after, as in a radio group.
    signal step(int delta)

    Accessible.role: Accessible.RadioButton
    Accessible.name: info.accessibleName
    Accessible.checkable: true
    Accessible.checked: isSelected
    // Both actions a radio button offers choose the type, as a click does: Qt's own Toggle
    // would move only the button's checked state, not the sheet's type.
    Accessible.onPressAction: tile.clicked()
    Accessible.onToggleAction: tile.clicked()

    Keys.onLeftPressed: step(-1)
    Keys.onUpPressed: step(-1)
    Keys.onRightPressed: step(1)
    Keys.onDownPressed: step(1)

    background: Item {
        Rectangle {
            visible: tile.isSelected
            anchors.fill: parent
            anchors.margins: -4
            radius: 14
            color: Theme.alpha(tile.typeTint, 0.12)
        }
        Rectangle {
            anchors.fill: parent
            radius: 11
            color: tile.isSelected ? Theme.alpha(tile.typeTint, 0.1) : Theme.field
            border.width: tile.isSelected ? 1.5 : 1
            border.color: tile.isSelected ? Theme.alpha(tile.typeTint, 0.75)
                                          : (tile.visualFocus ? Theme.textSecondary : Theme.border)
        }
        // The keyboard's focus mark, selected or not.
        Rectangle {
            objectName: "typeTileFocusMark"
            anchors.fill: parent
            anchors.margins: -2
            radius: 13
            visible: tile.visualFocus
            color: "transparent"
            border.width: 1
            border.color: Theme.textPrimary
        }
    }

    contentItem: ColumnLayout {
        id: column
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: tile.info.title
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                font.family: Theme.monoFamily
                color: tile.isSelected ? tile.typeTint : Theme.textPrimary
            }
            Item { Layout.fillWidth: true }
            Text {
                visible: tile.info.badge !== ""
                text: tile.info.badge
                textFormat: Text.PlainText
                leftPadding: 5
                rightPadding: 5
                topPadding: 2
                bottomPadding: 2
                font.pixelSize: 9
                font.bold: true
                font.family: Theme.monoFamily
                font.letterSpacing: 0.8
                color: Theme.green
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.alpha(Theme.green, 0.5)
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.info.blurb
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.textSecondary
        }
        Item { Layout.fillHeight: true }
    }
}
