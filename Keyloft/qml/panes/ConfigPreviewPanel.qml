import QtQuick
import QtQuick.Controls.Basic
import Keyloft

// The foot of the address pane: the rules file as it would be written now (without comments),
// coloured, with Copy Config, ssh's verdict on the user's config and Open in Editor.
Column {
    id: panel

    property bool expanded: preferences.configPreviewExpanded
    // Whether the rules file is there to open: asked again after every reload and preview change
    // (a binding would not see the file appear).
    property bool fileExists: AddressTexts.managedFileExists()
    readonly property string previewText: appModel.managedPreviewText
    // Folded, the text box gets no text: laying out a long rules file on every change would hold
    // the window while nobody sees it. It gets the text again as it starts to unfold.
    readonly property bool showsText: expanded || openness > 0

    // The height the pane can give the panel open; the text box shrinks into it, never below five
    // lines. Negative: no limit.
    property real availableHeight: -1
    readonly property real fullBoxHeight: 210
    // Five lines of the text (each with its 3 px below), its padding and the frame.
    readonly property real leastBoxHeight: Math.min(fullBoxHeight, Math.ceil(5 * (previewMetrics.lineSpacing + 3)) + 2 * previewEdit.padding + 2)
    readonly property real boxHeight: {
        if (availableHeight < 0)
            return fullBoxHeight
        const room = availableHeight - heightWithBox(0, 1) - bodyColumn.spacing
        return Math.max(leastBoxHeight, Math.min(fullBoxHeight, room))
    }
    // The heights the panel asks for as it will stand (with the full box, and with the least one),
    // and its height now, while it folds or unfolds.
    readonly property real naturalHeight: expanded ? heightWithBox(fullBoxHeight, 1) : heightWithBox(0, 0)
    readonly property real leastHeight: expanded ? heightWithBox(leastBoxHeight, 1) : heightWithBox(0, 0)
    readonly property real shownHeight: heightWithBox(boxHeight, openness)
    property real openness: expanded ? 1 : 0
    Behavior on openness { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    function heightWithBox(box, open) {
        const head = topPadding + headerRow.height
        const body = (box > 0 ? box + bodyColumn.spacing : 0) + footerRow.height
        return open > 0 ? head + spacing + open * body : head
    }

    spacing: 10
    topPadding: 12

    FontMetrics {
        id: previewMetrics
        font: previewEdit.font
    }

    Connections {
        target: appModel
        function onReloadFinished() { panel.fileExists = AddressTexts.managedFileExists() }
        function onManagedPreviewTextChanged() { panel.fileExists = AddressTexts.managedFileExists() }
    }

    Item {
        id: headerRow
        width: panel.width
        height: Math.max(copyButton.implicitHeight, heading.implicitHeight, 24)

        Row {
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - actions.width - 8
            Text {
                textFormat: Text.PlainText
                text: "\ue86f"
                font.family: Theme.iconFamily
                font.pixelSize: 14
                font.bold: true
                color: Theme.cyan
                anchors.verticalCenter: parent.verticalCenter
            }
            // The title over the file's name: side by side they don't fit the pane.
            Column {
                id: heading
                width: parent.width - x
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "SSH CONFIG PREVIEW"
                    textFormat: Text.PlainText
                    width: parent.width
                    // A narrow pane shrinks the title a little before it cuts it.
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.bold: true
                    font.letterSpacing: 1.2
                    color: Theme.textPrimary
                }
                Text {
                    objectName: "previewFileName"
                    text: "keyloft-managed.conf"
                    textFormat: Text.PlainText
                    width: parent.width
                    elide: Text.ElideRight
                    font.family: Theme.monoFamily
                    font.pixelSize: 10
                    color: Theme.textTertiary
                }
            }
        }
        Row {
            id: actions
            spacing: 6
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            NeonButton {
                id: copyButton
                objectName: "copyConfigButton"
                text: "Copy Config"
                tint: Theme.textSecondary
                compact: true
                onClicked: AddressTexts.copyConfig()
            }
            AbstractButton {
                id: toggle
                objectName: "previewToggle"
                width: 24
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: panel.expanded ? "Collapse preview" : "Expand preview"
                Accessible.onPressAction: clicked()
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.cyan
                    visible: toggle.visualFocus
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: panel.expanded ? "\ue313" : "\ue316"
                    font.family: Theme.iconFamily
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: preferences.configPreviewExpanded = !panel.expanded
            }
        }
    }

    Item {
        id: body
        width: panel.width
        height: panel.openness * bodyColumn.implicitHeight
        visible: height > 0
        clip: true

        Column {
            id: bodyColumn
            width: parent.width
            spacing: 10

            Rectangle {
                objectName: "configPreviewBox"
                width: parent.width
                height: panel.boxHeight
                visible: height > 0
                radius: 10
                color: Theme.field
                border.width: 1
                border.color: Theme.border

                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 1
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    TextEdit {
                        id: previewEdit
                        objectName: "configPreviewText"
                        width: parent ? parent.width : 0
                        padding: 14
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.NoWrap
                        font.family: Theme.monoFamily
                        // 12.5 px: a pixel size is whole, so the size is given in points.
                        font.pointSize: Screen.logicalPixelDensity > 0 ? 12.5 * 72 / (Screen.logicalPixelDensity * 25.4) : 9.375
                        color: Theme.textPrimary
                        selectionColor: Theme.alpha(Theme.cyan, 0.35)
                        text: !panel.showsText ? "" : panel.previewText === "" ? "# No rules yet. Assign an address to a key." : panel.previewText
                        Accessible.name: "Rules file preview"
                    }
                }
                ConfigPreviewHighlighter {
                    textDocument: previewEdit.textDocument
                    lineSpacing: 3
                    isPlaceholder: panel.previewText === ""
                }
            }

            Item {
                id: footerRow
                width: parent.width
                height: openButton.implicitHeight
                Row {
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property bool failing: appModel.configError !== null && appModel.configError !== undefined
                    Text {
                        textFormat: Text.PlainText
                        text: parent.failing ? "\ue5c9" : "\ue834"
                        font.family: Theme.iconFamily
                        font.pixelSize: 14
                        color: parent.failing ? Theme.red : Theme.green
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "previewStatus"
                        text: parent.failing ? "ssh reports an error" : "Valid OpenSSH syntax"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: parent.failing ? Theme.red : Theme.green
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                AbstractButton {
                    id: openButton
                    objectName: "openManagedButton"
                    anchors.right: parent.right
                    enabled: panel.fileExists
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: "Open in Editor"
                    Accessible.onPressAction: clicked()
                    // The ring sits around the text, outside the button's box.
                    topInset: -3
                    bottomInset: -3
                    leftInset: -4
                    rightInset: -4
                    background: Rectangle {
                        radius: 4
                        color: "transparent"
                        border.width: 1.5
                        border.color: Theme.cyan
                        visible: openButton.visualFocus
                    }
                    contentItem: Text {
                        text: "Open in Editor"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        font.underline: true
                        color: Theme.cyan
                        opacity: openButton.enabled ? 1 : 0.4
                    }
                    onClicked: AddressTexts.openManagedFile()
                }
            }
        }
    }
}
