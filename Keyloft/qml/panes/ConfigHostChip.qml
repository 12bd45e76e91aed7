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
    // Recomputed when the keys or the user's rules change.
    property int revision: 0
    readonly property var info: { revision; return KeyTexts.chip(use) }

    objectName: "configHost-" + use.pattern
    implicitWidth: fixedWidth + patternText.implicitWidth + 22
    implicitHeight: content.implicitHeight + 10
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: info.accessibleName
    Accessible.description: info.help
    Accessible.onPressAction: chipMenu.popup(chip, 0, chip.height)

    Connections {
        target: appModel
        function onKeysChanged() { chip.revision++ }
        function onExternalRulesChanged() { chip.revision++ }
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
    ToolTip.visible: hover.hovered
    ToolTip.text: info.help
    ToolTip.delay: 600

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => chipMenu.popup()
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu || event.key === Qt.Key_Space || event.key === Qt.Key_Return) {
            chipMenu.popup(chip, 0, chip.height)
            event.accepted = true
        }
    }

    component ChipMenuItem: MenuItem {
        height: visible ? implicitHeight : 0
        Accessible.name: text
        Accessible.onPressAction: triggered()
    }

    Menu {
        id: chipMenu
        objectName: "configHostMenu"
        property bool canManage: false
        onAboutToShow: canManage = KeyTexts.chip(chip.use).canManage
        ChipMenuItem {
            objectName: "configHostManage"
            text: "Manage in Keyloft…"
            visible: chipMenu.canManage
            onTriggered: KeyTexts.manageChip(chip.use)
        }
        ChipMenuItem {
            objectName: "configHostOpen"
            text: chip.info.openItem
            onTriggered: KeyTexts.openChip(chip.use)
        }
        ChipMenuItem {
            objectName: "configHostCopy"
            text: "Copy"
            onTriggered: KeyTexts.copyChip(chip.use)
        }
    }
}
