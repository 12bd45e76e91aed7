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

    // The first sheets: new key, turning the rules on, alias, edit address.
    Loader {
        id: newKeyLoader
        objectName: "newKeySheetLoader"
        active: appModel.showNewKey
        sourceComponent: NewKeySheet {
            objectName: "newKeySheet"
            onClosed: appModel.showNewKey = false
        }
    }

    Loader {
        id: enableLoader
        objectName: "enableSheetLoader"
        readonly property var value: appModel.pendingEnable
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: EnableSheet {
            objectName: "enableSheet"
            pending: enableLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = enableLoader.valueID
            onClosed: appModel.clearPendingEnable(shownID)
        }
    }

    Loader {
        id: aliasLoader
        objectName: "aliasSheetLoader"
        readonly property var value: appModel.aliasPrompt
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: AliasSheet {
            objectName: "aliasSheet"
            prompt: aliasLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = aliasLoader.valueID
            onClosed: appModel.clearAliasPrompt(shownID)
        }
    }

    Loader {
        id: editLoader
        objectName: "editAddressSheetLoader"
        readonly property var value: appModel.editingAddress
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: EditAddressSheet {
            objectName: "editAddressSheet"
            address: editLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = editLoader.valueID
            onClosed: appModel.clearEditingAddress(shownID)
        }
    }

    // The second sheets: import preview, missing-key removal, rename, passphrase, unlock.
    Loader {
        id: importLoader
        objectName: "importPreviewSheetLoader"
        readonly property var value: appModel.importPreview
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: ImportPreviewSheet {
            objectName: "importPreviewSheet"
            rule: importLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = importLoader.valueID
            onClosed: appModel.clearImportPreview(shownID)
        }
    }

    Loader {
        id: removeMissingLoader
        objectName: "removeMissingKeySheetLoader"
        readonly property var value: appModel.removingMissingKey
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: RemoveMissingKeySheet {
            objectName: "removeMissingKeySheet"
            path: host.has(removeMissingLoader.value) ? removeMissingLoader.value.path : ""
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = removeMissingLoader.valueID
            onClosed: appModel.clearRemovingMissingKey(shownID)
        }
    }

    Loader {
        id: renameLoader
        objectName: "renameKeySheetLoader"
        readonly property var value: appModel.renamingKey
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: RenameKeySheet {
            objectName: "renameKeySheet"
            key: renameLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = renameLoader.valueID
            onClosed: appModel.clearRenamingKey(shownID)
        }
    }

    Loader {
        id: changePassphraseLoader
        objectName: "changePassphraseSheetLoader"
        readonly property var value: appModel.changingPassphraseKey
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: ChangePassphraseSheet {
            objectName: "changePassphraseSheet"
            key: changePassphraseLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = changePassphraseLoader.valueID
            onClosed: appModel.clearChangingPassphraseKey(shownID)
        }
    }

    Loader {
        id: unlockLoader
        objectName: "unlockSheetLoader"
        readonly property var value: appModel.unlockRequest
        readonly property string valueID: host.has(value) ? String(value.id) : ""
        active: host.has(value)
        sourceComponent: UnlockSheet {
            objectName: "unlockSheet"
            request: unlockLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = unlockLoader.valueID
            onClosed: appModel.clearUnlockRequest(shownID)
        }
    }
}
