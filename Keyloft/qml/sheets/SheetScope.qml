import QtQuick
import QtQuick.Controls

// A sheet's content and its Return key. On Linux a focused button, switch or link takes Return
// itself (a focused Cancel cancels); from a field, or on other platforms from anywhere, Return
// confirms once, and only while confirming is allowed.
//
// A sheet that sets `body` gets the frame that keeps it inside the window: `heading` on top and
// `buttons` at the bottom always show, the body between them scrolls when the window is too short
// and brings the focused control into view.
FocusScope {
    id: scope

    property bool canConfirm: true
    property Item heading: null
    property Item body: null
    property Item buttons: null
    property real margins: 20
    property real spacing: 12
    // The scroll area whose focused control is brought into view: the body's, or a sheet's own.
    property Flickable revealTarget: body ? flick : null
    property Item pendingReveal: null

    signal confirm()

    focus: true
    implicitHeight: body ? margins * 2 + headingSlot.height + bodyTop + body.implicitHeight + buttonsTop
                           + buttonsSlot.height
                         : 0

    readonly property real bodyTop: heading ? spacing : 0
    readonly property real buttonsTop: buttons ? spacing : 0

    // The focused control that takes Return itself, or null.
    function returnTaker() {
        if (Qt.platform.os !== "linux")
            return null
        for (let item = scope.Window.activeFocusItem; item && item !== scope; item = item.parent) {
            // Every button-like control (AbstractButton: buttons, switches, check boxes, links).
            if (typeof item.toggle === "function" && item.checkable !== undefined && item.clicked !== undefined)
                return item
        }
        return null
    }

    // What a click does: a checkable control flips and says so, then the click itself. A checked
    // radio-like control (one of an exclusive set) stays checked, as under a click.
    function press(button) {
        if (!button.enabled)
            return
        if (button.checkable && !(button.checked && button.autoExclusive)) {
            button.toggle()
            button.toggled()
        }
        button.clicked()
    }

    function answerReturn(event) {
        event.accepted = true
        // A held key confirms once.
        if (event.isAutoRepeat)
            return
        const taker = returnTaker()
        if (taker)
            scope.press(taker)
        else if (scope.canConfirm)
            scope.confirm()
    }

    function isInside(ancestor, item) {
        for (let at = item; at; at = at.parent) {
            if (at === ancestor)
                return true
        }
        return false
    }

    // Scrolls a flickable so that an item inside it shows whole (its top first when it is taller).
    function revealIn(flickable, item) {
        if (!item || !isInside(flickable.contentItem, item))
            return
        const top = item.mapToItem(flickable.contentItem, 0, 0).y - 8
        const bottom = top + item.height + 16
        let y = flickable.contentY
        if (bottom > y + flickable.height)
            y = bottom - flickable.height
        if (top < y)
            y = top
        flickable.contentY = Math.max(0, Math.min(y, flickable.contentHeight - flickable.height))
    }

    // A key held as the dialog opens (the Return that opened it, a blank typed on) acts in
    // nothing here until it is released.
    onVisibleChanged: if (visible) keyGuard.fence()

    Keys.onReturnPressed: (event) => answerReturn(event)
    Keys.onEnterPressed: (event) => answerReturn(event)

    onHeadingChanged: if (heading) heading.parent = headingSlot
    onBodyChanged: if (body) body.parent = flick.contentItem
    onButtonsChanged: if (buttons) buttons.parent = buttonsSlot

    // Brings an item that is just being shown (an error, a hint) into view once it is laid out.
    function revealSoon(item) {
        scope.pendingReveal = item
        Qt.callLater(() => scope.revealPending())
        revealTimer.restart()
    }
    function revealPending() {
        if (scope.revealTarget && scope.pendingReveal && scope.pendingReveal.visible)
            scope.revealIn(scope.revealTarget, scope.pendingReveal)
    }
    Timer {
        id: revealTimer
        interval: 100
        onTriggered: scope.revealPending()
    }

    Connections {
        target: scope.Window.window
        enabled: scope.revealTarget !== null
        function onActiveFocusItemChanged() {
            scope.revealIn(scope.revealTarget, scope.Window.activeFocusItem)
        }
    }

    Item {
        id: headingSlot
        x: scope.margins
        y: scope.margins
        width: scope.width - 2 * scope.margins
        height: scope.heading ? scope.heading.implicitHeight : 0
        Binding {
            target: scope.heading
            when: scope.heading !== null
            property: "width"
            value: headingSlot.width
        }
    }

    Flickable {
        id: flick
        objectName: "sheetBodyScroll"
        visible: scope.body !== null
        y: headingSlot.y + headingSlot.height + scope.bodyTop
        width: scope.width
        height: Math.max(0, buttonsSlot.y - scope.buttonsTop - y)
        contentWidth: width
        contentHeight: scope.body ? scope.body.implicitHeight : 0
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // Shown for as long as the body is taller than its room, so the user sees that it scrolls.
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: flick.contentHeight > flick.height + 1
        }
        Binding {
            target: scope.body
            when: scope.body !== null
            property: "x"
            value: scope.margins
        }
        Binding {
            target: scope.body
            when: scope.body !== null
            property: "width"
            value: flick.width - 2 * scope.margins
        }
    }

    Item {
        id: buttonsSlot
        x: scope.margins
        y: scope.height - scope.margins - height
        width: scope.width - 2 * scope.margins
        height: scope.buttons ? scope.buttons.implicitHeight : 0
        Binding {
            target: scope.buttons
            when: scope.buttons !== null
            property: "width"
            value: buttonsSlot.width
        }
    }
}
