import QtQuick
import QtQuick.Controls

// The platform's standard push button in its dark look; `isDefault` marks the one Return
// triggers (filled in the accent), `destructive` labels in red.
Button {
    id: control

    property bool isDefault: false
    property bool destructive: false

    focusPolicy: Qt.StrongFocus
    font.pointSize: PlatformStyle.body
    leftPadding: 14
    rightPadding: 14
    topPadding: 5
    bottomPadding: 5
    opacity: enabled ? 1 : 0.45
    Accessible.name: text
    Accessible.onPressAction: control.clicked()

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        // A button held narrower than its label (large text) wraps it rather than cutting it.
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.destructive ? PlatformStyle.red : (control.isDefault ? "white" : PlatformStyle.label)
    }
    background: Rectangle {
        implicitWidth: 72
        implicitHeight: 26
        radius: 6
        // Pressed darkens the default button, and the pointer over either lightens it.
        color: control.isDefault ? (control.down ? Qt.darker(PlatformStyle.accent, 1.2)
                                                 : (control.hovered ? Qt.lighter(PlatformStyle.accent, 1.15)
                                                                    : PlatformStyle.accent))
                                 : Qt.rgba(1, 1, 1, control.down ? 0.24 : (control.hovered ? 0.19 : 0.14))
        border.width: control.visualFocus ? 2 : 0
        border.color: Qt.rgba(PlatformStyle.accent.r, PlatformStyle.accent.g, PlatformStyle.accent.b, 0.6)
    }
}
