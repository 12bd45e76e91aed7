import QtQuick
import QtQuick.Controls

// The platform's rounded text field; its accessible name is its title.
TextField {
    id: field

    property string title: ""
    property bool mono: false
    // The spoken name, when the title shown is longer than the field's name.
    property string accessibleName: title

    font.pointSize: PlatformStyle.body
    font.family: mono ? PlatformStyle.monoFamily : font.family
    selectByMouse: true
    Accessible.name: accessibleName

    // The style's placeholder is a Text on automatic format, which would render markup.
    Component.onCompleted: {
        for (let i = 0; i < children.length; ++i)
            if (children[i].textFormat !== undefined)
                children[i].textFormat = Text.PlainText
    }
}
