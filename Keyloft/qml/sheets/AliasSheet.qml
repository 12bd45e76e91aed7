import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// An address with a key dropped on another key: move it there, or create an alias that uses
// the other key for the same host.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: form.headline

    property var prompt

    width: 480

    AliasForm {
        id: form
        model: appModel
    }

    contentItem: SheetScope {
        implicitWidth: 480
        // Return moves, also from the field.
        onConfirm: form.moveToTarget()

        heading: Text {
            objectName: "aliasHeadline"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: form.headline
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pointSize: PlatformStyle.headline
            font.bold: true
            color: PlatformStyle.label
        }
        body: ColumnLayout {
            id: column
            spacing: 12

            Text {
                objectName: "aliasExplanation"
                Layout.fillWidth: true
                text: form.explanation
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.body
                color: PlatformStyle.label
            }
            PlainField {
                id: nameField
                objectName: "aliasNameField"
                Layout.fillWidth: true
                title: "Alias"
                placeholderText: "Alias"
                mono: true
                focus: true
                text: form.aliasName
                onTextEdited: form.aliasName = text
            }
            TextEdit {
                objectName: "aliasExample"
                Layout.fillWidth: true
                text: form.example
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                font.pointSize: PlatformStyle.caption
                font.family: PlatformStyle.monoFamily
                color: PlatformStyle.secondaryLabel
            }
        }
        buttons: RowLayout {
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "aliasCancel"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "aliasCreate"
                text: "Create Alias"
                enabled: form.canCreateAlias
                onClicked: form.createAlias()
            }
            PlainButton {
                objectName: "aliasMove"
                text: form.moveTitle
                isDefault: true
                onClicked: form.moveToTarget()
            }
        }
    }

    Component.onCompleted: form.load()
}
