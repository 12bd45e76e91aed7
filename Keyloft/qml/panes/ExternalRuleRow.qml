import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// One rule of the user's own ssh configuration, read-only: its title, the keys it gives, where
// it is written (a link that opens the file) and Import, or why it can't be imported.
Item {
    id: ruleRow

    property string ruleID: ""
    // The row's texts from the rules model ({title, identityLine, location, reason, canImport}).
    property var rule: ({})

    objectName: "externalRule-" + (rule.title || "")
    implicitHeight: column.implicitHeight + 20

    DashedFrame {
        anchors.fill: parent
        radius: 11
        fillColor: Qt.rgba(1, 1, 1, 0.02)
        strokeColor: Theme.hairline
        dash: [4, 3]
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, importButton.visible ? importButton.implicitHeight : 0)
            Row {
                spacing: 8
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (importButton.visible ? importButton.width + 4 : 0)
                Text {
                    textFormat: Text.PlainText
                    text: "\ue9e0"
                    font.family: Theme.iconFamily
                    font.pixelSize: 11
                    color: Theme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: title
                    objectName: "ruleTitle"
                    width: parent.width - 20
                    text: ruleRow.rule.title || ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.monoFamily
                    font.pixelSize: 13
                    color: Theme.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            NeonButton {
                id: importButton
                objectName: "importRule-" + (ruleRow.rule.title || "")
                visible: ruleRow.rule.canImport === true
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Import"
                tint: Theme.cyan
                compact: true
                tip: "Manage this host's key in the app"
                Accessible.name: "Import " + (ruleRow.rule.title || "")
                onClicked: AddressTexts.importRule(ruleRow.ruleID)
            }
        }
        Text {
            objectName: "ruleIdentities"
            visible: (ruleRow.rule.identityLine || "") !== ""
            width: parent.width
            text: ruleRow.rule.identityLine || ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.monoFamily
            font.pixelSize: 11
            color: Theme.textSecondary
        }
        Row {
            spacing: 4
            width: parent.width
            AbstractButton {
                id: link
                objectName: "ruleLocation"
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Link
                Accessible.name: "Open " + (ruleRow.rule.location || "")
                Accessible.onPressAction: clicked()
                contentItem: Text {
                    text: ruleRow.rule.location || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.underline: link.hovered || link.visualFocus
                    color: Theme.cyan
                }
                background: null
                onClicked: AddressTexts.openRule(ruleRow.ruleID)
            }
            Text {
                objectName: "ruleReason"
                visible: (ruleRow.rule.reason || "") !== ""
                width: parent.width - link.width - 4
                text: ruleRow.rule.reason || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Theme.textTertiary
            }
        }
    }
}
