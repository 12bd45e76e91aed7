import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// One address as a capsule on a key card, in the key's colour: drag it to another key (or onto
// the address pane to unassign it), take it off with its small button, or open its menu.
Rectangle {
    id: chip

    property string addressID: ""
    property string pattern: ""
    property color tint: Theme.cyan
    // The texts come with the card's row of the keys model, which tells when they change.
    property string label: ""
    property string warning: ""
    property string tooltip: ""

    objectName: "chip-" + pattern
    implicitWidth: fixedWidth + labelText.implicitWidth + 24
    implicitHeight: content.implicitHeight + 12
    radius: height / 2
    color: Theme.alpha(tint, 0.1)
    border.width: 1
    border.color: Theme.alpha(tint, 0.5)

    Accessible.role: Accessible.Button
    Accessible.name: label

    // What sits beside the label; the label takes the rest and elides.
    readonly property real fixedWidth: 6 + unassign.width + 14
                                       + (chip.warning !== "" ? warningIcon.width + 7 : 0)
    // The label's font, for a flow that places chips before they are made.
    readonly property font labelFont: labelText.font

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 7

        // The dot glows in its tint: two soft rings around it, outside the row's layout.
        Item {
            objectName: "chipDot"
            width: 6
            height: 6
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.centerIn: parent
                width: 12
                height: 12
                radius: 6
                color: Theme.alpha(chip.tint, 0.16)
            }
            Rectangle {
                anchors.centerIn: parent
                width: 9
                height: 9
                radius: 4.5
                color: Theme.alpha(chip.tint, 0.3)
            }
            Rectangle {
                anchors.fill: parent
                radius: 3
                color: chip.tint
            }
        }
        Text {
            id: labelText
            objectName: "chipLabel"
            width: Math.max(0, Math.min(implicitWidth, chip.width - 24 - chip.fixedWidth))
            text: chip.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.monoFamily
            font.pixelSize: 13
            color: chip.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        WarningIcon {
            id: warningIcon
            objectName: "chipWarning-" + chip.pattern
            visible: chip.warning !== ""
            message: chip.warning
            tint: Theme.amber
            anchors.verticalCenter: parent.verticalCenter
        }
        AbstractButton {
            id: unassign
            objectName: "chipUnassign-" + chip.pattern
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.StrongFocus
            Accessible.name: AddressTexts.chipUnassignName(chip.pattern)
            Accessible.onPressAction: clicked()
            ToolTip.visible: hovered
            ToolTip.text: "Unassign"
            ToolTip.delay: 600
            background: Rectangle {
                radius: width / 2
                color: "transparent"
                border.width: 1.5
                border.color: chip.tint
                visible: unassign.visualFocus
            }
            contentItem: Text {
                text: Icons.close
                textFormat: Text.PlainText
                font.family: Theme.iconFamily
                font.pixelSize: 11
                font.bold: true
                color: Theme.alpha(chip.tint, 0.8)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: AddressTexts.assign([chip.addressID], null)
        }
    }

    ToolTip.visible: chipHover.hovered && !unassign.hovered && !warningIcon.showPopover
    ToolTip.text: tooltip
    ToolTip.delay: 600
    HoverHandler { id: chipHover }

    // The drag runs in C++ (Qt Quick's own drag carries no data to a drop area).
    DragHandler {
        id: dragHandler
        target: null
        onActiveChanged: if (active) AddressTexts.startChipDrag(chip, chip.addressID)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            // The column's one address menu (a `sharedAddressMenu` of an item above).
            for (let item = chip.parent; item; item = item.parent)
                if (item.sharedAddressMenu) {
                    item.sharedAddressMenu.popupFor([chip.addressID])
                    return
                }
        }
    }
}
