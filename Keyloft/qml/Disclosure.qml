import QtQuick
import QtQuick.Controls

// A disclosure triangle with its title; the whole row toggles.
AbstractButton {
    id: control

    property real pointSize: PlatformStyle.body

    checkable: true
    focusPolicy: Qt.StrongFocus
    padding: 2
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: control.toggle()
    Accessible.onToggleAction: control.toggle()

    contentItem: Text {
        text: (control.checked ? "▾  " : "▸  ") + control.text
        textFormat: Text.PlainText
        font.pointSize: control.pointSize
        color: control.visualFocus ? PlatformStyle.accent : PlatformStyle.label
    }
    background: null
}
