import QtQuick
import QtQuick.Controls
import Keyloft

// A square icon button: a glyph in its tint on a field-coloured box.
Button {
    id: control

    property color tint: Theme.textSecondary
    property string glyph: ""
    property string tip: ""
    // The spoken name; icon buttons have no visible text.
    property string accessibleName: tip

    opacity: down ? 0.7 : 1
    implicitWidth: 34
    implicitHeight: 34
    padding: 0
    focusPolicy: Qt.StrongFocus

    Accessible.name: accessibleName
    Accessible.onPressAction: control.clicked()

    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    ToolTip.delay: 600

    contentItem: Text {
        text: control.glyph
        textFormat: Text.PlainText
        font.family: Theme.iconFamily
        font.pixelSize: 17
        color: control.tint
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 9
        color: Theme.field
        border.width: 1
        border.color: control.visualFocus ? Theme.textPrimary : Theme.border
    }
}
