import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// A warning triangle whose message opens in a popover after the pointer rests on it for a
// moment, or on a click; leaving closes it at once. The popover is the view's shared one (a
// `sharedWarningPopover` of an item above), opened for this icon.
Item {
    id: icon

    property string message: ""
    property color tint: Theme.amber
    property bool isHovering: false
    // Kept by the shared popover: true while it is open for this icon.
    property bool showPopover: false
    // The hover delay; every entry starts its own wait, so a wait pending from an earlier entry
    // still opens the popover when the pointer is inside again by then.
    property int hoverDelay: 150

    implicitWidth: glyph.implicitWidth + 4
    implicitHeight: glyph.implicitHeight + 4

    activeFocusOnTab: true
    Keys.onSpacePressed: toggle()
    Keys.onReturnPressed: toggle()
    Keys.onEnterPressed: toggle()

    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.name: "Warning"
    Accessible.description: message
    Accessible.onPressAction: icon.toggle()

    function sharedPopover() {
        for (let item = icon.parent; item; item = item.parent)
            if (item.sharedWarningPopover)
                return item.sharedWarningPopover
        return null
    }

    function toggle() {
        const popover = sharedPopover()
        if (popover)
            popover.toggleFor(icon)
    }

    function hoverChanged(inside) {
        isHovering = inside
        if (!inside) {
            const popover = sharedPopover()
            if (popover)
                popover.closeFor(icon)
            return
        }
        const wait = waitComponent.createObject(icon)
        wait.start()
    }

    Component {
        id: waitComponent
        Timer {
            interval: icon.hoverDelay
            repeat: false
            onTriggered: {
                const popover = icon.sharedPopover()
                if (icon.isHovering && popover && !icon.showPopover)
                    popover.openFor(icon)
                destroy()
            }
        }
    }

    Text {
        id: glyph
        anchors.centerIn: parent
        text: Icons.warning
        textFormat: Text.PlainText
        font.family: Theme.iconFamily
        font.pixelSize: 13
        color: icon.tint
    }

    HoverHandler {
        id: hover
        onHoveredChanged: icon.hoverChanged(hovered)
    }
    // The press is the icon's alone: a row or chip under it neither selects nor drags.
    TapHandler {
        gesturePolicy: TapHandler.WithinBounds
        onTapped: icon.toggle()
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 4
        visible: icon.activeFocus
        color: "transparent"
        border.width: 1
        border.color: Theme.cyan
    }
}
