import QtQuick
import Keyloft

// Keyloft's mark: the key glyph inside a cyan rounded diamond.
Item {
    id: logo
    implicitWidth: 22
    implicitHeight: 22
    Accessible.ignored: true

    Rectangle {
        anchors.centerIn: parent
        width: parent.width * 0.74
        height: width
        rotation: 45
        radius: width * 0.22
        color: Theme.alpha(Theme.cyan, 0.14)
        border.width: 1.5
        border.color: Theme.cyan
    }
    Text {
        anchors.centerIn: parent
        text: Icons.vpnKey
        textFormat: Text.PlainText
        font.family: Theme.iconFamily
        font.pixelSize: Math.round(logo.height * 0.55)
        color: Theme.cyan
        rotation: -45
    }
}
