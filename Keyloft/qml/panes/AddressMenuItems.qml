import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// The context menu of address rules (a row's selection or one chip): assign, unassign, edit,
// copy and delete. Built from the model when it opens; items that don't apply are left out.
Menu {
    id: addressMenu

    property var ids: []
    property var items: ({ "isEmpty": true, "assignTo": [], "canUnassign": false, "canEdit": false, "singleID": "" })

    // At the pointer, or below `item` when the keyboard opened it.
    function popupFor(newIds, item) {
        ids = newIds
        items = AddressTexts.menu(ids)
        if (items.isEmpty)
            return
        if (item)
            popup(item, 16, item.height)
        else
            popup()
    }

    component Entry: MenuItem {
        // Left out for these ids: no room, and the arrow keys pass over it.
        property bool shown: true
        visible: shown
        height: shown ? implicitHeight : 0
        activeFocusOnTab: shown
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
        shown: addressMenu.items.canEdit
        onTriggered: AddressTexts.edit(addressMenu.items.singleID)
    }
    Entry {
        objectName: "menuCopy"
        text: "Copy"
        shown: addressMenu.items.canEdit
        onTriggered: AddressTexts.copy(addressMenu.items.singleID)
    }
    MenuSeparator {}
    Entry {
        objectName: "menuDelete"
        text: "Delete"
        onTriggered: AddressTexts.remove(addressMenu.ids)
        // The other items' text, in red: same font, same inset.
        contentItem: Text {
            leftPadding: parent.checkable && !parent.mirrored ? parent.indicator.width + parent.spacing : 0
            text: parent.text
            textFormat: Text.PlainText
            font: parent.font
            color: parent.enabled ? Theme.red : Theme.textTertiary
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
