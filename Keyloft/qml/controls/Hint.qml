import QtQuick
import QtQuick.Layouts
import Keyloft

// A small note under a field; wraps, never cut off.
Text {
    Layout.fillWidth: true
    leftPadding: 2
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    // 11.5 pixels
    font.pointSize: 8.625
    color: Theme.textTertiary
    // Qt publishes no plain Text on the accessibility bus.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
