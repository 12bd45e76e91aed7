import QtQuick
import QtQuick.Controls

// A modal sheet in the platform's plain look. Escape cancels; it opens once built. It never grows
// past the window: its content (a SheetScope with a body) scrolls inside instead.
Dialog {
    id: sheet

    readonly property real windowMargin: 24

    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    height: Overlay.overlay ? Math.min(implicitHeight, Overlay.overlay.height - 2 * windowMargin) : implicitHeight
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
