pragma Singleton
import QtQuick

// The plain sheets and the Settings window: the platform's own dark colours and text styles
// (in points), not the neon theme.
QtObject {
    readonly property color red: "#ff453a"
    readonly property color green: "#30d158"
    readonly property color orange: "#ff9f0a"
    readonly property color accent: "#0a84ff"
    readonly property color sheet: "#232428"
    readonly property color group: "#2c2d32"
    readonly property color separator: Qt.rgba(1, 1, 1, 0.1)
    readonly property color label: "#f2f2f7"
    readonly property color secondaryLabel: Qt.rgba(235 / 255, 235 / 255, 245 / 255, 0.6)

    readonly property real title2: 17
    readonly property real title3: 15
    readonly property real headline: 13
    readonly property real body: 13
    readonly property real callout: 12
    readonly property real caption: 10

    readonly property string monoFamily: "monospace"
}
