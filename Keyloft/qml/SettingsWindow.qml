import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Keyloft

// The Settings window's frame around the settings form.
Window {
    id: settings
    objectName: "settingsWindow"
    title: "Keyloft Settings"
    width: 560
    height: Math.max(420, settingsView.implicitHeight)
    minimumWidth: 420
    minimumHeight: 300
    color: Theme.background
    visible: false

    Shortcut {
        sequence: "Escape"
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
