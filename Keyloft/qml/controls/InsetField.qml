import QtQuick
import QtQuick.Controls
import Keyloft

// A text-field container: optional leading glyph, a plain monospaced field and a trailing slot.
Rectangle {
    id: inset

    property string placeholder: ""
    property alias text: input.text
    property string glyph: ""
    property alias field: input
    default property alias trailing: trailingRow.data

    signal submitted()

    implicitWidth: 200
    implicitHeight: 36
    radius: 9
    color: Theme.field
    border.width: 1
    border.color: input.activeFocus ? Theme.alpha(Theme.cyan, 0.6) : Theme.border

    Row {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Text {
            id: leading
            visible: inset.glyph !== ""
            text: inset.glyph
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 14
            color: Theme.textTertiary
            anchors.verticalCenter: parent.verticalCenter
        }
        TextField {
            id: input
            width: content.width - (leading.visible ? leading.width + content.spacing : 0)
                   - (trailingRow.width > 0 ? trailingRow.width + content.spacing : 0)
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 0
            rightPadding: 0
            background: null
            color: Theme.textPrimary
            selectionColor: Theme.alpha(Theme.cyan, 0.35)
            selectedTextColor: Theme.textPrimary
            font.pixelSize: 13
            font.family: Theme.monoFamily
            Accessible.name: inset.placeholder
            onAccepted: inset.submitted()

            // Our own placeholder: the control's one renders markup.
            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.length === 0 && !input.preeditText
                text: inset.placeholder
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.monoFamily
                font.pixelSize: 12
                color: Theme.textTertiary
            }
        }
        Row {
            id: trailingRow
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
