import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Keyloft

// The Settings window's frame around the settings form, in the main window's dark palette.
ApplicationWindow {
    id: settings
    objectName: "settingsWindow"
    title: "Keyloft Settings"
    // A fixed width; the height is the form's own, as far as the screen has room for it: a taller
    // form (large text) scrolls inside.
    readonly property real formHeight: Math.min(settingsView.implicitHeight,
                                                Math.max(200, Screen.desktopAvailableHeight))
    width: 560
    height: formHeight
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: formHeight
    maximumHeight: settingsView.implicitHeight
    color: Theme.background
    visible: false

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

    Shortcut {
        sequence: "Escape"
        enabled: !settingsView.confirming
        onActivated: settings.close()
    }

    Item {
        id: formSlot
        objectName: "settingsFormSlot"
        anchors.fill: parent

        SettingsView {
            id: settingsView
            objectName: "settingsView"
            anchors.fill: parent
        }
    }
}
