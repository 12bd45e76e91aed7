import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// A new file name for a key; the address rules that use it follow.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: form.title

    // The key this sheet was opened for.
    property var key

    width: 400

    RenameKeyForm {
        id: form
        model: appModel
        onRenamed: sheet.accept()
    }

    contentItem: SheetScope {
        implicitWidth: 400
        canConfirm: form.canRename
        onConfirm: form.rename()

        heading: Text {
            objectName: "renameTitle"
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

            PlainField {
                id: nameField
                objectName: "renameField"
                Layout.fillWidth: true
                title: "Name"
                placeholderText: "Name"
                focus: true
                text: form.name
                onTextEdited: form.name = text
            }
            Text {
                objectName: "renameMessage"
                Layout.fillWidth: true
                visible: form.message !== ""
                text: form.message
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.red
            }
            Text {
                objectName: "renameNote"
                Layout.fillWidth: true
                visible: form.note !== ""
                text: form.note
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.secondaryLabel
            }
        }
        buttons: RowLayout {
            ProgressSpinner {
                objectName: "renameProgress"
                visible: form.isWorking
                running: form.isWorking
                implicitWidth: 20
                implicitHeight: 20
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "renameCancel"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "renameButton"
                text: "Rename"
                isDefault: true
                enabled: form.canRename
                onClicked: form.rename()
            }
        }
    }

    Component.onCompleted: {
        form.load()
        nameField.forceActiveFocus()
        nameField.selectAll()
    }
}
