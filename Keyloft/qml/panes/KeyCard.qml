import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// One key: what it is, where its files lie, its fingerprint, issues and repairs, its public key,
// its menu, and the addresses and Host blocks that use it. Addresses dropped on it get this key.
Item {
    id: card

    required property var key
    required property int index
    // The model's roles: the chips of the addresses with this key (one opaque value, handed
    // to the chip list as it is), how many there are, and the chips of the config-host uses that
    // name it first ({use, info}).
    required property var addresses
    required property int addressCount
    required property var uses
    // The column's one key menu, opened here for this card's key.
    property KeyMenu keyMenu: null
    property bool isTargeted: false
    property bool pulse: false

    readonly property string keyID: key.id
    readonly property var info: KeyTexts.card(key)
    readonly property color keyColor: info.color
    readonly property bool selected: appModel.selectedKeyID === keyID
    readonly property bool inAgent: !!key.fingerprint && appModel.agentFingerprints.indexOf(key.fingerprint) >= 0
    readonly property real borderOpacity: isTargeted ? 0.95 : (selected ? 0.6 : 0.28)
    readonly property real glowOpacity: isTargeted || selected ? 0.3 : 0.08

    // The part of the chips' flow that the keys list shows, in the flow's coordinates, with half
    // a view more on each side; chips are made there only. Outside a list, every chip is made.
    readonly property Item listView: ListView.view
    readonly property real flowViewTop: listView
        ? listView.contentY - y - content.y - chipColumn.y - flow.y - listView.height / 2
        : -Infinity
    readonly property real flowViewBottom: listView ? flowViewTop + listView.height * 2 : Infinity

    objectName: "keyCard-" + key.name
    implicitHeight: content.implicitHeight + 36
    transformOrigin: Item.Center
    scale: pulse ? 1.012 : 1
    Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

    Accessible.role: Accessible.Grouping
    Accessible.name: KeyTexts.accessibilityLabel(key, addressCount)
    Accessible.onPressAction: appModel.selectedKeyID = keyID

    // From the keyboard: Tab reaches the card, Space or Return selects its key. The keys of a
    // focused button inside pass by: Return presses the button.
    activeFocusOnTab: true
    Keys.onPressed: event => {
        if (card.Window.activeFocusItem !== card)
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            appModel.selectedKeyID = card.keyID
            event.accepted = true
        }
    }

    // Glow.
    Rectangle {
        anchors.fill: parent
        anchors.margins: card.selected || card.isTargeted ? -5 : -3
        radius: 18
        color: Theme.alpha(card.keyColor, card.glowOpacity * 0.35)
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.card }
            GradientStop { position: 1; color: Theme.alpha(Theme.card, 0.85) }
        }
        border.width: card.isTargeted ? 2 : 1
        border.color: Theme.alpha(card.keyColor, card.borderOpacity)
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: Theme.textPrimary
        visible: card.activeFocus
    }
    // The accent strip along the leading edge, rounded with the card.
    Item {
        width: 4
        height: parent.height
        clip: true
        Rectangle {
            width: 28
            height: parent.height
            radius: 14
            gradient: Gradient {
                GradientStop { position: 0; color: card.keyColor }
                GradientStop { position: 1; color: Theme.alpha(card.keyColor, 0.55) }
            }
        }
    }

    // Under the content: a click on the card (not on a control inside) selects the key.
    MouseArea {
        objectName: "keyCardClick-" + card.key.name
        anchors.fill: parent
        onClicked: appModel.selectedKeyID = card.keyID
    }

    DropArea {
        objectName: "keyCardDrop-" + card.key.name
        anchors.fill: parent
        // Addresses of ours or text; anything else (files, images) is refused.
        onEntered: drag => {
            const wanted = AddressTexts.takesDrop(drag.formats)
            card.isTargeted = wanted
            if (wanted)
                drag.accept(Qt.CopyAction)
            else
                drag.accepted = false
        }
        onExited: card.isTargeted = false
        onDropped: drop => {
            const data = {}
            for (const format of drop.formats)
                data[format] = drop.getDataAsString(format)
            appModel.handleDropData(data, card.keyID)
            // Always a copy: a source told "moved" would delete what it dragged.
            drop.accept(Qt.CopyAction)
            card.isTargeted = false
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 22
        anchors.rightMargin: 18
        anchors.topMargin: 18
        anchors.bottomMargin: 18
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Rectangle {
                width: 34
                height: 34
                radius: 9
                color: Theme.alpha(card.keyColor, 0.12)
                border.width: 1
                border.color: Theme.alpha(card.keyColor, 0.5)
                Text {
                    anchors.centerIn: parent
                    text: card.key.kind === "publicOnly" ? "\ue73c" : "\ue0da"
                    textFormat: Text.PlainText
                    font.family: Theme.iconFamily
                    font.pixelSize: 18
                    color: card.keyColor
                }
            }
            Text {
                objectName: "keyName"
                text: card.key.name
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: card.keyColor
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 40
            }
            NeonPill {
                text: card.key.algorithm
                tint: card.keyColor
                mono: true
            }
            NeonPill {
                objectName: "encryptionBadge-" + card.key.name
                visible: card.info.badge !== null
                text: card.info.badge ? card.info.badge.text : ""
                glyph: card.info.badge ? Icons.glyph(card.info.badge.glyph) || card.glyphFor(card.info.badge.glyph) : ""
                tint: card.info.badge ? Theme.tint(card.info.badge.tint) : Theme.textSecondary
                ToolTip.visible: badgeHover.hovered && card.info.badge !== null && card.info.badge.help !== ""
                ToolTip.text: card.info.badge ? card.info.badge.help : ""
                ToolTip.delay: 600
                HoverHandler { id: badgeHover }
            }
            NeonPill {
                objectName: "inAgent-" + card.key.name
                visible: card.inAgent
                text: "In agent"
                glyph: "\uea0b"
                tint: Theme.green
            }
            NeonIconButton {
                id: menuButton
                objectName: "keyMenu-" + card.key.name
                glyph: "\ue5d3"
                implicitWidth: 28
                implicitHeight: 28
                accessibleName: "More actions for " + card.key.name
                onClicked: card.keyMenu.openFor(card.key, menuButton)
                // A menu button without a frame: a faint fill under the pointer, a ring on focus.
                background: Rectangle {
                    radius: 7
                    color: menuButton.down || menuButton.hovered ? Theme.alpha(Theme.textPrimary, 0.08) : "transparent"
                    border.width: menuButton.visualFocus ? 1 : 0
                    border.color: Theme.textPrimary
                }
            }
        }

        AbstractButton {
            id: fileLine
            objectName: "keyFiles-" + card.key.name
            Layout.fillWidth: true
            implicitHeight: fileRow.implicitHeight
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Show the files of " + card.key.name + " in the file manager"
            Accessible.description: card.info.fileDescription
            Accessible.onPressAction: clicked()
            ToolTip.visible: hovered
            ToolTip.text: "Key files on disk — click to show in the file manager"
            ToolTip.delay: 600
            onClicked: KeyTexts.reveal(card.key)
            contentItem: RowLayout {
                id: fileRow
                spacing: 8
                Text {
                    text: "\ue873"
                    textFormat: Text.PlainText
                    font.family: Theme.iconFamily
                    font.pixelSize: 14
                    color: Theme.textSecondary
                }
                Text {
                    objectName: "fileDescription"
                    text: card.info.fileDescription
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 13
                    color: Theme.alpha(Theme.textPrimary, fileLine.visualFocus ? 1 : 0.92)
                    font.underline: fileLine.visualFocus
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle {
            visible: !!card.key.fingerprint || card.key.comment !== ""
            Layout.fillWidth: true
            implicitHeight: fingerprintRow.implicitHeight + 16
            radius: 8
            color: Theme.field
            RowLayout {
                id: fingerprintRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12
                AbstractButton {
                    id: fingerprintButton
                    objectName: "copyFingerprint-" + card.key.name
                    visible: !!card.key.fingerprint
                    Layout.fillWidth: card.key.comment === ""
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumWidth: 60
                    implicitWidth: fingerprintLabel.implicitWidth + fingerprintText.implicitWidth
                    implicitHeight: fingerprintText.implicitHeight
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: "Copy the fingerprint of " + card.key.name
                    Accessible.onPressAction: clicked()
                    ToolTip.visible: hovered
                    ToolTip.text: "Click to copy the fingerprint"
                    ToolTip.delay: 600
                    onClicked: KeyTexts.copyFingerprint(card.key.fingerprint)
                    contentItem: RowLayout {
                        spacing: 0
                        Text {
                            id: fingerprintLabel
                            text: "SHA256:"
                            textFormat: Text.PlainText
                            font.family: Theme.monoFamily
                            font.pixelSize: 12
                            font.underline: fingerprintButton.visualFocus
                            color: card.keyColor
                        }
                        Text {
                            id: fingerprintText
                            objectName: "fingerprint"
                            text: card.info.fingerprintTail
                            textFormat: Text.PlainText
                            font.family: Theme.monoFamily
                            font.pixelSize: 12
                            font.underline: fingerprintButton.visualFocus
                            color: Theme.textSecondary
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            Layout.fillWidth: true
                        }
                    }
                }
                Text {
                    objectName: "keyComment"
                    visible: card.key.comment !== ""
                    text: card.key.comment
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                    color: Theme.alpha(card.keyColor, 0.9)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Item { Layout.fillWidth: card.key.comment === "" && !card.key.fingerprint }
            }
        }

        Rectangle {
            visible: card.info.issues.length > 0
            Layout.fillWidth: true
            implicitHeight: issueColumn.implicitHeight + 20
            radius: 8
            color: Theme.alpha(Theme.amber, 0.07)
            border.width: 1
            border.color: Theme.alpha(Theme.amber, 0.25)
            ColumnLayout {
                id: issueColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                Repeater {
                    model: card.info.issues
                    RowLayout {
                        required property var modelData
                        spacing: 8
                        Layout.fillWidth: true
                        Text {
                            text: "\ue002"
                            textFormat: Text.PlainText
                            font.family: Theme.iconFamily
                            font.pixelSize: 14
                            color: Theme.amber
                            Layout.alignment: Qt.AlignTop
                        }
                        Text {
                            text: modelData.message
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: Theme.textPrimary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        NeonButton {
                            visible: modelData.button !== ""
                            objectName: modelData.action + "-" + card.key.name
                            text: modelData.button
                            tint: Theme.amber
                            compact: true
                            Accessible.name: modelData.button + " of " + card.key.name
                            onClicked: KeyTexts.perform(card.key, modelData.action)
                        }
                    }
                }
            }
        }

        Loader {
            active: !!card.key.publicKeyLine
            visible: active
            Layout.fillWidth: true
            sourceComponent: PublicKeyField {
                key: card.key
                keyColor: card.keyColor
            }
        }

        // A plain Column: a nested layout here kept the sizes of its first pass, so chips that
        // came later (the config's Host blocks) were drawn over the heading.
        Column {
            id: chipColumn
            spacing: 8
            Layout.fillWidth: true
            Text {
                objectName: "addressesHeading-" + card.key.name
                text: "Addresses"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Theme.textSecondary
            }
            // How a chip measures, with and without a warning (never shown).
            AddressChip {
                id: plainProbe
                objectName: "chipProbe"
                visible: false
            }
            AddressChip {
                id: warningProbe
                objectName: "chipProbe"
                visible: false
                warning: " "
            }
            // The chips flow in lines across the card. A card may hold thousands: their places
            // are worked out by the chip list, and only those near the view are made.
            Item {
                id: flow
                objectName: "keyCardFlow-" + card.key.name
                visible: card.addressCount + card.uses.length > 0
                // The card decides the width; lines wrap in it.
                width: parent.width
                height: chipList.contentHeight

                AddressChipList {
                    id: chipList
                    records: card.addresses
                    labelFont: plainProbe.labelFont
                    baseWidth: plainProbe.fixedWidth + 24
                    warningWidth: warningProbe.fixedWidth - plainProbe.fixedWidth
                    chipHeight: plainProbe.implicitHeight
                    warningChipHeight: warningProbe.implicitHeight
                    flowWidth: flow.width
                    spacing: 8
                    trailingSizes: card.trailingSizes(usesRepeater.count, usesRepeater.revision)
                    viewTop: card.flowViewTop
                    viewBottom: card.flowViewBottom
                }
                Repeater {
                    model: chipList
                    AddressChip {
                        required property string chipID
                        required property string chipPattern
                        required property string chipLabel
                        required property string chipWarning
                        required property string chipTooltip
                        required property real chipX
                        required property real chipY
                        required property real chipWidth
                        addressID: chipID
                        pattern: chipPattern
                        label: chipLabel
                        warning: chipWarning
                        tooltip: chipTooltip
                        tint: card.keyColor
                        x: chipX
                        y: chipY
                        width: chipWidth
                    }
                }
                Repeater {
                    id: usesRepeater
                    // Counts the chips made and gone, for the sizes' binding.
                    property int revision: 0
                    model: card.uses
                    onItemAdded: revision++
                    onItemRemoved: revision++
                    ConfigHostChip {
                        required property var modelData
                        required property int index
                        readonly property point place: chipList.trailingPositions[index] || Qt.point(0, 0)
                        use: modelData.use
                        info: modelData.info
                        tint: card.keyColor
                        x: place.x
                        y: place.y
                        width: Math.min(implicitWidth, flow.width)
                    }
                }
            }
            Item {
                objectName: "dropZone-" + card.key.name
                visible: card.addressCount === 0
                width: parent.width
                height: Math.max(36, dropText.implicitHeight + 16)
                DashedFrame {
                    anchors.fill: parent
                    radius: 9
                    strokeColor: card.isTargeted ? card.keyColor : Theme.border
                }
                Text {
                    id: dropText
                    anchors.centerIn: parent
                    width: parent.width - 24
                    horizontalAlignment: Text.AlignHCenter
                    text: card.info.dropZone
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: Theme.textTertiary
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    // The sizes of the config-host chips, which follow the address chips in the flow.
    function trailingSizes(count, revision) {
        const sizes = []
        for (let i = 0; i < count; ++i) {
            const chip = usesRepeater.itemAt(i)
            sizes.push(chip ? Qt.size(chip.implicitWidth, chip.implicitHeight) : Qt.size(0, 0))
        }
        return sizes
    }

    function glyphFor(name) {
        return { "person": "\ue7fd", "lock": "\ue897", "lock_open": "\ue898" }[name] || ""
    }
}
