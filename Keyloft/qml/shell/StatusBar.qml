import QtQuick
import QtQuick.Layouts
import Keyloft

// The bottom band: counts, the engine's state with a dot, the OpenSSH version and the encoding.
Rectangle {
    id: bar

    // Until the first load the counts are unknown, not zero: they stay hidden.
    property bool loaded: true
    property int keyCount: 0
    property int linkedHosts: 0
    property string statusText: ""
    property color statusColor: Theme.amber
    property string opensshVersion: ""

    implicitHeight: 32
    color: Theme.panel

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.hairline
    }

    component BarText: Text {
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.textSecondary
        Layout.alignment: Qt.AlignVCenter
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Row {
            visible: bar.loaded
            Layout.alignment: Qt.AlignVCenter
            // Qt publishes no plain Text on the accessibility bus: each reading is one named text.
            Accessible.role: Accessible.StaticText
            Accessible.name: bar.keyCount + " Keys configured"
            BarText {
                objectName: "keyCountText"
                text: String(bar.keyCount)
                color: Theme.cyan
            }
            BarText { text: " Keys configured" }
        }
        BarText { visible: bar.loaded; text: "·"; color: Theme.textTertiary }
        Row {
            visible: bar.loaded
            Layout.alignment: Qt.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: bar.linkedHosts + " Hosts linked"
            BarText {
                objectName: "linkedHostsText"
                text: String(bar.linkedHosts)
                color: Theme.cyan
            }
            BarText { text: " Hosts linked" }
        }
        BarText { visible: bar.loaded; text: "·"; color: Theme.textTertiary }
        Row {
            spacing: 6
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            clip: true
            Item {
                width: 7
                height: 7
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    anchors.centerIn: parent
                    width: 11
                    height: 11
                    radius: 5.5
                    color: Theme.alpha(bar.statusColor, 0.25)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 3.5
                    color: bar.statusColor
                }
            }
            BarText {
                objectName: "statusText"
                text: bar.statusText
                Accessible.role: Accessible.StaticText
                Accessible.name: bar.statusText
                color: bar.statusColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        NeonPill {
            objectName: "opensshVersionPill"
            visible: bar.opensshVersion !== ""
            text: bar.opensshVersion
            tint: Theme.textSecondary
            mono: true
            Layout.alignment: Qt.AlignVCenter
        }
        NeonPill {
            text: "UTF-8"
            tint: Theme.sky
            mono: true
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
