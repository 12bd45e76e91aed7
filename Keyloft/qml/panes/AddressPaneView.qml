import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Keyloft

// The right pane: every address rule with its key, the add field, the filter and sort, the
// user's own rules read-only and the rules-file preview. Takes chips (unassign) and text (add)
// dropped on it. Decisions live in AddressPaneState; this file lays out and forwards.
Rectangle {
    id: pane

    property alias paneState: paneState

    objectName: "addressPane"

    anchors.fill: parent
    color: Theme.panel

    // The window moves keyboard focus here when the model asks for a field.
    function focusField(field) {
        if (field === "filter")
            filterField.field.forceActiveFocus()
        else if (field === "addAddress")
            addField.field.forceActiveFocus()
    }

    // The height of the pane, shared out in this order: the header and the add row (always whole);
    // the preview's head and foot, with five lines of its box while it is open; the control below
    // the add row that has the focus; two rows of the list; the preview's box up to its full
    // height; the first lines of the typed entries; a third row; the rest of the controls (they
    // scroll beneath the add row in less); the list the rest.
    readonly property real headerHeight: 52
    readonly property real room: height - headerHeight - addSection.height
    readonly property real previewLeast: previewPanel.leastHeight + 32
    readonly property real previewFull: previewPanel.naturalHeight + 32
    readonly property real controlsNatural: controlsView.contentHeight
    readonly property real revealHeight: focusedControl ? Math.min(controlsNatural, focusedControl.height + 8) : 0
    readonly property real entryPeek: {
        if (!entryGroup.visible)
            return 0
        const lines = entryLinesView.visible ? entryLinesView.y + Math.min(entryLinesView.height, 2 * entryMetrics.height)
                                             : entryGroup.height
        return Math.min(controlsNatural, controls.y + lines)
    }
    readonly property real twoRows: rowsHeight(2, list.count, list.contentHeight)
    readonly property real threeRows: rowsHeight(3, list.count, list.contentHeight)

    readonly property real left1: room - previewLeast - revealHeight
    readonly property real left2: left1 - Math.max(0, Math.min(twoRows, left1))
    readonly property real boxGrowth: Math.max(0, Math.min(previewFull - previewLeast, left2))
    readonly property real left3: left2 - boxGrowth
    readonly property real peekGrowth: Math.max(0, Math.min(entryPeek - revealHeight, left3))
    readonly property real left4: left3 - peekGrowth
    readonly property real left5: left4 - Math.max(0, Math.min(threeRows - twoRows, left4))
    readonly property real controlsHeight: {
        const least = revealHeight + peekGrowth
        let shown = least + Math.max(0, Math.min(controlsNatural - least, left5))
        // The filter and the captions show whole or not at all; the entries' lines scroll on their own.
        const filterTop = controls.y + filterField.y
        const captionsTop = controls.y + captionsRow.y
        if (shown > filterTop && shown < filterTop + filterField.height)
            shown = entryGroup.visible ? controls.y + entryGroup.height : 0
        else if (shown > captionsTop && shown < controlsNatural)
            shown = filterTop + filterField.height
        return Math.max(least, shown)
    }
    readonly property real previewRoom: previewPanel.leastHeight + boxGrowth

    FontMetrics {
        id: entryMetrics
        font.pixelSize: 11
    }

    // The height of the list's first rows as drawn (fewer when it has fewer; the hint when it has
    // none). Called again whenever rows are built or change height.
    function rowsHeight(wanted, count, contentHeight) {
        const rows = Math.min(wanted, count)
        if (rows === 0 || contentHeight <= 0)
            return list.topMargin + (list.headerItem ? list.headerItem.height : 0)
        let total = list.topMargin + (rows - 1) * list.spacing
        for (let i = 0; i < rows; ++i) {
            const row = list.itemAtIndex(i)
            total += row ? row.height : 44
        }
        return total
    }

    // Where the keyboard focus is; a menu or popover taking it leaves the pane's own focus as it
    // was, so the Edit menu's Delete still acts on the list that held it.
    readonly property Item windowFocus: Window.activeFocusItem
    // The control below the add row that holds the focus: the controls keep room to show it.
    property Item focusedControl: null
    onWindowFocusChanged: {
        const item = windowFocus
        if (!item || isInside(item, pane.T.Overlay.overlay))
            return
        paneState.listFocused = onListOrRow(item)
        focusedControl = controlHolding(item)
        revealFocusedControl()
    }
    function isInside(item, ancestor) {
        for (let at = item; at; at = at.parent)
            if (at === ancestor)
                return true
        return false
    }
    // The list itself or one of its rows; not the user's own rules in its footer.
    function onListOrRow(item) {
        return isInside(item, list) && !(list.footerItem && isInside(item, list.footerItem))
    }
    // The part of the scrolled controls (the filter, the hint's link) that holds the item.
    function controlHolding(item) {
        for (let at = item; at; at = at.parent)
            if (at.parent === controls || at.parent === entryGroup)
                return at
        return null
    }
    // The focused control scrolls into view beneath the add row; a scroll the controls no
    // longer need (the pane grew) goes back.
    function revealFocusedControl() {
        const most = Math.max(0, controlsView.contentHeight - controlsView.height)
        if (controlsView.contentY > most)
            controlsView.contentY = most
        if (!focusedControl)
            return
        const box = focusedControl.mapToItem(controls, 0, 0, focusedControl.width, focusedControl.height)
        const top = box.y + controls.y - 4
        const bottom = box.y + box.height + controls.y + 4
        if (bottom > controlsView.contentY + controlsView.height)
            controlsView.contentY = Math.min(most, bottom - controlsView.height)
        if (top < controlsView.contentY)
            controlsView.contentY = Math.max(0, top)
    }

    // Undo and redo change the rows behind the list's view: the rows they bring back are scrolled
    // into view, and a list left past its end goes back to it.
    function keepUndoneRowsInView(step) {
        paneState.markRows()
        step()
        const restored = paneState.rowsSinceMark()
        list.forceLayout()
        if (restored.length === 2) {
            list.positionViewAtIndex(restored[1], ListView.Contain)
            list.positionViewAtIndex(restored[0], ListView.Contain)
        }
        list.returnToBounds()
    }

    AddressPaneState {
        id: paneState
        model: appModel
        onListFocusedChanged: if (listFocused && !list.activeFocus) list.forceActiveFocus()
        onNewTextChanged: if (addField.text !== newText) addField.text = newText
    }

    // The targeted tint over the panel colour.
    Rectangle {
        anchors.fill: parent
        color: Theme.alpha(Theme.blue, 0.06)
        visible: paneState.isTargeted
    }

    DropArea {
        id: dropArea
        objectName: "addressPaneDropArea"
        anchors.fill: parent
        onEntered: (drag) => {
            const wanted = AddressTexts.takesDrop(drag.formats)
            paneState.isTargeted = wanted
            if (wanted)
                drag.accept(Qt.CopyAction)
        }
        onExited: paneState.isTargeted = false
        onDropped: (drop) => {
            const data = {}
            for (const format of drop.formats)
                data[format] = drop.getDataAsString(format)
            // Always a copy: a source told "moved" would delete what it dragged.
            if (paneState.handleDropData(data))
                drop.accept(Qt.CopyAction)
            paneState.isTargeted = false
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: title with the count of all rules, and the sort menu.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            SectionTitle {
                objectName: "addressesTitle"
                anchors.left: parent.left
                anchors.leftMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                title: "ALL ADDRESSES"
                count: paneState.addressCount
                tint: Theme.blue
            }
            AbstractButton {
                id: sortButton
                objectName: "sortButton"
                anchors.right: parent.right
                anchors.rightMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: paneState.sortLabel
                Accessible.onPressAction: clicked()
                background: null
                contentItem: Text {
                    text: paneState.sortLabel
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    font.underline: sortButton.visualFocus
                    color: Theme.cyan
                }
                onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
                Menu {
                    id: sortMenu
                    title: "Sort by"
                    Repeater {
                        model: appModel.addressSortCases
                        delegate: MenuItem {
                            required property string modelData
                            text: modelData
                            checkable: true
                            checked: appModel.addressSort === modelData
                            Accessible.name: "Sort by " + modelData
                            Accessible.onPressAction: triggered()
                            onTriggered: appModel.addressSort = modelData
                        }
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

        // The add row: always whole, whatever the pane's height.
        Item {
            id: addSection
            Layout.fillWidth: true
            Layout.preferredHeight: addColumn.y + addColumn.implicitHeight
            Layout.minimumHeight: Layout.preferredHeight

            ColumnLayout {
                id: addColumn
                x: 16
                y: 14
                width: addSection.width - 32
                RowLayout {
                    id: addRow
                    Layout.fillWidth: true
                    spacing: 8
                    InsetField {
                        id: addField
                        Layout.fillWidth: true
                        placeholder: "Add address or paste URL (e.g. git.example.com)"
                        Component.onCompleted: {
                            field.objectName = "addAddressField"
                            // The default cap (32,767) would cut a long paste in the middle of a name.
                            field.maximumLength = paneState.maximumTextLength
                        }
                        onTextChanged: paneState.newText = text
                        onSubmitted: paneState.submit()
                    }
                    NeonButton {
                        objectName: "addAddressButton"
                        text: "Add"
                        tint: Theme.blue
                        filled: true
                        enabled: paneState.canAdd
                        onClicked: paneState.submit()
                    }
                }
            }
        }

        // The rest of the controls: the typed entries' lines, the wildcard hint, the filter and the
        // column captions. In a pane too short for them they scroll beneath the add row.
        Flickable {
            id: controlsView
            objectName: "addressControls"
            Layout.fillWidth: true
            // Never quite empty: an empty clip is no clip to the software renderer, which would
            // draw the whole content over the list.
            Layout.preferredHeight: Math.max(1, pane.controlsHeight)
            Layout.minimumHeight: Layout.preferredHeight
            contentWidth: width
            contentHeight: controls.implicitHeight + controls.y
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            onHeightChanged: pane.revealFocusedControl()
            onContentHeightChanged: pane.revealFocusedControl()

        ColumnLayout {
            id: controls
            x: 16
            y: entryGroup.visible ? 4 : 10
            width: controlsView.width - 32
            spacing: 10

            ColumnLayout {
                id: entryGroup
                Layout.fillWidth: true
                spacing: 4
                // Its children's own conditions: their visibility follows the group's.
                visible: appModel.addingAddresses || paneState.entryLines.length > 0 || paneState.wildcardHint !== ""
                // A long paste is read off the main thread; the field says so meanwhile.
                Text {
                    objectName: "addingAddresses"
                    visible: appModel.addingAddresses || paneState.isReading
                    Layout.leftMargin: 4
                    text: "Reading the addresses…"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Theme.textSecondary
                }
                // Many entries scroll in a few lines' room, so the list and the preview keep theirs;
                // only the lines in view are built, however long the paste.
                ListView {
                    id: entryLinesView
                    objectName: "entryLines"
                    visible: count > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 96)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    model: paneState.entryLineRows
                    delegate: Text {
                        required property string lineText
                        required property bool isError
                        objectName: "entryLine"
                        width: entryLinesView.width
                        leftPadding: 4
                        text: lineText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: isError ? font.family : Theme.monoFamily
                        font.pixelSize: 11
                        color: isError ? Theme.red : Theme.textSecondary
                    }
                }
                RowLayout {
                    visible: paneState.wildcardHint !== ""
                    Layout.leftMargin: 4
                    spacing: 4
                    Text {
                        objectName: "wildcardHint"
                        text: paneState.wildcardHint
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Theme.textSecondary
                    }
                    AbstractButton {
                        id: alsoAdd
                        objectName: "alsoAddButton"
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.Link
                        Accessible.name: "Also add " + paneState.wildcardBase
                        Accessible.onPressAction: clicked()
                        topInset: -2
                        bottomInset: -2
                        leftInset: -3
                        rightInset: -3
                        background: Rectangle {
                            radius: 4
                            color: "transparent"
                            border.width: 1.5
                            border.color: Theme.cyan
                            visible: alsoAdd.visualFocus
                        }
                        contentItem: Text {
                            text: "Also add " + paneState.wildcardBase
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.underline: true
                            color: Theme.cyan
                        }
                        onClicked: paneState.addWildcardBase()
                    }
                }
            }

            InsetField {
                id: filterField
                Layout.fillWidth: true
                placeholder: "Filter hosts…"
                glyph: Icons.search
                Component.onCompleted: field.objectName = "addressFilter"
                onTextChanged: paneState.filter = text
            }

            RowLayout {
                id: captionsRow
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                Layout.topMargin: 6
                Text {
                    text: "ADDRESSES"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.4
                    color: Theme.textSecondary
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: "MAPPED KEY IDENTITY"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.4
                    color: Theme.textSecondary
                }
            }
        }
        }

        ListView {
            id: list
            objectName: "addressList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 1
            clip: true
            spacing: 8
            topMargin: 10
            bottomMargin: 10
            activeFocusOnTab: true
            boundsBehavior: Flickable.StopAtBounds
            model: paneState.rows
            Accessible.role: Accessible.List
            Accessible.name: "Addresses"
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            onActiveFocusChanged: {
                // Only the list itself hands its focus on: a footer link taking the focus keeps it.
                if (activeFocus && Window.activeFocusItem === list && !focusedRow())
                    enterAtCurrent()
            }
            function enterAtCurrent() {
                if (count > 0)
                    moveCurrent(Math.max(0, paneState.rowOf(paneState.anchor)), false, false)
                else
                    list.forceActiveFocus(Qt.BacktabFocusReason)
            }

            // The list is a focus scope: the last item focused inside it (a rule's link in the
            // footer) would take the next Tab into the list, skipping the rows and Import. Once
            // the focus is outside, Tab comes in at the list (so its current row) again.
            property Item innerFocus: null
            readonly property Item windowFocus: Window.activeFocusItem
            onWindowFocusChanged: {
                if (windowFocus === null)
                    return
                for (let item = windowFocus; item; item = item.parent) {
                    if (item === list) {
                        innerFocus = windowFocus
                        return
                    }
                }
                forgetInnerFocus()
            }
            // Every scope on the way keeps its own focused child (the rules' inner list too):
            // clear them all up to the list.
            function forgetInnerFocus() {
                if (innerFocus && innerFocus !== currentItem) {
                    for (let item = innerFocus; item && item !== list; item = item.parent) {
                        if (item !== currentItem && item.focus)
                            item.focus = false
                    }
                }
                innerFocus = null
            }
            // Without rows the list itself holds the focus.
            Rectangle {
                parent: list
                anchors.fill: parent
                anchors.margins: 4
                radius: 10
                color: "transparent"
                border.width: 1.5
                border.color: Theme.cyan
                visible: list.windowFocus === list
            }

            function focusedRow() {
                return currentItem !== null && currentItem.activeFocus
            }
            // Makes a row current and gives it the focus (shown, and read out by name); `select`
            // selects it as an arrow key does, Shift extending from the anchor.
            function moveCurrent(row, select, extend) {
                if (count === 0)
                    return
                currentIndex = Math.max(0, Math.min(count - 1, row))
                positionViewAtIndex(currentIndex, ListView.Contain)
                if (select)
                    paneState.select(paneState.rowID(currentIndex), extend ? Qt.ShiftModifier : Qt.NoModifier)
                if (currentItem)
                    currentItem.forceActiveFocus()
            }
            function openMenuForCurrent() {
                const id = paneState.rowID(currentIndex)
                if (id === "")
                    return
                if (!paneState.isSelected(id))
                    paneState.select(id, Qt.NoModifier)
                rowMenu.popupFor(paneState.menuIDs(id), currentItem)
            }

            Keys.onPressed: (event) => {
                const extend = (event.modifiers & Qt.ShiftModifier) !== 0
                const id = paneState.rowID(currentIndex)
                if (event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace) {
                    // A key left over by a rule's link or Import in the footer deletes nothing.
                    if (!pane.onListOrRow(Window.activeFocusItem))
                        return
                    paneState.deleteSelection()
                } else if (event.key === Qt.Key_Escape) {
                    paneState.clearSelection()
                } else if (event.key === Qt.Key_Up) {
                    moveCurrent(currentIndex - 1, true, extend)
                } else if (event.key === Qt.Key_Down) {
                    moveCurrent(focusedRow() ? currentIndex + 1 : currentIndex, true, extend)
                } else if (event.key === Qt.Key_Home) {
                    moveCurrent(0, true, extend)
                } else if (event.key === Qt.Key_End) {
                    moveCurrent(count - 1, true, extend)
                } else if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown) {
                    const page = Math.max(1, Math.floor(height / 60))
                    moveCurrent(currentIndex + (event.key === Qt.Key_PageUp ? -page : page), true, extend)
                } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
                    paneState.selectAll()
                } else if (event.key === Qt.Key_Space && id !== "") {
                    paneState.select(id, Qt.ControlModifier)
                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && id !== "") {
                    paneState.edit(id)
                } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && extend)) {
                    openMenuForCurrent()
                } else {
                    return
                }
                event.accepted = true
            }

            header: Item {
                width: list.width
                height: hint.visible ? hint.implicitHeight + 8 : 0
                Text {
                    id: hint
                    objectName: "emptyHint"
                    visible: paneState.addressCount === 0
                    x: 16
                    width: parent.width - 32
                    padding: 12
                    // Before the first load the addresses are unknown, not absent.
                    text: appModel.hasLoaded
                          ? "Add an address like github.com or *.example.com, then drag it onto a key."
                          : "Loading addresses…"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: Theme.textTertiary
                }
            }

            delegate: AddressRow {
                id: rowItem
                required property int index
                required addressID
                required pattern
                required displayPattern
                required hostName
                required badgeKind
                required badgeText
                required keyColor
                required captions
                required warning
                required tooltip
                required isSelected

                x: 16
                width: list.width - 32

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    // The warning and the example line take their own presses.
                    onPressed: (mouse) => mouse.accepted = !rowItem.partAt(mouse.x, mouse.y)
                    onClicked: (mouse) => {
                        list.currentIndex = rowItem.index
                        rowItem.forceActiveFocus()
                        if (mouse.button === Qt.RightButton)
                            rowMenu.popupFor(paneState.menuIDs(rowItem.addressID))
                        else
                            paneState.select(rowItem.addressID, mouse.modifiers)
                    }
                    onDoubleClicked: (mouse) => {
                        if (mouse.button === Qt.LeftButton)
                            paneState.edit(rowItem.addressID)
                    }
                }
                DragHandler {
                    target: null
                    enabled: !rowItem.pointerOnPart
                    onActiveChanged: if (active) paneState.startRowDrag(rowItem, rowItem.addressID)
                }
            }

            footer: Column {
                id: rulesFooter
                width: list.width
                visible: appModel.externalRules.count > 0
                height: visible ? implicitHeight : 0
                spacing: 8
                topPadding: 8
                // Shift+Tab from the first rule would pass over the list (Qt skips an ancestor
                // of the focus going backwards): this stop, before the rules and only while one
                // of them holds the focus, hands the focus to the list and so to its current row.
                Item {
                    objectName: "rulesBacktabStop"
                    activeFocusOnTab: {
                        for (let item = list.windowFocus; item; item = item.parent) {
                            if (item === rulesFooter)
                                return true
                        }
                        return false
                    }
                    onActiveFocusChanged: {
                        if (!activeFocus)
                            return
                        list.innerFocus = this
                        list.forgetInnerFocus()
                        list.enterAtCurrent()
                    }
                }
                RowLayout {
                    x: 16
                    width: parent.width - 32
                    Text {
                        Layout.leftMargin: 6
                        Layout.topMargin: 14
                        text: "FROM YOUR CONFIG"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        font.letterSpacing: 1.4
                        color: Theme.textSecondary
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        Layout.rightMargin: 6
                        Layout.topMargin: 14
                        text: "READ-ONLY"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        font.letterSpacing: 1.4
                        color: Theme.textSecondary
                    }
                }
                // The rules section scrolls with the addresses; its own list shows only the
                // part of it inside the pane, so a rule row is built as it scrolls in.
                Item {
                    id: rulesSection
                    objectName: "externalRulesSection"
                    width: list.width
                    height: rulesList.contentHeight
                    // The section's top in the list's content, and the shown part of it.
                    readonly property real sectionTop: list.footerItem ? list.footerItem.y + y : 0
                    readonly property real shownTop: Math.max(0, Math.min(height, list.contentY - sectionTop))
                    readonly property real shownBottom: Math.max(shownTop, Math.min(height, list.contentY + list.height - sectionTop))

                    ListView {
                        id: rulesList
                        objectName: "externalRulesList"
                        width: parent.width
                        y: rulesSection.shownTop
                        // Never empty, so the list keeps measuring its rows.
                        height: Math.max(1, rulesSection.shownBottom - rulesSection.shownTop)
                        interactive: false
                        // Kept in step by hand: the list moves its own view on a reset.
                        function follow() {
                            if (contentY !== originY + rulesSection.shownTop)
                                contentY = originY + rulesSection.shownTop
                        }
                        onOriginYChanged: follow()
                        onContentYChanged: follow()
                        onCountChanged: follow()
                        Connections {
                            target: rulesSection
                            function onShownTopChanged() { rulesList.follow() }
                        }
                        spacing: 8
                        model: appModel.externalRules
                        delegate: ExternalRuleRow {
                            required ruleID
                            required property var view
                            rule: view
                            x: 16
                            width: rulesList.width - 32
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: previewPanel.shownHeight + 32
            Layout.minimumHeight: Layout.preferredHeight
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 16
                height: 1
                color: Theme.hairline
            }
            ConfigPreviewPanel {
                id: previewPanel
                objectName: "configPreviewPanel"
                x: 16
                y: 16
                width: parent.width - 32
                availableHeight: pane.previewRoom
            }
        }
    }

    AddressMenuItems { id: rowMenu }
    // The rows' warning triangles open this one popover, found through this name.
    readonly property alias sharedWarningPopover: warningPopover
    WarningPopover { id: warningPopover }
}
