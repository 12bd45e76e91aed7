import QtQuick
import QtQuick.Controls

// A modal sheet in the platform's plain look. Escape cancels; it opens once built.
Dialog {
    id: sheet

    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    padding: 0
    focus: true
    header: null

    background: Rectangle {
        color: PlatformStyle.sheet
        radius: 12
        border.width: 1
        border.color: PlatformStyle.separator
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    Component.onCompleted: open()
}
