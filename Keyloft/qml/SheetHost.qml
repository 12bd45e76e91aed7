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
        active: host.has(value)
        sourceComponent: TrashDialog {
            objectName: "trashDialog"
            key: trashLoader.value
            onConfirmed: appModel.trashKey(key.id)
            onClosed: appModel.clearTrashCandidate(key.id)
        }
    }
}
