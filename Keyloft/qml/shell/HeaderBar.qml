import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keyloft

// The top band: key commands, the host test field with its popover, Sync, and the engine pill
// centred over it. Its empty parts move the window; a double tap toggles maximised.
Rectangle {
    id: header

    property var window
    // ShellText.hostTestView of the last finished test, or null.
    property var testView: null
    readonly property alias testHostField: hostField.field

    implicitHeight: 56
    color: Theme.panel

    onTestViewChanged: {
        if (testView === null)
            popover.close()
        else
            popover.open()
    }

    function focusTestHost() {
        hostField.field.forceActiveFocus()
    }

    function submitTest() {
        const host = ShellText.hostInputOf(hostField.text)
        if (host === "")
            return
        // A test can finish inside the call (input that is no address): then its token is
        // already answered.
        hostTests.submitting = true
        const token = appModel.testHost(host)
        hostTests.submitting = false
        const early = hostTests.answered.indexOf(token)
        if (early >= 0)
            hostTests.answered.splice(early, 1)
        else
            hostTests.pending.push(token)
    }

    // Each finished test clears the result, then shows its own, so the same host twice
    // opens the popover afresh.
    QtObject {
        id: hostTests
        property var pending: []
        property var answered: []
        property bool submitting: false
    }
    Connections {
        target: appModel
        function onHostTestFinished(token, result) {
            const index = hostTests.pending.indexOf(token)
            if (index >= 0)
                hostTests.pending.splice(index, 1)
            else if (hostTests.submitting)
                hostTests.answered.push(token)
            else
                return
            header.testView = null
            header.testView = ShellText.hostTestViewOf(result, appModel)
        }
    }

    // Only a press on an empty part moves the window: one that starts on a control stays the
    // control's, however far it moves.
    readonly property alias windowDragActive: windowDrag.active
    DragHandler {
        id: windowDrag
        target: null
        grabPermissions: PointerHandler.TakeOverForbidden
        onActiveChanged: if (active && header.window) header.window.startSystemMove()
    }
    TapHandler {
        onDoubleTapped: {
            if (!header.window)
                return
            if (header.window.visibility === Window.Maximized)
                header.window.showNormal()
            else
                header.window.showMaximized()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10

        NeonButton {
            objectName: "newKeyButton"
            text: "New Key"
            glyph: Icons.add
            tint: Theme.cyan
            tip: ShellText.tip("Create a new SSH key", "Ctrl+N")
            onClicked: appCommands.newKey()
        }
        NeonButton {
            id: importButton
            objectName: "importKeyButton"
            text: "Import…"
            glyph: Icons.iosShare
            tint: Theme.textSecondary
            tip: "Copy an existing key into ~/.ssh"
            onClicked: appCommands.importKey()
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 16
        }
        InsetField {
            id: hostField
            objectName: "testHostInset"
            field.objectName: "testHostField"
            placeholder: "Test host (e.g. github.com)"
            Layout.preferredWidth: 260
            onSubmitted: header.submitTest()

            NeonIconButton {
                id: testHostSubmit
                objectName: "testHostSubmit"
                implicitWidth: 22
                implicitHeight: 22
                glyph: Icons.keyboardReturn
                tint: Theme.cyan
                tip: ShellText.tip("See which key ssh will use", "Ctrl+L")
                accessibleName: "Test host"
                // No box inside the field: only the keyboard's focus draws one.
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.cyan
                    visible: testHostSubmit.visualFocus
                }
                onClicked: header.submitTest()
            }
        }
        NeonButton {
            objectName: "syncButton"
            text: "Sync"
            glyph: Icons.sync
            tint: Theme.green
            tip: ShellText.tip("Re-read keys and config", "Ctrl+R")
            onClicked: appCommands.refresh()
        }
    }

    EnginePill {
        objectName: "enginePill"
        // Centred over the bar; in a narrow window, centred in the gap between the buttons
        // and the host field instead of over them.
        readonly property real gapStart: importButton.x + importButton.width + 16 + 12
        readonly property real gapEnd: hostField.x + 16 - 12
        x: (width <= gapEnd - gapStart)
           ? Math.min(Math.max((parent.width - width) / 2, gapStart), gapEnd - width)
           : (gapStart + gapEnd - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        label: ShellText.pill(appModel.engineState, appModel.hasLoaded)
        stateColor: Theme.tint(ShellText.tint(appModel.engineState, appModel.hasLoaded))
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
    }

    TestHostPopover {
        id: popover
        objectName: "testHostPopover"
        parent: hostField
        x: hostField.width - width
        y: hostField.height + 6
        view: header.testView
        field: hostField.field
        onClosed: header.testView = null
    }
}
