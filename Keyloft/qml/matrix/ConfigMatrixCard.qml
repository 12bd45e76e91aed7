import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Keyloft

// The frame of the Config Matrix page: its name, the engine's state as a badge, a fold button,
// the page itself while unfolded, and a summary of the keys by algorithm.
Rectangle {
    id: card

    // The column's list: the wheel over the page scrolls it.
    property Flickable scrollTarget: null
    readonly property bool expanded: preferences.showConfigMatrix
    readonly property var badge: KeyTexts.engineBadgeOf(appModel.engineState, appModel.keychainDefaults,
                                                         appModel.hasLoaded)
    // The page starts once the window has drawn the first data, never on the way to it.
    readonly property bool pageWanted: expanded && (typeof appShell === "undefined" || appShell.dataDrawn)
    readonly property color badgeColor: Theme.tint(badge.tint)

    objectName: "configMatrixCard"
    implicitHeight: layout.implicitHeight
    radius: 14
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#0b1426" }
        GradientStop { position: 1; color: "#120b24" }
    }
    border.width: 1
    border.color: Theme.alpha(Theme.cyan, 0.35)

    ColumnLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Rectangle {
                implicitWidth: tag.implicitWidth + 16
                implicitHeight: tag.implicitHeight + 8
                radius: 5
                color: "transparent"
                border.width: 1
                border.color: Theme.alpha(Theme.cyan, 0.5)
                Text {
                    id: tag
                    anchors.centerIn: parent
                    text: "CONFIG MATRIX"
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.2
                    color: Theme.cyan
                }
            }
            Text {
                text: "Live Config Topology"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: card.badgeColor
                Rectangle {
                    anchors.centerIn: parent
                    width: 13
                    height: 13
                    radius: 6.5
                    color: Theme.alpha(card.badgeColor, 0.25)
                    z: -1
                }
            }
            Text {
                objectName: "engineBadge"
                text: card.badge.text
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: card.badgeColor
            }
            AbstractButton {
                id: fold
                objectName: "configMatrixFold"
                implicitWidth: 22
                implicitHeight: 22
                focusPolicy: Qt.StrongFocus
                Accessible.name: card.expanded ? "Hide the Config Matrix" : "Show the Config Matrix"
                Accessible.onPressAction: clicked()
                ToolTip.visible: hovered
                ToolTip.text: Accessible.name
                ToolTip.delay: 600
                onClicked: preferences.showConfigMatrix = !preferences.showConfigMatrix
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.cyan
                    visible: fold.visualFocus
                }
                contentItem: Text {
                    text: card.expanded ? "\ue5ce" : "\ue5cf"
                    textFormat: Text.PlainText
                    font.family: Theme.iconFamily
                    font.pixelSize: 18
                    color: fold.visualFocus ? Theme.textPrimary : Theme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        // The page's frame: black, rounded, a faint cyan edge. The page draws on a transparent
        // background, so the frame's corners show through it. It exists only while unfolded: folded,
        // no web view runs and no payload is read.
        Rectangle {
            id: frame
            objectName: "configMatrixFrame"
            visible: card.expanded
            color: "black"
            radius: 10
            clip: true
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.preferredHeight: card.expanded ? 115 : 0

            Loader {
                id: page
                objectName: "configMatrixPage"
                anchors.fill: parent
                asynchronous: true
                active: card.pageWanted
                visible: status === Loader.Ready && !stopped
                readonly property bool stopped: item !== null && item.bridge.stopped
                source: Qt.resolvedUrl("ConfigMatrixView.qml")
                onLoaded: {
                    item.payload = Qt.binding(() => appModel.visualizerPayloadJson)
                    item.isActive = Qt.binding(() => windowFocus.focused)
                    item.scrollTarget = Qt.binding(() => card.scrollTarget)
                    item.copyKeyRequested.connect(keyID => appModel.copyKeyFromMatrix(keyID))
                }
            }
            // The page gave up after its process kept ending: say so, in the card, not the page.
            Text {
                objectName: "configMatrixStopped"
                visible: page.stopped
                anchors.fill: parent
                anchors.margins: 12
                text: page.stopped ? page.item.bridge.stoppedText : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 13
                color: Theme.textSecondary
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: Theme.alpha(Theme.cyan, 0.18)
            }
        }
        WindowFocus {
            id: windowFocus
            window: card.Window.window
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            // Two lines at most; what still doesn't fit is elided and given whole as a tooltip.
            Text {
                id: summary
                objectName: "algorithmSummary"
                text: KeyTexts.summaryOf(appModel.sortedKeys, appModel.hasLoaded)
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: 12
                color: Theme.alpha(Theme.cyan, 0.85)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                readonly property string tip: truncated ? text : ""
                HoverHandler { id: summaryHover }
                ToolTip.visible: summary.tip !== "" && summaryHover.hovered
                ToolTip.text: summary.tip
                ToolTip.delay: 600
            }
            Rectangle {
                objectName: "agentPill"
                visible: card.badge.agentPill
                implicitWidth: pill.implicitWidth + 20
                implicitHeight: pill.implicitHeight + 8
                radius: 5
                color: Theme.alpha(Theme.amber, 0.1)
                border.width: 1
                border.color: Theme.alpha(Theme.amber, 0.45)
                Text {
                    id: pill
                    anchors.centerIn: parent
                    text: "Agent Auto-Add On"
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.amber
                }
            }
        }
    }
}
