import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// The left pane: a header with the key count and the ssh folder, then one scrolling list of the
// Config Matrix card and the empty state, a card per key in key order (built as they scroll
// in), and a card per missing key.
Rectangle {
    id: column

    readonly property alias flickable: flick
    readonly property int keyCount: flick.count
    // The key whose card pulses: set when the model highlights a key, cleared once the scroll
    // to it has ended and the pulse has been seen.
    property string pulseKeyID: ""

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
            column.pulseKeyID = id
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
    // The keys read anew with other ids (a rename) rebuild the list, which would start at its
    // top again: the view stays where it stood, and a renamed card comes into view. The cards in
    // view are the anchors: after a rebuild the first of them that is still there stands where
    // it stood. A content position alone would not do: the heights of the cards above the view
    // are estimates until they are built again.
    property real keptContentY: 0
    property bool rebuilding: false
    property var keptCards: []
    Connections {
        target: appModel.keys
        function onModelAboutToBeReset() {
            column.keptContentY = flick.contentY
            column.keptCards = column.cardsInView()
            column.rebuilding = true
        }
        function onModelReset() {
            flick.contentY = column.keptContentY
            Qt.callLater(column.settleAfterReset)
        }
    }
    // The built cards that show in the view, top first, each with its top in the view.
    function cardsInView() {
        const cards = []
        const children = flick.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            const card = children[i]
            if (card.keyID === undefined || !card.visible)
                continue
            const top = card.y - flick.contentY
            if (top + card.height > 0 && top < flick.height)
                cards.push({id: card.keyID, top: top})
        }
        cards.sort((a, b) => a.top - b.top)
        return cards
    }
    function settleAfterReset() {
        if (rebuilding) {
            flick.contentY = keptContentY
            placeAnchor()
        }
        rebuilding = false
        keptCards = []
        noteScroll()
    }
    function placeAnchor() {
        for (let i = 0; i < keptCards.length; ++i) {
            const index = appModel.keys.indexOfKey(keptCards[i].id)
            if (index < 0)
                continue
            let card = flick.itemAtIndex(index)
            if (!card) {
                flick.positionViewAtIndex(index, ListView.Beginning)
                card = flick.itemAtIndex(index)
            }
            if (!card)
                return
            flick.forceLayout()
            const top = flick.originY - flick.topMargin
            const bottom = Math.max(top, flick.originY + flick.contentHeight + flick.bottomMargin - flick.height)
            flick.contentY = Math.max(top, Math.min(bottom, card.y - keptCards[i].top))
            return
        }
    }
    Connections {
        target: appModel
        function onKeyRenamed(oldID, newID) {
            // A renamed card that was in view is the first anchor: it stands where it stood.
            let kept = false
            if (column.rebuilding) {
                const cards = column.keptCards
                for (let i = 0; i < cards.length; ++i) {
                    if (cards[i].id === oldID || cards[i].id === newID) {
                        cards.unshift({id: newID, top: cards[i].top})
                        kept = true
                        break
                    }
                }
                column.keptCards = cards
                column.settleAfterReset()
            }
            const card = flick.itemAtIndex(appModel.keys.indexOfKey(newID))
            if (!card || (!kept && !column.shownWhole(card)))
                column.scrollToKey(newID)
        }
    }
    function shownWhole(item) {
        const box = item.mapToItem(flick, 0, 0, item.width, item.height)
        return box.y >= 0 && box.y + box.height <= flick.height
    }

    // The list's header changes height (the Config Matrix folds or unfolds, the loading line
    // goes): a view standing inside the header keeps its distance from the top, so folding and
    // unfolding again comes back to the same place; one below it stays on its cards.
    property real fromTop: 0
    property real headerSeen: -1
    function headerTop() {
        return flick.headerItem ? flick.headerItem.y - flick.topMargin : flick.originY - flick.topMargin
    }
    function noteScroll() {
        if (!rebuilding && flick.headerItem && flick.headerItem.height === headerSeen)
            fromTop = flick.contentY - headerTop()
    }
    function headerResized(height) {
        if (headerSeen < 0) {
            headerSeen = height
            return
        }
        Qt.callLater(followHeader, fromTop < headerSeen)
    }
    function followHeader(inside) {
        if (!flick.headerItem)
            return
        if (inside && !rebuilding) {
            const distance = fromTop
            flick.forceLayout()
            const top = headerTop()
            const bottom = Math.max(top, flick.originY + flick.contentHeight + flick.bottomMargin - flick.height)
            flick.contentY = Math.min(bottom, top + distance)
        }
        headerSeen = flick.headerItem.height
        noteScroll()
    }

    Timer {
        id: pulseOff
        interval: 350
        onTriggered: column.pulseKeyID = ""
    }

    // The card of a key, built (and scrolled to) if it wasn't; null for an unknown id.
    function cardFor(id) {
        const index = appModel.keys.indexOfKey(id)
        if (index < 0)
            return null
        let card = flick.itemAtIndex(index)
        if (!card) {
            flick.positionViewAtIndex(index, ListView.Contain)
            card = flick.itemAtIndex(index)
        }
        return card
    }

    function scrollToKey(id) {
        const index = appModel.keys.indexOfKey(id)
        if (index < 0)
            return
        // Where the view would stand with the card centred, then back to glide there.
        const from = flick.contentY
        flick.positionViewAtIndex(index, ListView.Center)
        const to = flick.contentY
        flick.contentY = from
        scroll.index = index
        scroll.to = to
        scroll.restart()
    }

    // Keeps the item with the keyboard focus in view (a card scrolled out by Tab included).
    function reveal(item) {
        if (!item || !flick.contentItem || !isDescendant(item, flick.contentItem))
            return
        const box = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const top = flick.originY - flick.topMargin
        const bottom = Math.max(top, flick.originY + flick.contentHeight + flick.bottomMargin - flick.height)
        let y = flick.contentY
        if (box.y + box.height > y + flick.height)
            y = box.y + box.height - flick.height + 8
        if (box.y < y)
            y = box.y - 8
        flick.contentY = Math.max(top, Math.min(bottom, y))
    }

    // Once more after the cards built by the first try have their sizes.
    function recentre(index) {
        if (index >= 0 && index < flick.count && !scroll.running)
            flick.positionViewAtIndex(index, ListView.Center)
    }

    function revealFocus() { reveal(column.Window.activeFocusItem) }

    function isDescendant(item, ancestor) {
        for (let p = item; p; p = p.parent)
            if (p === ancestor)
                return true
        return false
    }

    Connections {
        target: column.Window.window
        // After the focus change has ended: scrolling builds and drops cards.
        function onActiveFocusItemChanged() { Qt.callLater(column.revealFocus) }
    }

    KeyMenu { id: sharedKeyMenu }
    // One of each for every chip of the column, found by the chips through these names.
    readonly property alias sharedAddressMenu: addressMenu
    readonly property alias sharedConfigHostMenu: configHostMenu
    readonly property alias sharedWarningPopover: warningPopover
    AddressMenuItems { id: addressMenu }
    ConfigHostMenu { id: configHostMenu }
    WarningPopover { id: warningPopover }

    // Tab past a card's last control goes to the next card (Shift+Tab on a card to the previous
    // card's last control), built first if it wasn't.
    ListTabPager {
        list: flick
        target: column
    }

    function tabOut(index, forward) {
        const target = index + (forward ? 1 : -1)
        if (target < 0 || target >= flick.count)
            return false
        flick.positionViewAtIndex(target, ListView.Contain)
        const card = flick.itemAtIndex(target)
        if (!card)
            return false
        let focus = card
        if (!forward) {
            for (let item = card.nextItemInFocusChain(true); item && item !== card && isDescendant(item, card);
                 item = item.nextItemInFocusChain(true))
                focus = item
        }
        focus.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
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
                count: flick.count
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

    ListView {
        id: flick
        objectName: "keysList"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        spacing: 16
        topMargin: 16
        bottomMargin: 16
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        model: appModel.keys
        // The view keeps the focus on the card the keyboard is in; no key moves a current item.
        keyNavigationEnabled: false
        onContentYChanged: column.noteScroll()

        NumberAnimation {
            id: scroll
            property int index: -1
            target: flick
            property: "contentY"
            duration: 350
            easing.type: Easing.InOutQuad
            // Cards built on the way may have other heights than estimated: centre it exactly.
            onStopped: {
                flick.positionViewAtIndex(index, ListView.Center)
                Qt.callLater(column.recentre, index)
                pulseOff.restart()
            }
        }

        header: ColumnLayout {
            width: flick.width
            spacing: 16
            onHeightChanged: column.headerResized(height)

            ConfigMatrixCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                scrollTarget: flick
            }

            // Until the first load: the keys are unknown, not absent.
            Text {
                objectName: "keysLoading"
                visible: !appModel.hasLoaded
                text: "Loading keys…"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.textSecondary
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: 40
            }

            ColumnLayout {
                objectName: "keysEmptyState"
                visible: appModel.hasLoaded && flick.count === 0 && appModel.missingKeys.length === 0
                spacing: 10
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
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
            // The list's spacing between the header and the first card.
            Item { Layout.preferredHeight: 0 }
        }

        delegate: KeyCard {
            id: keyCard
            x: 16
            width: flick.width - 32
            height: implicitHeight
            keyMenu: sharedKeyMenu
            pulse: column.pulseKeyID !== "" && column.pulseKeyID === keyID
        }

        footer: Column {
            width: flick.width
            topPadding: missing.count > 0 ? 16 : 0
            spacing: 16
            Repeater {
                id: missing
                model: appModel.missingKeys
                MissingKeyCard {
                    required property var modelData
                    x: 16
                    width: flick.width - 32
                    path: modelData.path
                    uses: modelData.uses
                }
            }
        }
    }
}
