import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// The message of a warning triangle, one popover for a whole view: opened for the icon at hand,
// above it and kept inside the window. It follows the icon while open and closes if the icon goes.
Popup {
    id: popover

    // The icon it is open for; guarded, so a row or chip that goes away leaves null here.
    property WarningIcon icon: null

    objectName: "warningPopover"
    width: 320
    x: icon ? (icon.width - width) / 2 : 0
    y: -height - 6
    // Kept inside the window, whatever the icon's place.
    margins: 8
    padding: 12
    // A press on the icon itself toggles, so only presses elsewhere close.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    function toggleFor(target) {
        if (opened && icon === target)
            close()
        else
            openFor(target)
    }

    function openFor(target) {
        if (icon && icon !== target)
            icon.showPopover = false
        if (opened)
            close()
        icon = target
        parent = target
        open()
        target.showPopover = true
    }

    function closeFor(target) {
        if (icon === target)
            close()
    }

    onClosed: if (icon) icon.showPopover = false
    onIconChanged: if (!icon && opened) close()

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
            color: popover.icon ? popover.icon.tint : Theme.amber
        }
        Text {
            objectName: "warningMessage"
            width: popover.availableWidth - 22
            text: popover.icon ? popover.icon.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Theme.textPrimary
        }
    }
}
