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
