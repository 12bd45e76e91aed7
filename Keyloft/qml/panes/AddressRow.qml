import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// One address rule in the pane: dot in the key's colour, pattern, alias host, warning, key
// badge and the captions that explain which key ssh really uses. It only shows; the pane
// attaches clicks, drags and the menu.
Item {
    id: row

    property string addressID: ""
    property string pattern: ""
    property string displayPattern: pattern
    property string hostName: ""
    property string badgeKind: "unassigned"
    property string badgeText: ""
    property string keyColor: ""
    property var captions: []
    property string warning: ""
    property string tooltip: ""
    property bool isSelected: false
    // The pointer is on a part that handles it itself (the warning, the example line): the row
    // neither drags nor selects from there.
    readonly property bool pointerOnPart: rowWarning.isHovering || exampleHovered
    property bool exampleHovered: false

    readonly property color dotColor: keyColor !== "" ? keyColor : Theme.textTertiary

    objectName: "addressRow-" + pattern
    implicitHeight: column.implicitHeight + 22

    Accessible.role: Accessible.ListItem
    Accessible.name: displayPattern + ", " + badgeText
    Accessible.selected: isSelected
    Accessible.selectable: true

    // Whether a point of the row lies on a part that handles the pointer itself.
    function partAt(px, py) {
        if (rowWarning.visible && rowWarning.contains(rowWarning.mapFromItem(row, px, py)))
            return true
        for (let i = 0; i < captionLines.count; ++i) {
            const line = captionLines.itemAt(i)
            if (line && line.captionKind === "aliasExample" && line.item
                    && line.item.contains(line.item.mapFromItem(row, px, py)))
                return true
        }
        return false
    }

    // The keyboard's current row: it takes the focus, so a screen reader reads its name.
    activeFocusOnTab: false
    Accessible.focusable: true
    Rectangle {
        objectName: "currentRowMark"
        anchors.fill: parent
        anchors.margins: -3
        radius: 14
        visible: row.activeFocus
        color: "transparent"
        border.width: 2
        border.color: Theme.cyan
        z: 1
    }

    // The glow of a selected row.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 15
        visible: row.isSelected
        color: Theme.alpha(Theme.blue, 0.18)
    }
    Rectangle {
        anchors.fill: parent
        radius: 11
        color: Theme.card
        gradient: row.isSelected ? selectedFill : null
        border.width: 1
        border.color: row.isSelected ? Theme.alpha(Theme.sky, 0.7) : Theme.hairline
        Gradient {
            id: selectedFill
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.blue }
            GradientStop { position: 1; color: Qt.rgba(124 / 255, 58 / 255, 237 / 255, 1) }
        }
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(patternText.implicitHeight, badge.height)

            Row {
                id: lead
                spacing: 10
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - trail.width - 6

                Item {
                    width: 8
                    height: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        radius: 7
                        visible: row.keyColor !== ""
                        color: Theme.alpha(row.dotColor, 0.3)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 4
                        color: row.dotColor
                    }
                }
                Text {
                    id: patternText
                    objectName: "rowPattern"
                    text: row.displayPattern
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    width: Math.min(implicitWidth, lead.width - 18 - (hostText.visible ? hostText.width + 10 : 0))
                    font.family: Theme.monoFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: row.isSelected ? "white" : Theme.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: hostText
                    visible: row.hostName !== ""
                    text: "→ " + row.hostName
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "connects to " + row.hostName
                    Accessible.ignored: !visible
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, lead.width / 2)
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                    color: Theme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Row {
                id: trail
                spacing: 8
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter

                WarningIcon {
                    id: rowWarning
                    objectName: "rowWarning"
                    visible: row.warning !== ""
                    message: row.warning
                    tint: Theme.amber
                    anchors.verticalCenter: parent.verticalCenter
                }
                Rectangle {
                    id: badge
                    objectName: "rowBadge"
                    readonly property color keyTint: row.keyColor !== "" ? row.keyColor : Theme.textTertiary
                    width: Math.min(badgeLabel.implicitWidth + 20, row.width * 0.45)
                    height: badgeLabel.implicitHeight + 8
                    radius: 6
                    anchors.verticalCenter: parent.verticalCenter
                    color: row.badgeKind === "key"
                           ? (row.isSelected ? Qt.rgba(0, 0, 0, 0.25) : Theme.alpha(keyTint, 0.1))
                           : row.badgeKind === "missing" ? "transparent" : Qt.rgba(1, 1, 1, 0.03)
                    border.width: 1
                    border.color: row.badgeKind === "key"
                                  ? (row.isSelected ? Qt.rgba(1, 1, 1, 0.4) : Theme.alpha(keyTint, 0.4))
                                  : row.badgeKind === "missing" ? Theme.alpha(Theme.red, 0.5) : Theme.hairline
                    Text {
                        id: badgeLabel
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width - 20)
                        elide: Text.ElideRight
                        text: row.badgeText
                        textFormat: Text.PlainText
                        font.family: row.badgeKind === "unassigned" ? font.family : Theme.monoFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        font.italic: row.badgeKind === "unassigned"
                        color: row.badgeKind === "key" ? (row.isSelected ? "white" : badge.keyTint)
                               : row.badgeKind === "missing" ? Theme.red : Theme.textTertiary
                    }
                }
            }
        }

        Repeater {
            id: captionLines
            model: row.captions
            delegate: Loader {
                required property var modelData
                x: 18
                width: column.width - 18
                sourceComponent: modelData.kind === "aliasExample" ? exampleLine : captionLine
                property string captionText: modelData.text
                property string captionKind: modelData.kind
            }
        }
    }

    Component {
        id: captionLine
        Text {
            objectName: "rowCaption"
            text: parent ? parent.captionText : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: parent && parent.captionKind === "alsoOffers" ? Theme.amber : Theme.textSecondary
        }
    }
    Component {
        id: exampleLine
        TextEdit {
            objectName: "rowCaption"
            text: parent ? parent.captionText : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: Theme.monoFamily
            font.pixelSize: 11
            color: Theme.textSecondary
            selectionColor: Theme.alpha(Theme.cyan, 0.35)
            HoverHandler {
                cursorShape: Qt.IBeamCursor
                onHoveredChanged: row.exampleHovered = hovered
            }
        }
    }

    ToolTip.visible: tooltip !== "" && rowHover.hovered && !rowWarning.showPopover
    ToolTip.text: tooltip
    ToolTip.delay: 600
    HoverHandler { id: rowHover }
}
