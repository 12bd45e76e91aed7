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
        growAssignSlots(items.assignTo.length)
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

    // One "Assign to" entry per key, made when the model first has that many keys and never taken
    // out, as the key menu's are: opening only shows and names them from the list taken by
    // popupFor, so no entry goes away while a menu still holds it.
    property ListModel assignSlots: ListModel {}
    readonly property int keyCount: appModel.keys.count
    onKeyCountChanged: growAssignSlots(keyCount)
    Component.onCompleted: growAssignSlots(keyCount)

    function growAssignSlots(count) {
        while (assignSlots.count < count)
            assignSlots.append({ "slot": assignSlots.count })
    }

    Menu {
        id: assignMenu
        title: "Assign to"
        Instantiator {
            model: addressMenu.assignSlots
            delegate: MenuItem {
                required property int index
                readonly property var target: addressMenu.items.assignTo[index]
                visible: target !== undefined
                height: visible ? implicitHeight : 0
                // A kept entry of a key that left takes no arrow key, so Return never lands on it.
                // (Not `visible`: that is false until the menu shows.)
                activeFocusOnTab: target !== undefined
                text: target !== undefined ? target.name : ""
                Accessible.name: "Assign to " + text
                Accessible.onPressAction: triggered()
                onTriggered: AddressTexts.assign(addressMenu.ids, target.keyID)
            }
            onObjectAdded: (index, object) => assignMenu.insertItem(index, object)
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
