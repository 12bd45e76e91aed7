import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// Creates a key: type, size, name, comment, passphrase, what happens afterwards and the
// addresses that will use it. The form checks everything; the model creates, then assigns.
Dialog {
    id: sheet

    // The name screen readers give the sheet (its content draws the title).
    title: "New SSH Key"

    readonly property color accent: Theme.tint(form.accent)
    // The application's user defaults (the form has a property of the same name).
    readonly property var appPreferences: preferences

    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 580
    height: Math.min(720, Overlay.overlay ? Overlay.overlay.height - 24 : 720)
    padding: 0
    focus: true
    header: null

    background: Rectangle {
        radius: 14
        border.width: 1
        border.color: Theme.border
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.rgba(11 / 255, 17 / 255, 32 / 255, 1) }
            GradientStop { position: 0.5; color: Theme.panel }
            GradientStop { position: 1; color: Qt.rgba(15 / 255, 10 / 255, 30 / 255, 1) }
        }
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }

    NewKeyForm {
        id: form
        model: appModel
        preferences: sheet.appPreferences
        onCreated: sheet.accept()
    }

    // The keyboard's focus follows the choice the arrow keys made, as in a radio group.
    function focusChoice(repeater, index) {
        const choice = index >= 0 ? repeater.itemAt(index) : null
        if (choice)
            choice.forceActiveFocus(Qt.TabFocusReason)
    }

    // The secret fields keep neither their text nor its undo history once the sheet is gone.
    onClosed: {
        passphraseField.clearSecret()
        confirmField.clearSecret()
    }

    contentItem: SheetScope {
        id: scope
        canConfirm: form.canCreate
        revealTarget: scroll.contentItem
        onConfirm: form.create()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header: key tile, title and path, the tool's name.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 22
                Layout.bottomMargin: 18
                spacing: 14
                Item {
                    implicitWidth: 42
                    implicitHeight: 42
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -4
                        radius: 14
                        color: Theme.alpha(sheet.accent, 0.15)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 11
                        color: Theme.alpha(sheet.accent, 0.12)
                        border.width: 1
                        border.color: Theme.alpha(sheet.accent, 0.55)
                    }
                    Text {
                        anchors.centerIn: parent
                        text: Icons.vpnKey
                        textFormat: Text.PlainText
                        font.family: Theme.iconFamily
                        font.pixelSize: 20
                        color: sheet.accent
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        text: "New SSH Key"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        font.pixelSize: 20
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Text {
                        objectName: "newKeyPath"
                        Layout.fillWidth: true
                        text: form.pathLine
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: 12
                        font.family: Theme.monoFamily
                        color: Theme.alpha(sheet.accent, 0.9)
                    }
                }
                Text {
                    text: "ssh-keygen"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 4
                    bottomPadding: 4
                    font.pixelSize: 10
                    font.bold: true
                    font.family: Theme.monoFamily
                    font.letterSpacing: 1
                    color: Theme.textSecondary
                    Rectangle {
                        anchors.fill: parent
                        radius: 5
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.border
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.alpha(sheet.accent, 0.6) }
                    GradientStop { position: 0.5; color: Theme.alpha(Theme.violet, 0.3) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }

            ScrollView {
                id: scroll
                objectName: "newKeyScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: scroll.availableWidth
                    spacing: 22

                    Item { implicitHeight: 20 - 22 }

                    SheetSection {
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.fillWidth: true
                        title: "TYPE"
                        tint: sheet.accent
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            Repeater {
                                id: typeTiles
                                model: form.typeTiles
                                TypeTile {
                                    required property var modelData
                                    objectName: "typeTile-" + modelData.rawValue
                                    info: modelData
                                    isSelected: form.type === modelData.rawValue
                                    onClicked: form.type = modelData.rawValue
                                    onStep: delta => sheet.focusChoice(typeTiles, form.stepType(delta))
                                }
                            }
                        }
                        RowLayout {
                            objectName: "sizeRow"
                            visible: form.bitOptions.length > 0
                            Layout.topMargin: 2
                            spacing: 8
                            Text {
                                text: "Size"
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: Theme.textSecondary
                            }
                            Repeater {
                                id: sizeChips
                                model: form.bitOptions
                                // A radio button, so screen readers hear which size is chosen; they
                                // read the button's own checked state.
                                RadioButton {
                                    id: chip
                                    required property var modelData
                                    readonly property bool selected: form.bits === modelData.bits
                                    objectName: "sizeChip-" + modelData.bits
                                    focusPolicy: Qt.StrongFocus
                                    leftPadding: 10
                                    rightPadding: 10
                                    topPadding: 5
                                    bottomPadding: 5
                                    spacing: 0
                                    checked: selected
                                    indicator: null
                                    Accessible.name: modelData.label
                                    // Toggle chooses the size as Press and a click do.
                                    Accessible.onPressAction: chip.clicked()
                                    Accessible.onToggleAction: chip.clicked()
                                    onClicked: form.bits = modelData.bits
                                    Keys.onLeftPressed: sheet.focusChoice(sizeChips, form.stepBits(-1))
                                    Keys.onUpPressed: sheet.focusChoice(sizeChips, form.stepBits(-1))
                                    Keys.onRightPressed: sheet.focusChoice(sizeChips, form.stepBits(1))
                                    Keys.onDownPressed: sheet.focusChoice(sizeChips, form.stepBits(1))
                                    contentItem: Text {
                                        text: chip.modelData.label
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        font.weight: Font.DemiBold
                                        font.family: Theme.monoFamily
                                        color: chip.selected ? sheet.accent : Theme.textSecondary
                                    }
                                    background: Rectangle {
                                        radius: height / 2
                                        color: chip.selected ? Theme.alpha(sheet.accent, 0.14) : Qt.rgba(1, 1, 1, 0.03)
                                        border.width: 1
                                        border.color: chip.selected ? Theme.alpha(sheet.accent, 0.6)
                                                                    : (chip.visualFocus ? Theme.textSecondary : Theme.border)
                                        // The keyboard's focus mark, selected or not.
                                        Rectangle {
                                            objectName: "sizeChipFocusMark"
                                            anchors.fill: parent
                                            anchors.margins: -2
                                            radius: height / 2
                                            visible: chip.visualFocus
                                            color: "transparent"
                                            border.width: 1
                                            border.color: Theme.textPrimary
                                        }
                                    }
                                }
                            }
                        }
                    }

                    SheetSection {
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.fillWidth: true
                        title: "IDENTITY"
                        tint: sheet.accent
                        NeonField {
                            id: nameField
                            objectName: "newKeyNameField"
                            label: "Name"
                            tint: sheet.accent
                            text: form.name
                            onEdited: (value) => form.editName(value)
                            Component.onCompleted: field.objectName = "newKeyName"
                        }
                        Hint {
                            id: nameHintItem
                            objectName: "nameHint"
                            visible: form.nameHint !== ""
                            text: form.nameHint
                            color: Theme.red
                            onVisibleChanged: if (visible) scope.revealSoon(nameHintItem)
                        }
                        NeonField {
                            objectName: "newKeyCommentField"
                            label: "Comment"
                            tint: sheet.accent
                            text: form.comment
                            onEdited: (value) => form.comment = value
                            Component.onCompleted: field.objectName = "newKeyComment"
                        }
                        Hint {
                            id: commentHintItem
                            objectName: "commentHint"
                            visible: form.commentHint !== ""
                            text: form.commentHint
                            color: Theme.red
                            onVisibleChanged: if (visible) scope.revealSoon(commentHintItem)
                        }
                        Hint {
                            text: "Shown to servers and teammates to identify this key — often your email."
                        }
                    }

                    SheetSection {
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.fillWidth: true
                        title: "PASSPHRASE"
                        tint: sheet.accent
                        NeonField {
                            id: passphraseField
                            label: "Passphrase"
                            tint: sheet.accent
                            secure: true
                            placeholder: "optional"
                            Component.onCompleted: field.objectName = "newKeyPassphrase"
                        }
                        Hint {
                            id: passphraseHintItem
                            objectName: "passphraseHint"
                            visible: form.passphraseHint !== ""
                            text: form.passphraseHint
                            color: Theme.red
                            onVisibleChanged: if (visible) scope.revealSoon(passphraseHintItem)
                        }
                        StrengthMeter {
                            objectName: "strengthMeter"
                            visible: form.hasPassphrase
                            score: form.strengthScore
                            label: form.strengthLabel
                            tint: Theme.tint(form.strengthTint)
                        }
                        NeonField {
                            id: confirmField
                            label: "Confirm"
                            accessibleName: "Confirm passphrase"
                            tint: sheet.accent
                            secure: true
                            Component.onCompleted: field.objectName = "newKeyConfirm"
                        }
                        Hint {
                            id: mismatchHintItem
                            objectName: "mismatchHint"
                            visible: form.mismatchHint !== ""
                            text: form.mismatchHint
                            color: Theme.red
                            onVisibleChanged: if (visible) scope.revealSoon(mismatchHintItem)
                        }
                        NeonToggle {
                            objectName: "newKeyAgentSwitch"
                            tint: sheet.accent
                            title: form.keychainTitle
                            detail: form.keychainDetail
                            enabled: form.hasPassphrase
                            opacity: form.hasPassphrase ? 1 : 0.45
                            checked: form.useKeychain
                            onToggled: form.useKeychain = checked
                        }
                        Hint {
                            text: "Optional, but a passphrase protects the key if someone copies your files."
                        }
                    }

                    SheetSection {
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.fillWidth: true
                        title: "ADDRESSES"
                        tint: sheet.accent
                        NeonField {
                            objectName: "newKeyAddressesField"
                            label: "Use for"
                            tint: sheet.accent
                            placeholder: "github.com, *.example.com"
                            text: form.addressesText
                            onEdited: (value) => form.addressesText = value
                            Component.onCompleted: field.objectName = "newKeyAddresses"
                        }
                        Repeater {
                            model: form.addressErrors
                            Hint {
                                id: addressHintItem
                                required property string modelData
                                objectName: "addressHint"
                                text: modelData
                                color: Theme.red
                                Component.onCompleted: scope.revealSoon(addressHintItem)
                            }
                        }
                        NeonToggle {
                            objectName: "newKeyCopySwitch"
                            tint: sheet.accent
                            title: "Copy public key when done"
                            checked: form.copyWhenDone
                            onToggled: form.copyWhenDone = checked
                        }
                        Hint {
                            text: "Optional. You can also drag addresses onto the key later."
                        }
                    }

                    Rectangle {
                        id: newKeyErrorBoxItem
                        objectName: "newKeyErrorBox"
                        visible: form.error !== ""
                        onVisibleChanged: if (visible) scope.revealSoon(newKeyErrorBoxItem)
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.fillWidth: true
                        implicitHeight: errorRow.implicitHeight + 24
                        radius: 10
                        color: Theme.alpha(Theme.red, 0.08)
                        border.width: 1
                        border.color: Theme.alpha(Theme.red, 0.4)
                        RowLayout {
                            id: errorRow
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 8
                            Text {
                                Layout.alignment: Qt.AlignTop
                                text: Icons.report
                                textFormat: Text.PlainText
                                font.family: Theme.iconFamily
                                font.pixelSize: 15
                                color: Theme.red
                            }
                            TextEdit {
                                objectName: "newKeyError"
                                Layout.fillWidth: true
                                text: form.error
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                font.pixelSize: 12
                                color: Theme.red
                            }
                        }
                    }

                    Item { implicitHeight: 20 - 22 }
                }
            }

            // Footer: progress, Cancel, Create Key.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: footerRow.implicitHeight + 32
                color: Theme.alpha(Theme.field, 0.7)
                radius: 14
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: 1
                    color: Theme.hairline
                }
                RowLayout {
                    id: footerRow
                    anchors.fill: parent
                    anchors.leftMargin: 24
                    anchors.rightMargin: 24
                    anchors.topMargin: 16
                    anchors.bottomMargin: 16
                    spacing: 10
                    ProgressSpinner {
                        objectName: "newKeySpinner"
                        color: sheet.accent
                        visible: form.isWorking
                        running: form.isWorking
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    Text {
                        objectName: "newKeyProgress"
                        visible: form.isWorking
                        text: form.progressText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: Theme.monoFamily
                        color: Theme.textSecondary
                    }
                    Item { Layout.fillWidth: true }
                    NeonButton {
                        objectName: "newKeyCancel"
                        text: "Cancel"
                        tint: Theme.textSecondary
                        onClicked: sheet.reject()
                    }
                    NeonButton {
                        objectName: "createKeyButton"
                        text: form.createButtonText
                        glyph: Icons.vpnKey
                        tint: sheet.accent
                        filled: true
                        enabled: form.canCreate
                        Accessible.name: "Create Key"
                        onClicked: form.create()
                    }
                }
            }
        }
    }

    Component.onCompleted: {
        form.applyDefaults()
        form.attachSecretFields(passphraseField.field, confirmField.field)
        open()
        nameField.field.forceActiveFocus()
    }
}
