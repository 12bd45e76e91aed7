import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Edits one address rule: its pattern and the HostName, User and Port written for it. The key
// is shown, not changed here. Checked at every keystroke; Save goes through the model.
PlainSheet {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: "Edit Address"

    property var address

    width: 500

    EditAddressForm {
        id: form
        model: appModel
    }

    function save() {
        if (form.save())
            sheet.accept()
    }

    contentItem: SheetScope {
        implicitWidth: 500
        implicitHeight: column.implicitHeight
        canConfirm: form.canSave
        onConfirm: sheet.save()

        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            Text {
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 20
                text: "Edit Address"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pointSize: PlatformStyle.title3
                font.bold: true
                color: PlatformStyle.label
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.margins: 20
                Layout.bottomMargin: 0
                implicitHeight: rows.implicitHeight + 24
                radius: 8
                color: PlatformStyle.group

                GridLayout {
                    id: rows
                    anchors.fill: parent
                    anchors.margins: 12
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 8

                    // Every label takes the widest one's width, so the fields keep theirs when
                    // Advanced shows the longer labels.
                    component RowTitle: Text {
                        Layout.preferredWidth: Math.ceil(widest.advanceWidth)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        font.pointSize: PlatformStyle.body
                        color: PlatformStyle.label
                        TextMetrics {
                            id: widest
                            font.pointSize: PlatformStyle.body
                            text: "HostName (connect to)"
                        }
                    }

                    RowTitle { text: "Address" }
                    PlainField {
                        objectName: "editPattern"
                        Layout.fillWidth: true
                        title: "Address"
                        mono: true
                        focus: true
                        text: form.patternText
                        onTextEdited: form.patternText = text
                    }

                    RowTitle { text: "Key" }
                    // Shown, not chosen: it reads as disabled, and its one text is the key's name.
                    ComboBox {
                        id: keyBox
                        objectName: "editKey"
                        Layout.fillWidth: true
                        enabled: false
                        model: [form.keyName]
                        currentIndex: 0
                        font.pointSize: PlatformStyle.body
                        Accessible.name: "Key"
                        Accessible.description: form.keyName
                        contentItem: Text {
                            leftPadding: 12
                            rightPadding: 1
                            topPadding: 6 - keyBox.padding
                            bottomPadding: 6 - keyBox.padding
                            text: keyBox.displayText
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                            font: keyBox.font
                            color: keyBox.palette.buttonText
                        }
                    }

                    Disclosure {
                        id: advanced
                        objectName: "editAdvanced"
                        Layout.columnSpan: 2
                        text: "Advanced"
                        checked: form.showAdvanced
                        onToggled: form.showAdvanced = checked
                    }

                    RowTitle { text: "HostName (connect to)"; visible: form.showAdvanced }
                    PlainField {
                        objectName: "editHostName"
                        visible: form.showAdvanced
                        Layout.fillWidth: true
                        title: "HostName (connect to)"
                        placeholderText: "same as address"
                        text: form.hostName
                        onTextEdited: form.hostName = text
                    }
                    RowTitle { text: "User"; visible: form.showAdvanced }
                    PlainField {
                        objectName: "editUser"
                        visible: form.showAdvanced
                        Layout.fillWidth: true
                        title: "User"
                        placeholderText: "default"
                        text: form.user
                        onTextEdited: form.user = text
                    }
                    RowTitle { text: "Port"; visible: form.showAdvanced }
                    PlainField {
                        objectName: "editPort"
                        visible: form.showAdvanced
                        Layout.fillWidth: true
                        title: "Port"
                        placeholderText: "22"
                        text: form.port
                        onTextEdited: form.port = text
                    }

                    Text {
                        objectName: "editError"
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        visible: form.validationError !== ""
                        text: form.validationError
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pointSize: PlatformStyle.caption
                        color: PlatformStyle.red
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                Item { Layout.fillWidth: true }
                PlainButton {
                    objectName: "editCancel"
                    text: "Cancel"
                    onClicked: sheet.reject()
                }
                PlainButton {
                    objectName: "editSave"
                    text: "Save"
                    isDefault: true
                    enabled: form.canSave
                    onClicked: sheet.save()
                }
            }
        }
    }

    Component.onCompleted: form.load()
}
