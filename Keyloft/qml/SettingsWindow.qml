import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Keyloft

// The Settings window's frame; its form arrives with the settings work.
Window {
    id: settings
    objectName: "settingsWindow"
    title: "Keyloft Settings"
    width: 520
    height: 420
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
    }
}
