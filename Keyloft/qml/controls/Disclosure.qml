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
    // The accessibility actions do what a click does: flip, then tell the form.
    function activate() {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
        control.clicked()
    }
    Accessible.onToggleAction: control.activate()
    Accessible.onPressAction: control.activate()
    Accessible.checkable: true
    Accessible.checked: checked

    contentItem: Text {
        text: (control.checked ? "▾  " : "▸  ") + control.text
        textFormat: Text.PlainText
        font.pointSize: control.pointSize
        color: control.visualFocus ? PlatformStyle.accent : PlatformStyle.label
    }
    background: null
}
