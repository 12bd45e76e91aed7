import QtQuick
import QtQuick.Controls

// The platform's standard push button; `isDefault` marks the one Return triggers.
Button {
    id: control

    property bool isDefault: false
    property bool destructive: false

    highlighted: isDefault
    focusPolicy: Qt.StrongFocus
    font.pointSize: PlatformStyle.body
    palette.buttonText: destructive ? PlatformStyle.red : (isDefault ? "white" : "#1c1c1e")
    Accessible.name: text
    Accessible.onPressAction: control.clicked()
}
