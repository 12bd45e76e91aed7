import QtQuick

// The loader of one sheet: active while its model property holds a value. A value with another
// id in place of the one shown rebuilds the sheet for it, since the shown sheet's close would
// clear only its own value and leave the newer one neither shown nor cleared.
Loader {
    id: loader

    property var value: null
    readonly property string valueID: value !== null && value !== undefined ? String(value.id) : ""
    // The id of the value the loaded sheet was made for.
    property string loadedID: ""

    active: valueID !== ""
    onLoaded: loadedID = valueID
    onActiveChanged: if (!active) loadedID = ""
    onValueIDChanged: {
        if (!active || loadedID === "" || valueID === "" || valueID === loadedID)
            return
        active = false
        active = Qt.binding(() => valueID !== "")
    }
}
