import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Turn the rules on before a held-back address edit: what is created, the two lines put on
// top of the user's config, where the backup goes. "Turn On" hands over to the model.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: "Turn on address rules"

    // The held-back change this sheet was opened for.
    property var pending

    width: 560

    EnableForm {
        id: form
        model: appModel
    }

    component GroupTitle: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        x: 2
        textFormat: Text.PlainText
        font.pointSize: PlatformStyle.callout
        color: PlatformStyle.secondaryLabel
    }

    contentItem: SheetScope {
        implicitWidth: 560
        onConfirm: form.turnOn()

        heading: RowLayout {
            spacing: 8
            Text {
                text: "\ue335"
                textFormat: Text.PlainText
                font.family: Theme.iconFamily
                font.pointSize: PlatformStyle.title2
                color: PlatformStyle.label
            }
            Text {
                id: titleText
                objectName: "enableTitle"
                text: "Turn on address rules"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.focusable: true
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.title2
                font.bold: true
                color: PlatformStyle.label
            }
        }
        body: ColumnLayout {
            id: column
            spacing: 14

            Text {
                Layout.fillWidth: true
                text: "To choose which key each address uses, Keyloft keeps its rules in a file of its own and adds one line to the top of your SSH config."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.body
                color: PlatformStyle.label
            }
            GroupBox {
                Layout.fillWidth: true
                title: "Creates"
                label: GroupTitle { text: "Creates" }
                TextEdit {
                    objectName: "enableCreates"
                    width: parent.width
                    text: form.createsPath
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    font.pointSize: PlatformStyle.callout
                    font.family: PlatformStyle.monoFamily
                    color: PlatformStyle.label
                }
            }
            GroupBox {
                Layout.fillWidth: true
                title: form.addsTitle
                label: GroupTitle { text: form.addsTitle }
                TextEdit {
                    objectName: "enableLines"
                    width: parent.width
                    text: form.includeLines.join("\n")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    font.pointSize: PlatformStyle.caption
                    font.family: PlatformStyle.monoFamily
                    color: PlatformStyle.green
                }
            }
            Text {
                objectName: "enableBackupNote"
                Layout.fillWidth: true
                text: form.backupNote
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: PlatformStyle.caption
                color: PlatformStyle.secondaryLabel
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Disclosure {
                    id: disclosure
                    objectName: "enableHowItWorks"
                    text: "How this works"
                    pointSize: PlatformStyle.caption
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    visible: disclosure.checked
                    text: "Each address becomes a Host rule with IdentitiesOnly, so ssh offers exactly that key. More specific addresses automatically exclude themselves from broader ones. After every change the app asks ssh itself to read the config (ssh -G) and rolls back if ssh rejects it. That check runs any “Match exec” commands in your config, just like a normal ssh would."
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: PlatformStyle.caption
                    color: PlatformStyle.secondaryLabel
                }
            }
        }
        buttons: RowLayout {
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "enableNotNow"
                text: "Not Now"
                onClicked: sheet.reject()
            }
            PlainButton {
                objectName: "enableButton"
                text: "Turn On"
                isDefault: true
                onClicked: form.turnOn()
            }
        }
    }

    // The title takes the focus: a screen reader names the sheet as it opens, and a blank typed
    // on presses no button. Return still turns the rules on, through the sheet's scope.
    Component.onCompleted: titleText.forceActiveFocus()
}
