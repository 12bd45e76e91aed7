import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Keyloft

// The Settings form: new-key defaults, the agent flag, the three files, and turning the rules
// off. The flag is the model's (it lives in the rules file); the defaults are user settings.
Item {
    id: view

    // The application's user defaults (context property).
    readonly property var appPreferences: preferences
    // The turn-off confirmation is up: the window's own shortcuts wait for it.
    readonly property bool confirming: confirm.visible

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 40

    SettingsForm {
        id: form
        model: appModel
    }

    // The files are looked at again whenever the window shows or comes forward.
    Connections {
        target: view.Window.window
        function onVisibleChanged() { form.refreshFiles() }
        function onActiveChanged() { form.refreshFiles() }
    }

    component GroupHeader: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Layout.leftMargin: 8
        textFormat: Text.PlainText
        font.pointSize: PlatformStyle.callout
        font.bold: true
        color: PlatformStyle.secondaryLabel
    }
    component GroupFooter: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: PlatformStyle.caption
        color: PlatformStyle.secondaryLabel
    }
    component Group: Rectangle {
        default property alias rows: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 20
        radius: 8
        color: PlatformStyle.group
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
        }
    }
    component RowLabel: Text {
        // A label is never cut: the path or field beside it gives way instead.
        Layout.minimumWidth: implicitWidth
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font.pointSize: PlatformStyle.body
        color: PlatformStyle.label
    }
    component PathText: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        // A long path breaks anywhere rather than running under its button.
        wrapMode: Text.WrapAnywhere
        horizontalAlignment: Text.AlignRight
        textFormat: Text.PlainText
        font.pointSize: PlatformStyle.callout
        font.family: PlatformStyle.monoFamily
        color: PlatformStyle.label
    }

    // Scrolls the form so that an item inside it shows whole.
    function reveal(item) {
        let inside = false
        for (let at = item; at && !inside; at = at.parent)
            inside = at === scroll.contentItem
        if (!inside)
            return
        const top = item.mapToItem(scroll.contentItem, 0, 0).y - 8
        const bottom = top + item.height + 16
        let y = scroll.contentY
        if (bottom > y + scroll.height)
            y = bottom - scroll.height
        if (top < y)
            y = top
        scroll.contentY = Math.max(0, Math.min(y, scroll.contentHeight - scroll.height))
    }
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() { view.reveal(view.Window.activeFocusItem) }
    }

    // The form scrolls when the window can't be as tall as it (large text on a small screen).
    Flickable {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: scroll.contentHeight > scroll.height + 1
        }

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: scroll.width - 40
            spacing: 8

            GroupHeader { text: "New keys" }
            Group {
                // Label and control side by side, or the label above when the two don't fit the width.
                GridLayout {
                    id: typeRow
                    // At least 200, and wide enough for the type's name.
                    readonly property real boxWidth: Math.max(200, typeBox.implicitWidth)
                    readonly property bool stacked: typeLabel.implicitWidth + boxWidth + columnSpacing > width
                    Layout.fillWidth: true
                    columns: stacked ? 1 : 2
                    RowLabel { id: typeLabel; text: "Default type"; Layout.fillWidth: true }
                    ComboBox {
                        id: typeBox
                        objectName: "settingsDefaultType"
                        implicitContentWidthPolicy: ComboBox.WidestText
                        Layout.preferredWidth: typeRow.stacked ? -1 : typeRow.boxWidth
                        Layout.fillWidth: typeRow.stacked
                        model: form.keyTypes
                        textRole: "displayName"
                        valueRole: "rawValue"
                        currentIndex: form.keyTypeIndex(view.appPreferences.defaultKeyType)
                        font.pointSize: PlatformStyle.body
                        Accessible.name: "Default type"
                        onActivated: (index) => view.appPreferences.defaultKeyType = form.keyTypes[index].rawValue
                    }
                }
                GridLayout {
                    id: commentRow
                    readonly property bool stacked: commentLabel.implicitWidth + 260 + columnSpacing > width
                    Layout.fillWidth: true
                    columns: stacked ? 1 : 2
                    RowLabel { id: commentLabel; text: "Default comment"; Layout.fillWidth: true }
                    PlainField {
                        objectName: "settingsDefaultComment"
                        Layout.preferredWidth: commentRow.stacked ? -1 : 260
                        Layout.fillWidth: commentRow.stacked
                        title: "Default comment"
                        placeholderText: form.commentPlaceholder
                        text: view.appPreferences.defaultComment
                        onTextEdited: view.appPreferences.defaultComment = text
                    }
                }
            }

            GroupHeader { text: "Passphrases"; Layout.topMargin: 8 }
            Group {
                NeonToggle {
                    objectName: "settingsAgentSwitch"
                    title: form.keychainTitle
                    checked: appModel.keychainDefaults
                    onToggled: {
                        form.setAgentFlag(checked)
                        // Show the model's value again: a kept or restored flag is not re-read otherwise.
                        checked = Qt.binding(() => appModel.keychainDefaults)
                    }
                }
            }
            GroupFooter { objectName: "settingsAgentFooter"; text: form.keychainFooter }

            GroupHeader { text: "Files"; Layout.topMargin: 8 }
            Group {
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Rules file" }
                    TextEdit {
                        objectName: "settingsRulesPath"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        wrapMode: TextEdit.WrapAnywhere
                        horizontalAlignment: TextEdit.AlignRight
                        text: form.rulesPath
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        font.pointSize: PlatformStyle.callout
                        font.family: PlatformStyle.monoFamily
                        color: PlatformStyle.label
                    }
                    PlainButton {
                        objectName: "settingsRevealRules"
                        text: "Reveal"
                        Accessible.name: "Reveal rules file"
                        enabled: form.rulesExists
                        onClicked: form.revealRules()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "SSH config" }
                    PathText { objectName: "settingsConfigPath"; text: form.configPath }
                    PlainButton {
                        objectName: "settingsOpenConfig"
                        text: "Open"
                        Accessible.name: "Open SSH config"
                        enabled: form.configExists
                        onClicked: form.openConfig()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Backups" }
                    PathText {
                        objectName: "settingsBackupsPath"
                        text: form.backupsPath
                        wrapMode: Text.NoWrap
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    PlainButton {
                        objectName: "settingsRevealBackups"
                        text: "Reveal"
                        Accessible.name: "Reveal backups"
                        enabled: form.backupsExists
                        onClicked: form.revealBackups()
                    }
                }
            }

            Group {
                Layout.topMargin: 8
                PlainButton {
                    objectName: "settingsTurnOff"
                    text: "Turn Off App-Managed Rules…"
                    Layout.maximumWidth: parent ? parent.width : Infinity
                    destructive: true
                    enabled: form.canTurnOff
                    onClicked: confirm.open()
                }
            }
            GroupFooter { text: "Removes the two lines the app added to your SSH config. Your keys and the rules file stay, so you can turn it back on later." }
        }
    }

    // The turn-off confirmation: Escape cancels.
    Dialog {
        id: confirm
        objectName: "settingsTurnOffDialog"
        // The name screen readers give the dialog (its content draws the title).
        title: "Turn off app-managed rules?"
        header: null
        modal: true
        closePolicy: Popup.CloseOnEscape
        anchors.centerIn: parent
        width: 400
        padding: 20
        background: Rectangle {
            color: PlatformStyle.sheet
            radius: 12
            border.width: 1
            border.color: PlatformStyle.separator
        }
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
        // Drawn as the keyboard's focus: the user sees what Return and Space press.
        onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

        // Return presses the focused button (Cancel cancels); it never turns off by itself.
        contentItem: SheetScope {
            canConfirm: false
            implicitWidth: confirmColumn.implicitWidth
            implicitHeight: confirmColumn.implicitHeight
            ColumnLayout {
                id: confirmColumn
                anchors.fill: parent
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    text: "Turn off app-managed rules?"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: PlatformStyle.headline
                    font.bold: true
                    color: PlatformStyle.label
                }
                Text {
                    Layout.fillWidth: true
                    text: "ssh will stop using the per-address keys until you turn rules back on. A backup of your config is saved first."
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: PlatformStyle.body
                    color: PlatformStyle.secondaryLabel
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    PlainButton {
                        id: cancelButton
                        objectName: "settingsTurnOffCancel"
                        text: "Cancel"
                        onClicked: confirm.close()
                    }
                    PlainButton {
                        objectName: "settingsTurnOffConfirm"
                        text: "Turn Off"
                        destructive: true
                        onClicked: {
                            confirm.close()
                            form.turnOff()
                        }
                    }
                }
            }
        }
    }
}
