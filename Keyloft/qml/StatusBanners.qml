import QtQuick
import QtQuick.Layouts
import Keyloft

// The banners under the header: the engine's problem, a misplaced Include line, addresses
// whose key file is gone, and the model's own message. Only the last one animates.
Column {
    id: banners

    readonly property var rows: ShellText.bannerRows(appModel.engineState, appModel.includeState,
                                                     appModel.addressesWithMissingKey.length)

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

    // The model's message slides in from the top and fades; it leaves the same way.
    Item {
        id: messageSlot
        width: banners.width
        height: shown ? message.implicitHeight : 0
        clip: true
        readonly property bool shown: appModel.banner !== null && appModel.banner !== undefined
        property var last: null

        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        BannerRow {
            id: message
            objectName: "banner-message"
            width: parent.width
            y: messageSlot.shown ? 0 : -height
            opacity: messageSlot.shown ? 1 : 0
            readonly property var banner: messageSlot.shown ? appModel.banner : messageSlot.last
            glyph: banner && banner.isError ? Icons.warning : Icons.checkCircle
            tint: banner && banner.isError ? Theme.red : Theme.green
            text: banner ? banner.message : ""
            actions: ["Dismiss"]
            onTriggered: if (messageSlot.shown) appModel.clearBanner(appModel.banner.id)

            Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }

        Connections {
            target: appModel
            // Kept while the banner slides out, so its text doesn't vanish mid-way.
            function onBannerChanged() {
                if (messageSlot.shown)
                    messageSlot.last = appModel.banner
            }
        }
    }
}
