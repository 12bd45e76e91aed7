import QtQuick

// A sheet's content: Return and Enter confirm here, once, and only while confirming is
// allowed; a focused field or button passes them up to this scope.
FocusScope {
    id: scope

    property bool canConfirm: true
    // The sheet's title: Qt 6.4 leaves a dialog's own item out of the accessibility tree, so the
    // content stands for the dialog there.
    property string title
    signal confirm()

    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: title

    function tryConfirm(event) {
        event.accepted = true
        if (scope.canConfirm)
            scope.confirm()
    }

    Keys.onReturnPressed: (event) => tryConfirm(event)
    Keys.onEnterPressed: (event) => tryConfirm(event)
}
