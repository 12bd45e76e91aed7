import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// The left pane: a header with the key count and the ssh folder, then one scrolling list of the
// Config Matrix card, the empty state, a card per key in key order and a card per missing key.
Rectangle {
    id: column

    readonly property alias flickable: flick
    readonly property int keyCount: cards.count

    objectName: "keysColumn"
    anchors.fill: parent
    color: Theme.background

    // A new highlighted key: centre its card. The highlight is cleared from here, not from the
    // card, so a reload that rebuilds the cards can't leave it set.
    Connections {
        target: appModel
        function onHighlightedKeyIDChanged() {
            const id = appModel.highlightedKeyID
            if (id === null || id === undefined)
                return
            column.scrollToKey(id)
            clearHighlight.keyID = id
            clearHighlight.restart()
        }
    }
    Timer {
        id: clearHighlight
        property string keyID: ""
        interval: 350
        onTriggered: appModel.clearHighlightedKeyID(keyID)
    }

    function cardFor(id) {
        for (let i = 0; i < cards.count; ++i) {
            const card = cards.itemAt(i)
            if (card && card.keyID === id)
                return card
        }
        return null
    }

    function scrollToKey(id) {
        const card = cardFor(id)
        if (!card)
            return
        const centre = card.mapToItem(flick.contentItem, 0, card.height / 2).y
        const limit = Math.max(0, flick.contentHeight - flick.height)
        scroll.to = Math.max(0, Math.min(limit, centre - flick.height / 2))
        scroll.restart()
    }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        height: 52
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            spacing: 8
            SectionTitle {
                objectName: "keysTitle"
                title: "KEYS"
                count: cards.count
                tint: Theme.cyan
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "Default Directory:"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.textSecondary
            }
            Rectangle {
                implicitWidth: directory.implicitWidth + 20
                implicitHeight: directory.implicitHeight + 10
                radius: 7
                color: Theme.field
                border.width: 1
                border.color: Theme.border
                Text {
                    id: directory
                    objectName: "directoryChip"
                    anchors.centerIn: parent
                    text: KeyTexts.directoryText()
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                    color: Theme.textPrimary
                }
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.hairline
        }
    }

    Flickable {
        id: flick
        objectName: "keysList"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: list.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        NumberAnimation {
            id: scroll
            target: flick
            property: "contentY"
            duration: 350
            easing.type: Easing.InOutQuad
        }

        ColumnLayout {
            id: list
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 16

            ConfigMatrixCard {
                Layout.fillWidth: true
                scrollTarget: flick
            }

            ColumnLayout {
                objectName: "keysEmptyState"
                visible: appModel.hasLoaded && cards.count === 0 && missing.count === 0
                spacing: 10
                Layout.fillWidth: true
                Layout.topMargin: 40
                Layout.bottomMargin: 40
                Text {
                    text: Icons.key
                    textFormat: Text.PlainText
                    font.family: Theme.iconFamily
                    font.pixelSize: 40
                    color: Theme.textSecondary
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    text: "No SSH keys yet"
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    text: "A key lets you sign in to servers and Git hosts without a password."
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: Theme.textSecondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                NeonButton {
                    objectName: "createFirstKey"
                    text: "Create Your First Key"
                    tint: Theme.cyan
                    filled: true
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: appModel.showNewKey = true
                }
            }

            Repeater {
                id: cards
                model: appModel.keys
                KeyCard {
                    Layout.fillWidth: true
                }
            }

            Repeater {
                id: missing
                model: appModel.missingKeys
                MissingKeyCard {
                    required property var modelData
                    Layout.fillWidth: true
                    path: modelData.path
                    uses: modelData.uses
                }
            }
        }
    }
}
