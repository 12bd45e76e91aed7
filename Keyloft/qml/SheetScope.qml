import QtQuick

// A sheet's content: Return and Enter confirm here, once, and only while confirming is
// allowed; a focused field or button passes them up to this scope.
FocusScope {
    id: scope

    property bool canConfirm: true
    signal confirm()

    focus: true

    function tryConfirm(event) {
        event.accepted = true
        if (scope.canConfirm)
            scope.confirm()
    }

    Keys.onReturnPressed: (event) => tryConfirm(event)
    Keys.onEnterPressed: (event) => tryConfirm(event)
}
