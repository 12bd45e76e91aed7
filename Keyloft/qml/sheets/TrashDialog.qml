import QtQuick
import QtQuick.Controls
import Keyloft

// Asks before a key's files go to the Trash, saying how many addresses lose their key.
Dialog {
    id: dialog

    // The name screen readers give the dialog (the header below draws it).
    title: ShellText.trashTitleFor(dialog.keyName)

    // Copied from the key record once: the record itself reads back from the model, which
    // clears it when the key moves.
    property string keyID
    property string keyName
    property int addressCount

    signal confirmed()

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 420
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
        objectName: "trashTitle"
        text: ShellText.trashTitleFor(dialog.keyName)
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
        objectName: "trashMessage"
        text: ShellText.trashMessageFor(dialog.addressCount)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.textSecondary
    }

    // Return presses the focused button; it never moves anything by itself.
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
                objectName: "trashCancel"
                text: "Cancel"
                tint: Theme.textSecondary
                onClicked: dialog.reject()
            }
            NeonButton {
                objectName: "trashConfirm"
                text: "Move to Trash"
                // Outlined: Return presses the focused Cancel, not this.
                tint: Theme.red
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
            }
        }
    }

    // Cancel takes the focus, drawn as the keyboard's (Return never moves a key by itself), so a
    // screen reader names the dialog as it opens.
    Component.onCompleted: {
        cancelButton.forceActiveFocus()
        open()
    }
    // The focus came with the opening popup, which draws no ring; the user should see it.
    onOpened: if (cancelButton.activeFocus) cancelButton.focusReason = Qt.TabFocusReason
}
