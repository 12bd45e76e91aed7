import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// One Host pattern of the user's own config that signs in with a key: a dashed, read-only
// capsule; its menu takes the block over, opens its file or copies the pattern.
FocusScope {
    id: chip

    property var use
    property color tint: Theme.cyan
    // What the chip shows ({text, accessibleName, warning, help, openItem, canManage}), given
    // with the use by the model's row, which tells when the keys or the rules change it.
    property var info: ({})

    objectName: "configHost-" + use.pattern
    implicitWidth: fixedWidth + patternText.implicitWidth + 22
    implicitHeight: content.implicitHeight + 10
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: info.accessibleName
    Accessible.description: info.help
    Accessible.onPressAction: openMenu(chip)

    // The column's one config-host menu (a `sharedConfigHostMenu` of an item above), opened for
    // this chip: at the pointer, or below the chip from the keyboard.
    function openMenu(anchor) {
        for (let item = chip.parent; item; item = item.parent)
            if (item.sharedConfigHostMenu) {
                item.sharedConfigHostMenu.openFor(chip.use, chip.info, anchor)
                return
            }
    }

    DashedFrame {
        anchors.fill: parent
        radius: height / 2
        fillColor: Theme.alpha(chip.tint, 0.04)
        strokeColor: Theme.alpha(chip.tint, 0.55)
        dash: [4, 3]
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: height / 2
        color: "transparent"
        border.color: Theme.textPrimary
        visible: chip.activeFocus
    }

    // What sits beside the pattern; the pattern takes the rest and elides.
    readonly property real fixedWidth: icon.implicitWidth + (via.visible ? via.implicitWidth + 6 : 0)
                                       + (warningIcon.visible ? warningIcon.implicitWidth + 6 : 0) + 6

    Row {
        id: content
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Text {
            id: icon
            text: "\ue873"
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 12
            color: Theme.alpha(chip.tint, 0.8)
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: patternText
            objectName: "configHostText"
            width: Math.max(0, Math.min(implicitWidth, chip.width - 22 - chip.fixedWidth))
            text: chip.info.text
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: 13
            color: Theme.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: via
            visible: !chip.use.setsKeyItself
            text: "via Host *"
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.Medium
            color: Theme.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        WarningIcon {
            id: warningIcon
            objectName: "configHostWarning-" + chip.use.pattern
            visible: chip.info.warning !== ""
            message: chip.info.warning
            tint: Theme.amber
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && !warningIcon.showPopover
    ToolTip.text: info.help
    ToolTip.delay: 600

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: chip.openMenu(null)
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu || event.key === Qt.Key_Space || event.key === Qt.Key_Return
                || event.key === Qt.Key_Enter) {
            chip.openMenu(chip)
            event.accepted = true
        }
    }
}
