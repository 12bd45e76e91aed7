import QtQuick
import QtQuick.Controls.Basic

// The context menu of address rules (a row's selection or one chip): assign, unassign, edit,
// copy and delete. Built from the model when it opens; items that don't apply are left out.
Menu {
    id: menu

    property var ids: []
    property var items: ({ "isEmpty": true, "assignTo": [], "canUnassign": false, "canEdit": false, "singleID": "" })

    function popupFor(newIds) {
        ids = newIds
        items = AddressTexts.menu(ids)
        if (!items.isEmpty)
            popup()
    }

    component Entry: MenuItem {
        height: visible ? implicitHeight : 0
        Accessible.name: text
        Accessible.onPressAction: triggered()
    }

    Menu {
        id: assignMenu
        title: "Assign to"
        Instantiator {
            model: menu.items.assignTo
            delegate: MenuItem {
                required property var modelData
                text: modelData.name
                Accessible.name: "Assign to " + modelData.name
                Accessible.onPressAction: triggered()
                onTriggered: AddressTexts.assign(menu.ids, modelData.keyID)
            }
            onObjectAdded: (index, object) => assignMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => assignMenu.removeItem(object)
        }
    }
    Entry {
        objectName: "menuUnassign"
        text: "Unassign"
        enabled: menu.items.canUnassign
        onTriggered: AddressTexts.assign(menu.ids, null)
    }
    Entry {
        objectName: "menuEdit"
        text: "Edit…"
        visible: menu.items.canEdit
        onTriggered: AddressTexts.edit(menu.items.singleID)
    }
    Entry {
        objectName: "menuCopy"
        text: "Copy"
        visible: menu.items.canEdit
        onTriggered: AddressTexts.copy(menu.items.singleID)
    }
    MenuSeparator {}
    Entry {
        objectName: "menuDelete"
        text: "Delete"
        onTriggered: AddressTexts.remove(menu.ids)
        contentItem: Text {
            text: "Delete"
            textFormat: Text.PlainText
            color: Theme.red
            font.pixelSize: 13
            leftPadding: 8
            verticalAlignment: Text.AlignVCenter
        }
    }
}
