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

    SheetLoader {
        id: trashLoader
        objectName: "trashSheetLoader"
        value: appModel.trashCandidate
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

    SheetLoader {
        id: enableLoader
        objectName: "enableSheetLoader"
        value: appModel.pendingEnable
        sourceComponent: EnableSheet {
            objectName: "enableSheet"
            pending: enableLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = enableLoader.valueID
            onClosed: appModel.clearPendingEnable(shownID)
        }
    }

    SheetLoader {
        id: aliasLoader
        objectName: "aliasSheetLoader"
        value: appModel.aliasPrompt
        sourceComponent: AliasSheet {
            objectName: "aliasSheet"
            prompt: aliasLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = aliasLoader.valueID
            onClosed: appModel.clearAliasPrompt(shownID)
        }
    }

    SheetLoader {
        id: editLoader
        objectName: "editAddressSheetLoader"
        value: appModel.editingAddress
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
    SheetLoader {
        id: importLoader
        objectName: "importPreviewSheetLoader"
        value: appModel.importPreview
        sourceComponent: ImportPreviewSheet {
            objectName: "importPreviewSheet"
            rule: importLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = importLoader.valueID
            onClosed: appModel.clearImportPreview(shownID)
        }
    }

    SheetLoader {
        id: removeMissingLoader
        objectName: "removeMissingKeySheetLoader"
        value: appModel.removingMissingKey
        sourceComponent: RemoveMissingKeySheet {
            objectName: "removeMissingKeySheet"
            path: host.has(removeMissingLoader.value) ? removeMissingLoader.value.path : ""
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = removeMissingLoader.valueID
            onClosed: appModel.clearRemovingMissingKey(shownID)
        }
    }

    SheetLoader {
        id: renameLoader
        objectName: "renameKeySheetLoader"
        value: appModel.renamingKey
        sourceComponent: RenameKeySheet {
            objectName: "renameKeySheet"
            key: renameLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = renameLoader.valueID
            onClosed: appModel.clearRenamingKey(shownID)
        }
    }

    SheetLoader {
        id: changePassphraseLoader
        objectName: "changePassphraseSheetLoader"
        value: appModel.changingPassphraseKey
        sourceComponent: ChangePassphraseSheet {
            objectName: "changePassphraseSheet"
            key: changePassphraseLoader.value
            // The id it was opened for: a late close never clears a newer value.
            property string shownID
            Component.onCompleted: shownID = changePassphraseLoader.valueID
            onClosed: appModel.clearChangingPassphraseKey(shownID)
        }
    }

    SheetLoader {
        id: unlockLoader
        objectName: "unlockSheetLoader"
        value: appModel.unlockRequest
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
