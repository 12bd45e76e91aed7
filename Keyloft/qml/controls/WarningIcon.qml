import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// A warning triangle whose message opens in a popover after the pointer rests on it for a
// moment, or on a click; leaving closes it at once.
Item {
    id: icon

    property string message: ""
    property color tint: Theme.amber
    property bool isHovering: false
    readonly property bool showPopover: popover.opened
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

    function toggle() {
        if (popover.opened)
            popover.close()
        else
            popover.open()
    }

    function hoverChanged(inside) {
        isHovering = inside
        if (!inside) {
            popover.close()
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
                if (icon.isHovering)
                    popover.open()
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

    Popup {
        id: popover
        objectName: "warningPopover"
        width: 320
        x: (icon.width - width) / 2
        y: -height - 6
        // Kept inside the window, whatever the icon's place.
        margins: 8
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            color: Theme.card
            radius: 8
            border.width: 1
            border.color: Theme.border
        }
        contentItem: Row {
            spacing: 8
            Text {
                text: Icons.warning
                textFormat: Text.PlainText
                font.family: Theme.iconFamily
                font.pixelSize: 14
                color: icon.tint
            }
            Text {
                objectName: "warningMessage"
                width: popover.availableWidth - 22
                text: icon.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.textPrimary
            }
        }
    }
}
