pragma Singleton
import QtQuick
import Keyloft

// The one dark look of every window: near-black panels, light grey text and saturated accents.
QtObject {
    readonly property color background: "#05070d"
    readonly property color panel: "#090d16"
    readonly property color card: "#0d121d"
    readonly property color field: "#070a11"
    readonly property color hairline: Qt.rgba(1, 1, 1, 0.07)
    readonly property color border: Qt.rgba(1, 1, 1, 0.13)
    readonly property color textPrimary: "#e6edf7"
    readonly property color textSecondary: "#8b97ab"
    readonly property color textTertiary: "#56627a"
    readonly property color cyan: "#00e5ff"
    readonly property color magenta: "#ff2bd6"
    readonly property color amber: "#ffb000"
    readonly property color violet: "#9d7bff"
    readonly property color mint: "#38f5c8"
    readonly property color green: "#39ff88"
    readonly property color red: "#ff3d6e"
    readonly property color sky: "#5ad1ff"
    readonly property color blue: "#3b82f6"
    // The eight key colours as hex texts, in the order a key's colour index picks them.
    readonly property var keyPalette: KeyPalette.colors

    readonly property string monoFamily: "monospace"
    readonly property string iconFamily: "Material Icons"

    // A tint named by the C++ side (ShellText) as one of the constants above.
    function tint(name) {
        const value = this[name]
        return value === undefined ? textSecondary : value
    }

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
}
