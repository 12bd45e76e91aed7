import QtQuick
import QtQuick.Layouts
import Keyloft

// Lines that will be taken out of a file: caption monospaced text in the platform's red on a
// faint red rounded box, selectable.
Rectangle {
    id: box

    property var rows: []
    property alias textObjectName: lines.objectName

    Layout.fillWidth: true
    implicitHeight: lines.implicitHeight + 16
    radius: 6
    color: Qt.rgba(PlatformStyle.red.r, PlatformStyle.red.g, PlatformStyle.red.b, 0.06)

    TextEdit {
        id: lines
        x: 8
        y: 8
        width: box.width - 16
        text: box.rows.join("\n")
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        font.pointSize: PlatformStyle.caption
        font.family: PlatformStyle.monoFamily
        color: PlatformStyle.red
        // Qt publishes no text of a read-only TextEdit: the lines go into the name.
        Accessible.role: Accessible.StaticText
        Accessible.name: "Lines to remove:\n" + text
    }
}
