import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// The answer to a host test: which key ssh offers, what decided it, what else it offers and
// where it connects. Every text comes from ShellText.hostTestView. A dialog so that screen
// readers find it by its title.
Dialog {
    id: popover

    title: popover.view ? popover.view.title : ""
    header: null

    // ShellText.hostTestView of the result, or null.
    property var view: null
    // The field the answer is for: typing on while the answer shows closes it and goes there.
    property Item field: null

    // A printable key, Backspace or Return: the user goes on with the field, as if the answer
    // had never taken the focus. Other keys (Tab, arrows, Escape) stay the answer's.
    function passOn(event) {
        const code = event.text.length > 0 ? event.text.charCodeAt(0) : 0
        const printable = code >= 0x20 && code !== 0x7f
                          && (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) === 0
        const editing = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                        || event.key === Qt.Key_Backspace
        if (!popover.field || !(printable || editing))
            return
        event.accepted = true
        // The field first: a popup that closes with the focus hands it to the window instead.
        popover.field.forceActiveFocus()
        popover.close()
        keyGuard.sendPress(popover.field, event.key, event.modifiers, event.text)
    }

    width: 380
    padding: 16
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    background: Rectangle {
        color: Theme.panel
        radius: 10
        border.width: 1
        border.color: Theme.border
    }

    component Caption: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        // One width for the captions of both grids, so their values line up.
        Layout.minimumWidth: 72
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.textSecondary
    }
    component Value: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font.family: Theme.monoFamily
        font.pixelSize: 12
        color: Theme.textPrimary
        wrapMode: Text.WrapAnywhere
        Layout.fillWidth: true
    }

    // The answer takes the focus as the popover opens: a screen reader says the title (the
    // dialog's name) and the whole answer (this item's).
    contentItem: ColumnLayout {
        objectName: "hostTestAnswer"
        spacing: 10
        focus: true
        Accessible.role: Accessible.StaticText
        Accessible.name: popover.view ? popover.view.spoken : ""
        Accessible.focusable: true
        Keys.onPressed: event => popover.passOn(event)

        Text {
            objectName: "hostTestTitle"
            text: popover.view ? popover.view.title : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: 14
            font.bold: true
            color: Theme.cyan
            wrapMode: Text.WrapAnywhere
            Layout.fillWidth: true
        }
        RowLayout {
            visible: popover.view !== null && popover.view.error !== ""
            spacing: 6
            Layout.fillWidth: true
            Text {
                text: Icons.warning
                textFormat: Text.PlainText
                font.family: Theme.iconFamily
                font.pixelSize: 14
                color: Theme.red
                Layout.alignment: Qt.AlignTop
            }
            Text {
                objectName: "hostTestError"
                text: popover.view ? popover.view.error : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.red
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Caption {
            objectName: "hostTestNoRule"
            visible: popover.view !== null && popover.view.hasResolution && popover.view.usesDefaultIdentities
            text: popover.view ? popover.view.noRuleText : ""
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        GridLayout {
            visible: popover.view !== null && popover.view.hasResolution && !popover.view.usesDefaultIdentities
            columns: 2
            columnSpacing: 12
            rowSpacing: 6
            Layout.fillWidth: true

            Caption { text: "Key"; Layout.alignment: Qt.AlignTop }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Value {
                    objectName: "hostTestKey"
                    text: popover.view ? popover.view.keyLabel : ""
                }
                Caption {
                    objectName: "hostTestMatchedBy"
                    visible: text !== ""
                    text: popover.view ? popover.view.matchedBy : ""
                    font.pixelSize: 11
                    wrapMode: Text.WrapAnywhere
                    Layout.fillWidth: true
                }
            }
            Caption {
                visible: alsoOffers.visible
                text: "Also offers"
                Layout.alignment: Qt.AlignTop
            }
            Value {
                id: alsoOffers
                objectName: "hostTestAlsoOffers"
                visible: text !== ""
                text: popover.view ? popover.view.alsoOffers : ""
                color: Theme.amber
            }
        }
        GridLayout {
            visible: popover.view !== null && popover.view.hasResolution
            columns: 2
            columnSpacing: 12
            rowSpacing: 6
            Layout.fillWidth: true
            Caption { text: "Connects" }
            Value {
                objectName: "hostTestConnects"
                text: popover.view ? popover.view.connects : ""
            }
        }
    }
}
