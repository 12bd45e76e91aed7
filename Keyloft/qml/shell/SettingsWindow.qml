import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Keyloft

// The Settings window's frame around the settings form, in the main window's dark palette.
ApplicationWindow {
    id: settings
    objectName: "settingsWindow"
    title: "Keyloft Settings"
    // A fixed width; the height is the form's own.
    width: 560
    height: settingsView.implicitHeight
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: settingsView.implicitHeight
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
