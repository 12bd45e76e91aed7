import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Changes, sets or removes a key's passphrase. The fields are read by the form only.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: form.title

    // The key this sheet was opened for.
    property var key

    width: 420

    ChangePassphraseForm {
        id: form
        model: appModel
        onChanged: sheet.accept()
    }

    // The secret fields keep neither their text nor its undo history once the sheet is gone.
    onClosed: {
        currentField.clearSecret()
        newField.clearSecret()
        confirmField.clearSecret()
    }

    contentItem: SheetScope {
        implicitWidth: 420
        canConfirm: form.canChange
        onConfirm: form.change()

        heading: Text {
            objectName: "changeTitle"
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
                Layout.bottomMargin: -8
                visible: form.asksCurrent
                text: "Current passphrase"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.callout
                color: PlatformStyle.secondaryLabel
            }
            SecureField {
                id: currentField
                objectName: "changeCurrent"
                Layout.fillWidth: true
                visible: form.asksCurrent
                title: "Current passphrase"
            }
            Text {
                Layout.bottomMargin: -8
                text: "New passphrase (empty for none)"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.callout
                color: PlatformStyle.secondaryLabel
            }
            SecureField {
                id: newField
                objectName: "changeNew"
                Layout.fillWidth: true
                title: "New passphrase (empty for none)"
                accessibleName: "New passphrase"
            }
            Text {
                Layout.bottomMargin: -8
                text: "Confirm"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.callout
                color: PlatformStyle.secondaryLabel
            }
            SecureField {
                id: confirmField
                objectName: "changeConfirm"
                Layout.fillWidth: true
                title: "Confirm"
                accessibleName: "Confirm passphrase"
            }
            PlainCheck {
                objectName: "changeKeychain"
                visible: form.showsKeychainToggle
                enabled: form.hasNew
                text: "Update the passphrase saved in Keychain"
                checked: form.updateKeychain
                onToggled: form.updateKeychain = checked
            }
            Text {
                objectName: "changeKeychainNote"
                Layout.fillWidth: true
                visible: !form.showsKeychainToggle
                text: form.keychainNote
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.secondaryLabel
            }
            Text {
                objectName: "changeHint"
                Layout.fillWidth: true
                visible: form.passphraseHint !== ""
                text: form.passphraseHint
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.red
            }
            Text {
                objectName: "changeMismatch"
                Layout.fillWidth: true
                visible: form.mismatchNote !== ""
                text: form.mismatchNote
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.red
            }
            TextEdit {
                objectName: "changeError"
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
                objectName: "changeProgress"
                visible: form.isWorking
                running: form.isWorking
                implicitWidth: 20
                implicitHeight: 20
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "changeCancel"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "changeButton"
                text: "Change"
                isDefault: true
                enabled: form.canChange
                onClicked: form.change()
            }
        }
    }

    Component.onCompleted: {
        form.load()
        form.attachSecretFields(currentField, newField, confirmField)
        if (form.asksCurrent)
            currentField.forceActiveFocus()
        else
            newField.forceActiveFocus()
    }
}
