import QtQuick
import QtQuick.Controls

// The platform's rounded text field; its accessible name is its title.
TextField {
    id: field

    property string title: ""
    property bool mono: false

    font.pointSize: PlatformStyle.body
    font.family: mono ? PlatformStyle.monoFamily : font.family
    selectByMouse: true
    Accessible.name: title
}
