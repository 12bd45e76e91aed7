import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// The context menu of address rules (a row's selection or one chip): assign, unassign, edit,
// copy and delete. Built from the model when it opens; items that don't apply are left out.
Menu {
    id: addressMenu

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
        // The style draws every state in the window's text colour.
        palette.windowText: enabled ? Theme.textPrimary : Theme.textTertiary
        Accessible.name: text
        Accessible.onPressAction: triggered()
    }

    Menu {
        id: assignMenu
        title: "Assign to"
        Instantiator {
            model: addressMenu.items.assignTo
            delegate: MenuItem {
                required property var modelData
                text: modelData.name
                Accessible.name: "Assign to " + modelData.name
                Accessible.onPressAction: triggered()
                onTriggered: AddressTexts.assign(addressMenu.ids, modelData.keyID)
            }
            onObjectAdded: (index, object) => assignMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => assignMenu.removeItem(object)
        }
    }
    Entry {
        objectName: "menuUnassign"
        text: "Unassign"
        enabled: addressMenu.items.canUnassign
        onTriggered: AddressTexts.assign(addressMenu.ids, null)
    }
    Entry {
        objectName: "menuEdit"
        text: "Edit…"
        visible: addressMenu.items.canEdit
        onTriggered: AddressTexts.edit(addressMenu.items.singleID)
    }
    Entry {
        objectName: "menuCopy"
        text: "Copy"
        visible: addressMenu.items.canEdit
        onTriggered: AddressTexts.copy(addressMenu.items.singleID)
    }
    MenuSeparator {}
    Entry {
        objectName: "menuDelete"
        text: "Delete"
        onTriggered: AddressTexts.remove(addressMenu.ids)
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
