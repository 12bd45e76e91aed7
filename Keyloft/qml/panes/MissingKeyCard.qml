import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// A key file the user's config names but that doesn't exist: ssh skips it. Offers to remove the
// lines that name it (the sheet shows them and asks again).
Item {
    id: card

    property string path: ""
    property var uses: []
    readonly property string fileName: KeyTexts.missingFileName(path)

    objectName: "missingKey-" + fileName
    implicitHeight: content.implicitHeight + 36

    Accessible.role: Accessible.Grouping
    Accessible.name: fileName + ": file not found"

    DashedFrame {
        anchors.fill: parent
        radius: 14
        fillColor: Theme.alpha(Theme.red, 0.04)
        strokeColor: Theme.alpha(Theme.red, 0.45)
        dash: [6, 4]
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 18
        spacing: 10

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Rectangle {
                width: 34
                height: 34
                radius: 9
                color: Theme.alpha(Theme.red, 0.12)
                border.width: 1
                border.color: Theme.alpha(Theme.red, 0.5)
                Text {
                    anchors.centerIn: parent
                    text: Icons.keyOff
                    textFormat: Text.PlainText
                    font.family: Theme.iconFamily
                    font.pixelSize: 18
                    color: Theme.red
                }
            }
            Text {
                text: card.fileName
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.red
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 40
            }
            NeonPill {
                text: "File not found"
                glyph: Icons.warning
                tint: Theme.red
            }
            NeonButton {
                objectName: "removeMissing-" + card.fileName
                text: "Remove from Config…"
                tint: Theme.red
                compact: true
                Accessible.name: "Remove " + card.fileName + " from your SSH config"
                onClicked: KeyTexts.removeMissing(card.path)
            }
        }

        Text {
            objectName: "missingExplanation"
            text: KeyTexts.missingExplanation(card.path)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Flow {
            id: flow
            visible: card.uses.length > 0
            spacing: 8
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Repeater {
                model: card.uses
                ConfigHostChip {
                    required property var modelData
                    use: modelData.use
                    info: modelData.info
                    tint: Theme.red
                    width: Math.min(implicitWidth, flow.width)
                }
            }
        }
    }
}
