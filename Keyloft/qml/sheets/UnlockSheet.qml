import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Asks for a key's passphrase to add it to the agent or write its .pub. The field is read by
// the form only; the passphrase goes to ssh and nowhere else.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: form.title

    // The unlock request this sheet was opened for.
    property var request

    width: 400

    UnlockForm {
        id: form
        model: appModel
        onUnlocked: sheet.accept()
    }

    onClosed: passphraseField.clearSecret()

    contentItem: SheetScope {
        implicitWidth: 400
        canConfirm: form.canContinue
        onConfirm: form.submit()

        heading: Text {
            objectName: "unlockTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: form.title
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pointSize: PlatformStyle.title3
            font.bold: true
            color: PlatformStyle.label
        }
        body: ColumnLayout {
            id: column
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: "Enter the key's passphrase. It goes straight to ssh and isn't stored by this app."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.callout
                color: PlatformStyle.secondaryLabel
            }
            SecureField {
                id: passphraseField
                objectName: "unlockPassphrase"
                Layout.fillWidth: true
                title: "Passphrase"
            }
            TextEdit {
                objectName: "unlockError"
                Layout.fillWidth: true
                visible: form.error !== ""
                text: form.error
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.red
            }
        }
        buttons: RowLayout {
            ProgressSpinner {
                objectName: "unlockProgress"
                visible: form.isWorking
                running: form.isWorking
                implicitWidth: 20
                implicitHeight: 20
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "unlockCancel"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "unlockButton"
                text: "Continue"
                isDefault: true
                enabled: form.canContinue
                onClicked: form.submit()
            }
        }
    }

    Component.onCompleted: {
        form.load()
        form.attachSecretField(passphraseField)
        passphraseField.forceActiveFocus()
    }
}
