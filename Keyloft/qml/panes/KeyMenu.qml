import QtQuick
import QtQuick.Controls
import Keyloft

// The "…" button of a key card: every action on the key. The items are built when the menu
// opens, from the key the card shows then; each action uses that key value.
NeonIconButton {
    id: button

    property var key
    property var builtKey: null

    objectName: "keyMenu-" + key.name
    glyph: "\ue5d3"
    implicitWidth: 28
    implicitHeight: 28
    accessibleName: "More actions for " + key.name

    onClicked: open()

    function open() {
        rebuild()
        menu.popup(button, 0, button.height)
    }

    function rebuild() {
        builtKey = key
        while (menu.count > 0)
            menu.removeItem(menu.itemAt(0))
        for (const entry of KeyTexts.menu(key)) {
            if (entry.action === "divider")
                menu.addItem(separator.createObject(null))
            else if (entry.action === "addTo")
                menu.addMenu(servicesMenu.createObject(null, { "key": builtKey }))
            else
                menu.addItem(entryItem.createObject(null, {
                    "text": entry.text, "actionName": entry.action, "enabled": entry.enabled,
                    "destructive": entry.destructive }))
        }
    }

    Menu {
        id: menu
        objectName: "keyMenu"
    }

    Component {
        id: separator
        MenuSeparator {}
    }
    Component {
        id: entryItem
        MenuItem {
            property string actionName
            property bool destructive: false
            objectName: "keyMenuItem-" + actionName
            palette.windowText: destructive ? Theme.red : Theme.textPrimary
            Accessible.name: text
            Accessible.onPressAction: triggered()
            onTriggered: KeyTexts.perform(button.builtKey, actionName)
        }
    }
    Component {
        id: servicesMenu
        Menu {
            id: services
            property var key
            objectName: "keyMenuServices"
            title: "Add to…"
            Instantiator {
                model: KeyTexts.services()
                delegate: MenuItem {
                    required property int index
                    required property string modelData
                    objectName: "keyMenuService-" + modelData
                    text: modelData
                    Accessible.name: text
                    onTriggered: KeyTexts.openService(services.key, index)
                }
                onObjectAdded: (index, object) => services.insertItem(index, object)
                onObjectRemoved: (index, object) => services.removeItem(object)
            }
        }
    }
}
