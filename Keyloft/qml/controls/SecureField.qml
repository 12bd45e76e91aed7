import QtQuick
import QtQuick.Controls
import Keyloft

// A masked field for a passphrase. Its text is read in C++ only; clearSecret() empties it and
// its undo history when the sheet goes away.
PlainField {
    id: field

    echoMode: TextInput.Password
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    placeholderText: title

    function clearSecret() {
        Secrets.clearField(field)
    }
}
