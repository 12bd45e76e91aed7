import QtQuick
import QtQuick.Controls
import Keyloft

// The sheets of the main window: one loader per model property, active while the property
// holds a value. The loaded dialog gets that value; closing it clears the property through the
// model's clearer for the value's id, so a late close never dismisses a newer sheet.
Item {
    id: host

    function has(value) {
        return value !== null && value !== undefined
    }

    Loader {
        id: trashLoader
        objectName: "trashSheetLoader"
        readonly property var value: appModel.trashCandidate
        // Another key in its place replaces the dialog.
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: valueID !== ""
        onValueIDChanged: {
            if (!active || valueID === "")
                return
            active = false
            active = Qt.binding(() => valueID !== "")
        }
        sourceComponent: TrashDialog {
            objectName: "trashDialog"
            Component.onCompleted: {
                const key = trashLoader.value
                keyID = String(key.id)
                keyName = String(key.name)
                addressCount = appModel.addressesForKeyID(keyID).length
            }
            onConfirmed: appModel.trashKey(keyID)
            onClosed: appModel.clearTrashCandidate(keyID)
        }
    }
}
