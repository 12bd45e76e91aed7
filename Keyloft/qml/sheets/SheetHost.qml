import QtQuick
import QtQuick.Controls
import Keyloft

// The sheets of the main window: one loader per model property, active while the property
// holds a value. The loaded dialog gets that value; closing it clears the property through the
// model's clearer for the value's id, so a late close never dismisses a newer sheet.
Item {
    id: host

    // A sheet or dialog is up (loaded): the window's own shortcuts wait for it.
    readonly property bool anyOpen: trashLoader.active || newKeyLoader.active || enableLoader.active
                                    || aliasLoader.active || addPromptLoader.active
                                    || editLoader.active || importLoader.active
                                    || removeMissingLoader.active || renameLoader.active
                                    || changePassphraseLoader.active || unlockLoader.active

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
            onClosed: appModel.clearPendingEnable(enableLoader.loadedID)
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
            onClosed: appModel.clearAliasPrompt(aliasLoader.loadedID)
        }
    }

    SheetLoader {
        id: addPromptLoader
        objectName: "addPromptLoader"
        value: appModel.addPrompt
        sourceComponent: AddPromptDialog {
            objectName: "addPromptDialog"
            prompt: addPromptLoader.value
            onConfirmed: appModel.confirmAddPrompt(addPromptLoader.loadedID)
            // The id it was opened for: a late close never clears a newer value.
            onClosed: appModel.clearAddPrompt(addPromptLoader.loadedID)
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
            onClosed: appModel.clearEditingAddress(editLoader.loadedID)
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
            onClosed: appModel.clearImportPreview(importLoader.loadedID)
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
            onClosed: appModel.clearRemovingMissingKey(removeMissingLoader.loadedID)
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
            onClosed: appModel.clearRenamingKey(renameLoader.loadedID)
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
            onClosed: appModel.clearChangingPassphraseKey(changePassphraseLoader.loadedID)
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
            onClosed: appModel.clearUnlockRequest(unlockLoader.loadedID)
        }
    }
}
