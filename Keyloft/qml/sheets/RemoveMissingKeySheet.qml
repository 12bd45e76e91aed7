import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Takes the lines that name a missing key file out of the user's config, file by file, as the
// plan on screen shows them.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: form.title

    // The missing key's identity path.
    property string path

    width: 540

    RemoveMissingKeyForm {
        id: form
        model: appModel
        path: sheet.path
        onRemoved: sheet.accept()
    }

    contentItem: SheetScope {
        implicitWidth: 540
        canConfirm: form.canRemove
        onConfirm: form.remove()

        heading: Text {
            id: titleText
            objectName: "removeTitle"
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
                objectName: "removeDescription"
                Layout.fillWidth: true
                text: form.description
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.body
                color: PlatformStyle.label
            }
            PlainCheck {
                id: emptyBlocks
                Layout.fillWidth: true
                objectName: "removeEmptyBlocks"
                text: "Also delete Host blocks that would be left with nothing in them"
                checked: form.deleteEmptyBlocks
                onToggled: form.deleteEmptyBlocks = checked
            }
            ProgressSpinner {
                objectName: "removePlanLoading"
                visible: !form.hasPlan
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            Text {
                objectName: "removeNothing"
                Layout.fillWidth: true
                visible: form.planIsEmpty
                text: "Nothing to remove — the config no longer mentions this key."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.body
                color: PlatformStyle.secondaryLabel
            }
            Repeater {
                model: form.blocks
                delegate: ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "removeHeading" + index
                        Layout.fillWidth: true
                        text: modelData.heading
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pointSize: PlatformStyle.callout
                        color: PlatformStyle.label
                    }
                    RemovedLinesBox {
                        textObjectName: "removeLines" + index
                        rows: modelData.rows
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                text: "Everything else stays exactly as it is. A backup is saved first, and the change is undone automatically if ssh rejects the result."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.secondaryLabel
            }
            TextEdit {
                objectName: "removeError"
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
                objectName: "removeProgress"
                visible: form.isWorking
                running: form.isWorking
                implicitWidth: 20
                implicitHeight: 20
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "removeCancel"
                text: "Cancel"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "removeButton"
                text: "Remove"
                // Return presses it through the sheet's scope; the red label marks it destructive.
                destructive: true
                enabled: form.canRemove
                onClicked: form.remove()
            }
        }
    }

    // The title takes the focus: a screen reader names the sheet as it opens, and Return
    // (through the sheet's scope) and Escape answer it.
    Component.onCompleted: {
        form.loadPlan()
        titleText.forceActiveFocus()
    }
}
