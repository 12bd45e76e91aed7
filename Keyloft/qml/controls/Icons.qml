pragma Singleton
import QtQuick

// Code points of the Material Icons font (family "Material Icons"), from the font package's CSS.
QtObject {
    readonly property string add: "\ue145"
    readonly property string iosShare: "\ue6b8"
    readonly property string keyboardReturn: "\ue31b"
    readonly property string sync: "\ue627"
    readonly property string build: "\ue869"
    readonly property string report: "\ue160"
    readonly property string lock: "\ue897"
    readonly property string verticalAlignTop: "\ue25a"
    readonly property string keyOff: "\ueb84"
    readonly property string warning: "\ue002"
    readonly property string checkCircle: "\ue86c"
    readonly property string close: "\ue5cd"
    readonly property string key: "\ue73c"
    readonly property string vpnKey: "\ue0da"
    readonly property string contentCopy: "\ue14d"
    readonly property string deleteIcon: "\ue872"
    readonly property string search: "\ue8b6"
    readonly property string folderOpen: "\ue2c8"
    readonly property string moreHoriz: "\ue5d3"
    readonly property string settings: "\ue8b8"
    readonly property string error: "\ue000"

    // Symbol names the C++ side hands over (banner icons) mapped to their glyphs.
    function glyph(name) {
        const table = {
            "add": add, "ios_share": iosShare, "keyboard_return": keyboardReturn, "sync": sync,
            "build": build, "report": report, "lock": lock, "vertical_align_top": verticalAlignTop,
            "key_off": keyOff, "warning": warning, "check_circle": checkCircle, "close": close,
            "key": key, "vpn_key": vpnKey, "content_copy": contentCopy, "delete": deleteIcon,
            "search": search, "folder_open": folderOpen, "more_horiz": moreHoriz,
            "settings": settings, "error": error
        }
        return table[name] || ""
    }
}
