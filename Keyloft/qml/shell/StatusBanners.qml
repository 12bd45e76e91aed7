import QtQuick
import QtQuick.Layouts
import Keyloft

// The banners under the header: the engine's problem, a misplaced Include line, addresses
// whose key file is gone, and the model's own message. Only the last one animates.
Column {
    id: banners

    readonly property var rows: ShellText.bannerRows(appModel.engineState, appModel.includeState,
                                                     appModel.addressesWithMissingKey.length,
                                                     appModel.interruptedRenames)

    Repeater {
        model: banners.rows
        BannerRow {
            required property var modelData
            objectName: "banner-" + modelData.id
            width: banners.width
            glyph: Icons.glyph(modelData.glyph)
            tint: Theme.tint(modelData.tint)
            text: modelData.text
            actions: modelData.actions
            onTriggered: action => appCommands.bannerAction(action)
        }
    }

    // The model's message slides in from the top and fades; it leaves the same way, keeping
    // its last text while it slides out.
    Item {
        id: messageSlot
        width: banners.width
        height: shown ? message.implicitHeight : 0
        // Folded away, its Dismiss leaves the Tab chain too.
        visible: height > 0
        clip: true
        readonly property bool shown: appModel.banner !== null && appModel.banner !== undefined
        property string bannerID: ""
        property string text: ""
        property bool isError: false
        // A banner that replaces a shown one (an error by a plain message) comes in as a new one.
        readonly property bool replacing: replaceAnimation.running
        property int replacements: 0
        property bool holding: false

        function take() {
            const banner = appModel.banner
            if (banner === null || banner === undefined) {
                holding = false
                return
            }
            const id = String(banner.id)
            const replaces = holding && bannerID !== id
            holding = true
            // Plain copies: a record kept in a var would read back from the model later.
            bannerID = id
            text = String(banner.message)
            isError = Boolean(banner.isError)
            if (replaces) {
                replacements += 1
                replaceAnimation.restart()
            }
        }
        Component.onCompleted: take()
        Connections {
            target: appModel
            function onBannerChanged() { messageSlot.take() }
        }

        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Item {
            id: messageContent
            width: parent.width
            height: message.height
            transform: Translate { id: swapShift }

            BannerRow {
                id: message
                objectName: "banner-message"
                width: parent.width
                y: messageSlot.shown ? 0 : -height
                opacity: messageSlot.shown ? 1 : 0
                glyph: messageSlot.isError ? Icons.warning : Icons.checkCircle
                tint: messageSlot.isError ? Theme.red : Theme.green
                text: messageSlot.text
                actions: ["Dismiss"]
                onTriggered: appModel.clearBanner(messageSlot.bannerID)

                Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
        // The shown banner's place is kept; only its content moves in from the top and fades in.
        ParallelAnimation {
            id: replaceAnimation
            NumberAnimation {
                target: swapShift
                property: "y"
                from: -message.height
                to: 0
                duration: 200
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: messageContent
                property: "opacity"
                from: 0
                to: 1
                duration: 200
            }
        }
    }
}
