import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// A switch row: the label on the left, a glowing capsule with a knob on the right. The whole
// row flips it.
AbstractButton {
    id: toggle

    property color tint: Theme.cyan
    property string title
    property string detail: ""

    checkable: true
    Layout.fillWidth: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 12
    rightPadding: 12
    topPadding: 9
    bottomPadding: 9

    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    // The accessibility actions do what a click does: flip, then tell the form.
    function activate() {
        if (!toggle.enabled)
            return
        toggle.toggle()
        toggle.toggled()
        toggle.clicked()
    }
    Accessible.onToggleAction: toggle.activate()
    Accessible.onPressAction: toggle.activate()
    Accessible.description: checked ? "On" : "Off"
    Accessible.checkable: true
    Accessible.checked: checked

    background: Rectangle {
        radius: 9
        color: Theme.field
        border.width: toggle.visualFocus ? 1.5 : 1
        border.color: toggle.visualFocus ? Theme.alpha(toggle.tint, 0.7) : Theme.border
    }

    contentItem: RowLayout {
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: toggle.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.textPrimary
            }
            Text {
                Layout.fillWidth: true
                visible: toggle.detail !== ""
                text: toggle.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Theme.textSecondary
            }
        }
        Item {
            implicitWidth: 42
            implicitHeight: 24
            Rectangle {
                visible: toggle.checked
                anchors.fill: parent
                anchors.margins: -3
                radius: height / 2
                color: Theme.alpha(toggle.tint, 0.2)
            }
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: toggle.checked ? Theme.alpha(toggle.tint, 0.35) : Qt.rgba(1, 1, 1, 0.06)
                border.width: 1
                border.color: toggle.checked ? Theme.alpha(toggle.tint, 0.8) : Theme.border
            }
            Rectangle {
                width: 18
                height: 18
                radius: 9
                y: 3
                x: toggle.checked ? parent.width - width - 3 : 3
                color: toggle.checked ? toggle.tint : Theme.textSecondary
                Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
            }
        }
    }
}
