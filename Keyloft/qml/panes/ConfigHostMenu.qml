import QtQuick
import QtQuick.Controls
import Keyloft

// The menu of config-host chips, one for a whole column: opened for the chip at hand. Its items
// are declared once; opening only names and shows them for the chip's use.
Menu {
    id: menu

    property var use: null
    property var info: ({})

    objectName: "configHostMenu"

    // At the pointer, or below `anchor` when the keyboard opened it.
    function openFor(forUse, forInfo, anchor) {
        use = forUse
        info = forInfo
        if (anchor)
            popup(anchor, 0, anchor.height)
        else
            popup()
    }

    component Entry: MenuItem {
        // Left out for this chip: no room, and the arrow keys pass over it.
        property bool shown: true
        visible: shown
        height: shown ? implicitHeight : 0
        activeFocusOnTab: shown
        Accessible.name: text
        Accessible.onPressAction: triggered()
    }

    Entry {
        objectName: "configHostManage"
        text: "Manage in Keyloft…"
        shown: menu.info.canManage === true
        onTriggered: KeyTexts.manageChip(menu.use)
    }
    Entry {
        objectName: "configHostOpen"
        text: menu.info.openItem !== undefined ? menu.info.openItem : ""
        onTriggered: KeyTexts.openChip(menu.use)
    }
    Entry {
        objectName: "configHostCopy"
        text: "Copy"
        onTriggered: KeyTexts.copyChip(menu.use)
    }
}
