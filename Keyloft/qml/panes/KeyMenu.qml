import QtQuick
import QtQuick.Controls
import Keyloft

// The "…" menu of a key card, one for the whole column: opened for the key at hand. Every item
// is declared here and lives as long as the menu; opening for a key only shows, hides and names
// them, so no item or submenu can go away while a menu still holds it.
Menu {
    id: menu

    // The key the menu was opened for, and its entries by action ({text, enabled, destructive}).
    property var key: null
    property var entries: ({})

    objectName: "keyMenu"

    function openFor(forKey, anchor) {
        const byAction = {}
        for (const entry of KeyTexts.menu(forKey))
            if (entry.action !== "divider")
                byAction[entry.action] = entry
        key = forKey
        entries = byAction
        popup(anchor, 0, anchor.height)
    }

    component Entry: MenuItem {
        id: entry
        required property string actionName
        readonly property var entryInfo: menu.entries[actionName]
        objectName: "keyMenuItem-" + actionName
        visible: entryInfo !== undefined
        height: visible ? implicitHeight : 0
        enabled: entryInfo !== undefined && entryInfo.enabled
        text: entryInfo !== undefined ? entryInfo.text : ""
        palette.windowText: !enabled ? Theme.textTertiary : entryInfo !== undefined && entryInfo.destructive ? Theme.red : Theme.textPrimary
        palette.brightText: enabled ? Theme.textPrimary : Theme.textTertiary
        Accessible.name: text
        Accessible.onPressAction: triggered()
        onTriggered: KeyTexts.perform(menu.key, actionName)
    }

    Entry { actionName: "copyPublicKey" }
    Entry { actionName: "copyFingerprint" }
    Entry { actionName: "copyInstallCommand" }
    Menu {
        id: services
        objectName: "keyMenuServices"
        title: "Add to…"
        // A fixed list: the items are made once and never taken out.
        Instantiator {
            model: KeyTexts.services()
            delegate: MenuItem {
                required property int index
                required property string modelData
                objectName: "keyMenuService-" + modelData
                text: modelData
                Accessible.name: text
                Accessible.onPressAction: triggered()
                onTriggered: KeyTexts.openService(menu.key, index)
            }
            onObjectAdded: (index, object) => services.insertItem(index, object)
        }
    }
    MenuSeparator {}
    Entry { actionName: "reveal" }
    Entry { actionName: "rename" }
    Entry { actionName: "changePassphrase" }
    Entry { actionName: "addToAgent" }
    Entry { actionName: "regeneratePublicKey" }
    Entry { actionName: "fixPermissions" }
    MenuSeparator {}
    Entry { actionName: "trash" }

    // The submenu's own item is made by the menu; it shows only where the key has a public line.
    Component.onCompleted: {
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item && item.subMenu === services) {
                item.objectName = "keyMenuItem-addTo"
                item.visible = Qt.binding(() => menu.entries.addTo !== undefined)
                item.activeFocusOnTab = Qt.binding(() => menu.entries.addTo !== undefined)
                item.height = Qt.binding(() => item.visible ? item.implicitHeight : 0)
            }
        }
    }
}
