import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// A key's public key on one line: drag it out, copy it (the button confirms for a moment), or
// share it by copy, file or mail.
RowLayout {
    id: field

    property var key
    property color keyColor: Theme.cyan
    readonly property string line: key && key.publicKeyLine ? key.publicKeyLine : ""
    readonly property bool copied: appModel.copiedKeyID === key.id

    spacing: 10

    Rectangle {
        id: lineBox
        objectName: "publicKey-" + field.key.name
        Layout.fillWidth: true
        Layout.minimumHeight: 36
        implicitHeight: 36
        radius: 9
        color: Theme.field
        border.width: 1
        border.color: Theme.border

        Accessible.role: Accessible.StaticText
        Accessible.name: "Public key for " + field.key.name

        Text {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            verticalAlignment: Text.AlignVCenter
            text: field.line
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: 12
            color: Theme.alpha(Theme.textPrimary, 0.9)
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }

        HoverHandler { id: lineHover; cursorShape: Qt.OpenHandCursor }
        ToolTip.visible: lineHover.hovered
        ToolTip.text: "Public key — drag it into a browser, editor or file manager"
        ToolTip.delay: 600

        // The drag runs in C++: the line as text and, with a .pub file, a private copy of it.
        DragHandler {
            target: null
            onActiveChanged: if (active) appModel.startPublicKeyDrag(lineBox, field.key.id)
        }
    }

    NeonButton {
        objectName: "copyPublicKey-" + field.key.name
        text: field.copied ? "Copied" : "Copy"
        glyph: field.copied ? "\ue5ca" : "\ue14d"
        tint: field.copied ? Theme.green : field.keyColor
        Layout.minimumWidth: 92
        Accessible.name: "Copy the public key of " + field.key.name
        onClicked: KeyTexts.perform(field.key, "copyPublicKey")
    }

    NeonIconButton {
        id: share
        objectName: "sharePublicKey-" + field.key.name
        glyph: "\ue6b8"
        tip: "Share the public key"
        accessibleName: "Share the public key of " + field.key.name
        onClicked: shareMenu.popup(share, 0, share.height)

        Menu {
            id: shareMenu
            objectName: "shareMenu"
            MenuItem {
                objectName: "shareCopy"
                text: "Copy"
                Accessible.name: text
                onTriggered: KeyTexts.perform(field.key, "copyPublicKey")
            }
            MenuItem {
                objectName: "shareSave"
                text: "Save to File…"
                Accessible.name: text
                onTriggered: KeyTexts.savePublicKey(field.key)
            }
            MenuItem {
                objectName: "shareEmail"
                text: "Email…"
                Accessible.name: text
                onTriggered: KeyTexts.emailPublicKey(field.key)
            }
        }
    }
}
