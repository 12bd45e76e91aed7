import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// The main window: header, banners, the keys column and the address pane side by side, the
// status bar; the menus, the sheets and the Settings window.
ApplicationWindow {
    id: root

    property alias settingsWindow: settings
    // While a sheet or dialog is up, the menus' shortcuts wait: only the dialog's own keys act.
    // So they do while a file chooser is open, even one of the desktop's that Qt can't make modal.
    readonly property bool shortcutsEnabled: !sheetHost.anyOpen && !appCommands.choosing

    title: "Keyloft"
    width: 1120
    height: 720
    minimumWidth: ShellLayout.minimumWindowWidth
    minimumHeight: 560
    visible: true
    color: Theme.background

    // A rename or a new key's addresses still on their way: the window stays, says so, and
    // the application quits once their rules are written.
    onClosing: close => {
        if (appModel.changingFiles) {
            close.accepted = false
            appModel.quitWhenFilesDone()
        }
    }

    // Standard controls (menus, scroll bars, dialogs) take the dark look too.
    palette.window: Theme.background
    palette.windowText: Theme.textPrimary
    palette.base: Theme.field
    palette.alternateBase: Theme.card
    palette.text: Theme.textPrimary
    palette.button: Theme.card
    palette.buttonText: Theme.textPrimary
    palette.brightText: Theme.textPrimary
    palette.highlight: Theme.cyan
    palette.highlightedText: Theme.background
    palette.light: Theme.card
    palette.midlight: Theme.card
    palette.mid: Theme.border
    palette.dark: Theme.field
    palette.shadow: "black"
    palette.placeholderText: Theme.textTertiary
    palette.toolTipBase: Theme.card
    palette.toolTipText: Theme.textPrimary
    palette.link: Theme.cyan
    // Disabled menu items and controls read as unavailable.
    palette.disabled.windowText: Theme.textTertiary
    palette.disabled.text: Theme.textTertiary
    palette.disabled.buttonText: Theme.textTertiary
    palette.disabled.brightText: Theme.textTertiary

    // Moves keyboard focus where the model asks, then takes the request back, also when the
    // field already had focus, so the same request can come again.
    function applyFocusRequest() {
        const field = appModel.focusRequest
        if (field === null || field === undefined)
            return
        if (field === "testHost")
            header.focusTestHost()
        else {
            const pane = addressPaneSlot.children.length > 0 ? addressPaneSlot.children[0] : null
            if (pane && typeof pane.focusField === "function")
                pane.focusField(field)
        }
        appModel.focusRequest = null
    }
    Connections {
        target: appModel
        function onFocusRequestChanged() { root.applyFocusRequest() }
    }

    // Menu titles and items drawn as plain text (the controls' own labels render markup).
    component MenuEntry: MenuItem {
        id: entry
        Accessible.name: text
        Accessible.onPressAction: action ? action.trigger() : triggered()
        contentItem: Item {
            implicitWidth: entryText.implicitWidth + entryShortcut.implicitWidth + 32
            implicitHeight: entryText.implicitHeight
            Text {
                id: entryText
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                textFormat: Text.PlainText
                font: entry.font
                color: entry.enabled ? Theme.textPrimary : Theme.textTertiary
            }
            Text {
                id: entryShortcut
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: entry.action && entry.action.shortcut ? String(entry.action.shortcut) : ""
                textFormat: Text.PlainText
                font: entry.font
                color: Theme.textTertiary
            }
        }
    }

    // An open menu follows the pointer across the titles (the popup overlay lies over the bar
    // while a menu is open, and the titles take no hover anyway, see below). The window's own
    // mouse moves drive it: an item taking hover over the whole window would take it from every
    // control. Only a real move counts, and only while the menus were opened by the pointer: a
    // menu the keyboard chose stays, wherever the pointer rests.
    property bool menusByPointer: false
    // Set by a press on a title, read when the title opens its menu.
    property bool titlePressed: false
    PointerWatch {
        window: root
        onMoved: position => root.followMenuTitle(position)
    }
    function followMenuTitle(position) {
        const bar = root.menuBar
        let open = null
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i)
            if (title && title.menu && title.menu.opened)
                open = title
        }
        if (open === null || !root.menusByPointer)
            return
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i)
            if (!title || title === open || !title.enabled)
                continue
            if (title.contains(title.mapFromItem(null, position.x, position.y))) {
                root.titlePressed = true
                title.triggered()
                return
            }
        }
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        delegate: MenuBarItem {
            id: barItem
            Accessible.name: text.replace("&", "")
            // A screen reader's Press opens the title's menu, as a click does.
            Accessible.onPressAction: barItem.triggered()
            onPressed: root.titlePressed = true
            onCanceled: root.titlePressed = false
            // A mnemonic or a screen reader opens a keyboard's menu; Left and Right keep the kind.
            onTriggered: {
                root.menusByPointer = root.titlePressed
                root.titlePressed = false
            }
            contentItem: Text {
                text: barItem.text.replace("&", "")
                textFormat: Text.PlainText
                font: barItem.font
                color: Theme.textPrimary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            // The titles take no hover as controls: the bar's own handling of it leaves the last
            // title crossed lit and, after Escape with the pointer on a title, opens menus on
            // merely passing over the others. The look hears the pointer through its own handler.
            hoverEnabled: false
            HoverHandler { id: titleHover }
            background: Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                color: barItem.down || titleHover.hovered || (barItem.menu && barItem.menu.visible)
                       ? barItem.palette.mid : "transparent"
            }
        }
        background: Rectangle { color: Theme.panel }
        Menu {
            title: "&File"
            delegate: MenuEntry {}
            Action {
                objectName: "newKeyAction"
                text: "New Key…"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+N"
                onTriggered: appCommands.newKey()
            }
            Action {
                objectName: "importKeyAction"
                text: "Import Key…"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+Shift+I"
                onTriggered: appCommands.importKey()
            }
            MenuSeparator {}
            Action {
                objectName: "settingsAction"
                text: "Settings…"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+,"
                onTriggered: {
                    settings.show()
                    settings.requestActivate()
                }
            }
            MenuSeparator {}
            Action {
                objectName: "quitAction"
                text: "Quit"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "&Edit"
            delegate: MenuEntry {}
            Action {
                objectName: "undoAction"
                text: appCommands.undoTitle
                shortcut: "Ctrl+Z"
                enabled: root.shortcutsEnabled && appCommands.canUndo
                onTriggered: addressPaneView.keepUndoneRowsInView(() => appCommands.undo())
            }
            Action {
                objectName: "redoAction"
                text: appCommands.redoTitle
                shortcut: "Ctrl+Shift+Z"
                enabled: root.shortcutsEnabled && appCommands.canRedo
                onTriggered: addressPaneView.keepUndoneRowsInView(() => appCommands.redo())
            }
            MenuSeparator {}
            Action {
                objectName: "copyPublicKeyAction"
                text: "Copy Public Key"
                shortcut: "Ctrl+Shift+C"
                enabled: root.shortcutsEnabled && appCommands.canCopyPublicKey
                onTriggered: appCommands.copyPublicKey()
            }
            Action {
                objectName: "deleteAddressesAction"
                text: "Delete"
                shortcut: "Del"
                // Text fields keep their own Del, and a focused card's button is not the list.
                enabled: root.shortcutsEnabled && addressPaneView.paneState.listFocused
                         && addressPaneView.paneState.selection.length > 0
                onTriggered: addressPaneView.paneState.deleteSelection()
            }
            MenuSeparator {}
            Action {
                objectName: "findAddressAction"
                text: "Find Address"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+F"
                onTriggered: appCommands.findAddress()
            }
            Action {
                objectName: "testHostAction"
                text: "Test a Host…"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+L"
                onTriggered: appCommands.testAHost()
            }
        }
        Menu {
            title: "&View"
            delegate: MenuEntry {}
            Action {
                objectName: "refreshAction"
                text: "Refresh"
                enabled: root.shortcutsEnabled
                shortcut: "Ctrl+R"
                onTriggered: appCommands.refresh()
            }
        }
    }

    // Return and keypad Enter press the focused button, as they do in the sheets (Space does by
    // itself); a held key presses once. A field's Return stays the field's.
    function pressFocusedButton(event) {
        const button = root.activeFocusItem
        // Every button-like control (AbstractButton: buttons, links, switches).
        if (!button || typeof button.toggle !== "function" || button.checkable === undefined
                || button.clicked === undefined) {
            event.accepted = false
            return
        }
        event.accepted = true
        if (event.isAutoRepeat || !button.enabled)
            return
        // A press never unchecks a radio-like control.
        if (button.checkable && !(button.autoExclusive && button.checked)) {
            button.toggle()
            button.toggled()
        }
        button.clicked()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The one tooltip every control of the window shows (the engine shares it) takes no
        // input: a tooltip that comes to lie under the pointer, as its line scrolls, would take
        // the wheel from the column and the hover from its own control.
        Component.onCompleted: ToolTip.toolTip.enabled = false

        Keys.onReturnPressed: event => root.pressFocusedButton(event)
        Keys.onEnterPressed: event => root.pressFocusedButton(event)

        HeaderBar {
            id: header
            objectName: "headerBar"
            window: root
            Layout.fillWidth: true
        }
        StatusBanners {
            objectName: "statusBanners"
            Layout.fillWidth: true
        }
        SplitView {
            id: split
            objectName: "paneSplit"
            orientation: Qt.Horizontal
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The dragged width of the address pane; below 0 until the user drags.
            property real draggedWidth: -1

            handle: Rectangle {
                implicitWidth: ShellLayout.handleWidth
                color: SplitHandle.pressed ? Theme.alpha(Theme.cyan, 0.5)
                                           : (SplitHandle.hovered ? Theme.border : Theme.hairline)
            }

            onResizingChanged: {
                if (resizing)
                    return
                draggedWidth = addressPaneSlot.width
                // The drag replaced the binding; put it back, now from the dragged width.
                addressPaneSlot.SplitView.preferredWidth = Qt.binding(
                    () => ShellLayout.addressPaneWidth(split.width, split.draggedWidth))
            }

            Item {
                id: keysColumnSlot
                objectName: "keysColumnSlot"
                SplitView.minimumWidth: ShellLayout.keysMinimumWidth
                SplitView.fillWidth: true
                clip: true
                KeysColumn {}
            }
            Rectangle {
                id: addressPaneSlot
                objectName: "addressPaneSlot"
                color: Theme.panel
                clip: true
                SplitView.minimumWidth: ShellLayout.addressMinimumWidth
                SplitView.maximumWidth: ShellLayout.addressPaneMaximum(split.width)
                SplitView.preferredWidth: ShellLayout.addressPaneWidth(split.width, split.draggedWidth)

                AddressPaneView { id: addressPaneView }
            }
        }
        StatusBar {
            objectName: "statusBar"
            Layout.fillWidth: true
            loaded: appModel.hasLoaded
            keyCount: appModel.keys.count
            linkedHosts: appModel.linkedHostCount
            statusText: ShellText.status(appModel.engineState, appModel.keychainDefaults, appModel.hasLoaded)
            statusColor: Theme.tint(ShellText.tint(appModel.engineState, appModel.hasLoaded))
            opensshVersion: appModel.opensshVersion
        }
    }

    SheetHost {
        id: sheetHost
        objectName: "sheetHost"
    }

    SettingsWindow {
        id: settings
    }
}
