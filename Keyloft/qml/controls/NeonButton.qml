import QtQuick
import QtQuick.Controls
import Keyloft

// The text button of every window: a semibold label on a tinted rounded rectangle.
Button {
    id: control

    property color tint: Theme.cyan
    property bool filled: false
    property bool compact: false
    property string glyph: ""
    property string tip: ""

    readonly property color foreground: filled ? Qt.rgba(0, 0, 0, 0.85) : tint

    // Disabled wins over pressed.
    opacity: !enabled ? 0.4 : (down ? 0.8 : 1)
    leftPadding: compact ? 10 : 14
    rightPadding: leftPadding
    topPadding: compact ? 5 : 8
    bottomPadding: topPadding
    font.pixelSize: compact ? 12 : 13
    font.weight: Font.DemiBold
    focusPolicy: Qt.StrongFocus

    Accessible.name: text
    Accessible.onPressAction: control.clicked()

    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    ToolTip.delay: 600

    contentItem: Row {
        spacing: 5
        Text {
            visible: control.glyph !== ""
            text: control.glyph
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: control.font.pixelSize + 2
            color: control.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Item {
        implicitWidth: 10
        implicitHeight: 10
        // The glow: a translucent rounded rectangle behind the button.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: 12
            color: Theme.alpha(control.tint, control.filled ? 0.22 : 0.07)
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            gradient: control.filled ? fill : null
            color: Theme.alpha(control.tint, control.down ? 0.2 : 0.09)
            border.width: control.filled ? 0 : 1
            border.color: Theme.alpha(control.tint, 0.45)
            Gradient {
                id: fill
                GradientStop { position: 0; color: control.tint }
                GradientStop { position: 1; color: Theme.alpha(control.tint, 0.75) }
            }
        }
        // Under the pointer the button lights up, as the window's frameless buttons do.
        Rectangle {
            objectName: "neonButtonHover"
            anchors.fill: parent
            radius: 9
            visible: control.hovered && !control.down
            color: Theme.alpha(Theme.textPrimary, control.filled ? 0.16 : 0.08)
        }
        // Keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: 11
            color: "transparent"
            border.width: 1
            border.color: Theme.textPrimary
            visible: control.visualFocus
        }
    }
}
