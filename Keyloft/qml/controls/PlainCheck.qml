import QtQuick
import QtQuick.Controls
import Keyloft

// The platform's default toggle in the plain sheets: a check box with a plain-text label.
CheckBox {
    id: control

    font.pointSize: PlatformStyle.body
    Accessible.name: text
    // The accessibility actions do what a click does: flip, then tell the form.
    function activate() {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
        control.clicked()
    }
    Accessible.onToggleAction: control.activate()
    Accessible.onPressAction: control.activate()

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: control.font
        color: PlatformStyle.label
        verticalAlignment: Text.AlignVCenter
    }
}
