import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Confirms taking over one of the user's own rules: the patterns and key, the exact lines
// that leave the user's file, and the managed addresses that change key.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: form.title

    // The import preview this sheet was opened for.
    property var rule

    width: 520

    ImportPreviewForm {
        id: form
        model: appModel
    }

    contentItem: SheetScope {
        implicitWidth: 520
        onConfirm: form.confirm()

        heading: Text {
            id: titleText
            objectName: "importTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.focusable: true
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
                objectName: "importSummary"
                Layout.fillWidth: true
                text: form.summary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.body
                color: PlatformStyle.label
            }
            RemovedLinesBox {
                textObjectName: "importLines"
                rows: form.lineRows
            }
            Text {
                objectName: "importMovingNote"
                Layout.fillWidth: true
                visible: form.movingNote !== ""
                text: form.movingNote
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.orange
            }
            Text {
                Layout.fillWidth: true
                text: "A backup of the file is saved first."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.secondaryLabel
            }
        }
        buttons: RowLayout {
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "importCancel"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "importButton"
                text: "Import"
                isDefault: true
                onClicked: form.confirm()
            }
        }
    }

    // The title takes the focus: a screen reader names the sheet as it opens, and a blank typed
    // on presses no button. Return still imports, through the sheet's scope.
    Component.onCompleted: {
        form.load()
        titleText.forceActiveFocus()
    }
}
