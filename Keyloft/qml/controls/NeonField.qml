import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// A labelled field with a focus glow. A plain one shows `text` and reports the user's own edits;
// a secure one hides its characters, and its text is read in C++ only (through `field`).
Item {
    id: root

    property string label
    property string text
    property color tint: Theme.cyan
    property bool secure: false
    property string placeholder: ""
    // The spoken name, when the label shown is shorter than the field's name.
    property string accessibleName: label
    readonly property alias field: input

    // The user's edit of a plain field.
    signal edited(string value)

    function clearSecret() {
        Secrets.clearField(input)
    }

    Layout.fillWidth: true
    implicitHeight: 38

    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 12
        color: Theme.alpha(root.tint, input.activeFocus ? 0.12 : 0)
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        anchors.fill: parent
        radius: 9
        color: Theme.field
        border.width: input.activeFocus ? 1.5 : 1
        border.color: input.activeFocus ? Theme.alpha(root.tint, 0.7) : Theme.border
        Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        Text {
            Layout.preferredWidth: 92
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Theme.textSecondary
        }
        TextField {
            id: input
            Layout.fillWidth: true
            leftPadding: 0
            rightPadding: 0
            background: null
            text: root.secure ? "" : root.text
            echoMode: root.secure ? TextInput.Password : TextInput.Normal
            inputMethodHints: root.secure ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase) : Qt.ImhNone
            placeholderText: root.placeholder
            placeholderTextColor: Theme.textTertiary
            color: Theme.textPrimary
            selectionColor: Theme.alpha(root.tint, 0.35)
            selectedTextColor: Theme.textPrimary
            selectByMouse: true
            font.pixelSize: 13
            font.family: Theme.monoFamily
            // Read by our accessible interface (Qt puts the placeholder over Accessible.name).
            property string accessibleName: root.accessibleName
            Accessible.name: root.accessibleName
            onTextEdited: if (!root.secure) root.edited(input.text)
            // The style's placeholder is a Text on automatic format, which would render markup.
            Component.onCompleted: {
                for (let i = 0; i < children.length; ++i)
                    if (children[i].textFormat !== undefined)
                        children[i].textFormat = Text.PlainText
            }
        }
    }
}
