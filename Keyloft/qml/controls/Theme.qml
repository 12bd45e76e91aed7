pragma Singleton
import QtQuick
import Keyloft

// The one dark look of every window: near-black panels, light grey text and saturated accents.
// The colours come from the table the widgets read too (ThemeColors).
QtObject {
    readonly property color background: ThemeColors.color("background")
    readonly property color panel: ThemeColors.color("panel")
    readonly property color card: ThemeColors.color("card")
    readonly property color field: ThemeColors.color("field")
    readonly property color hairline: Qt.rgba(1, 1, 1, 0.07)
    readonly property color border: Qt.rgba(1, 1, 1, 0.13)
    readonly property color textPrimary: ThemeColors.color("textPrimary")
    readonly property color textSecondary: ThemeColors.color("textSecondary")
    readonly property color textTertiary: ThemeColors.color("textTertiary")
    readonly property color cyan: ThemeColors.color("cyan")
    readonly property color magenta: ThemeColors.color("magenta")
    readonly property color amber: ThemeColors.color("amber")
    readonly property color violet: ThemeColors.color("violet")
    readonly property color mint: ThemeColors.color("mint")
    readonly property color green: ThemeColors.color("green")
    readonly property color red: ThemeColors.color("red")
    readonly property color sky: ThemeColors.color("sky")
    readonly property color blue: ThemeColors.color("blue")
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
