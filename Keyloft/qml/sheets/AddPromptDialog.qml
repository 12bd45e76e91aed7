import QtQuick
import QtQuick.Controls
import Keyloft

// Asks before a paste or drop that would give every host one key, or that reads as SSH config
// lines: nothing is added until its button is pressed.
Dialog {
    id: dialog

    // The model's prompt: title, message, confirmLabel.
    property var prompt: null

    signal confirmed()

    title: prompt ? String(prompt.title) : ""
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 440
    padding: 20
    topPadding: 8

    background: Rectangle {
        color: Theme.panel
        radius: 12
        border.width: 1
        border.color: Theme.border
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    header: Text {
        objectName: "addPromptTitle"
        text: dialog.title
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font.pixelSize: 15
        font.bold: true
        color: Theme.textPrimary
        padding: 20
        bottomPadding: 0
    }

    contentItem: Text {
        objectName: "addPromptMessage"
        text: dialog.prompt ? String(dialog.prompt.message) : ""
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.textSecondary
    }

    // Return presses the focused button; nothing is added by itself.
    footer: SheetScope {
        canConfirm: false
        implicitHeight: buttons.implicitHeight + 20
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 10
            NeonButton {
                id: cancelButton
                objectName: "addPromptCancel"
                text: "Cancel"
                tint: Theme.textSecondary
                onClicked: dialog.reject()
            }
            NeonButton {
                objectName: "addPromptConfirm"
                text: dialog.prompt ? String(dialog.prompt.confirmLabel) : ""
                // Outlined: Return presses the focused Cancel, not this.
                tint: Theme.amber
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
            }
        }
    }

    // Cancel takes the focus, drawn as the keyboard's: a screen reader names the question as it
    // opens, Return answers it safely and Escape closes it.
    Component.onCompleted: {
        open()
        cancelButton.forceActiveFocus()
    }
    // The focus came with the opening popup, which draws no ring; the user should see it.
    onOpened: {
        if (!cancelButton.activeFocus)
            cancelButton.forceActiveFocus()
        cancelButton.focusReason = Qt.TabFocusReason
    }
}
