import QtQuick
import QtQuick.Window
import QtWebEngine
import QtWebChannel
import Keyloft

// The Config Matrix page in a web view that can reach nothing but its own resources. The page is
// shown only once it has drawn; the wheel scrolls `scrollTarget`, clicks and hover reach the page.
Item {
    id: root

    property url pageUrl: "qrc:/Keyloft/Visualizer/index.html"
    // The payload's JSON text.
    property string payload: ""
    property bool isActive: Window.active
    property Flickable scrollTarget: null
    readonly property alias bridge: bridge
    readonly property alias webView: view

    signal copyKeyRequested(string keyID)

    Accessible.role: Accessible.Graphic
    Accessible.name: "Config Matrix: keys and the hosts that use them"

    ConfigMatrixBridge {
        id: bridge
        payload: root.payload
        active: root.isActive
        onEvaluate: script => view.runJavaScript(script)
        onCopyRequested: keyID => root.copyKeyRequested(keyID)
        onReloadRequested: view.reload()
        onReadyChanged: if (bridge.ready) root.clearBackground()
    }

    WebEngineProfile {
        id: profile
        offTheRecord: true
        httpCacheType: WebEngineProfile.MemoryHttpCache
        persistentCookiesPolicy: WebEngineProfile.NoPersistentCookies
    }

    WebChannel {
        id: channel
    }

    WebEngineView {
        id: view
        anchors.fill: parent
        profile: profile
        webChannel: channel
        backgroundColor: "transparent"
        zoomFactor: 1.0
        opacity: bridge.shown ? 1 : 0
        settings.localContentCanAccessFileUrls: false
        settings.localContentCanAccessRemoteUrls: false
        settings.javascriptCanOpenWindows: false
        settings.javascriptCanAccessClipboard: false
        settings.pluginsEnabled: false
        settings.errorPageEnabled: false
        settings.showScrollBars: false
        settings.focusOnNavigationEnabled: false

        onNavigationRequested: request => {
            if (bridge.allowsNavigation(request.url))
                request.accept()
            else
                request.reject()
        }
        onNewWindowRequested: request => {}
        onLoadingChanged: info => {
            if (info.status === WebEngineView.LoadSucceededStatus)
                root.clearBackground()
            bridge.loadingChanged(info.url, info.status, info.errorString)
        }
        onRenderProcessTerminated: (status, exitCode) => {
            root.clearBackground()
            bridge.renderProcessTerminated()
        }
        onZoomFactorChanged: if (zoomFactor !== 1.0) zoomFactor = 1.0
    }

    // Without this the web view takes the wheel and the column under it never scrolls.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            const target = root.scrollTarget
            if (!target) {
                wheel.accepted = false
                return
            }
            const delta = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * 48
            // A list view's content may start above 0 (its header): bound by its origin.
            const top = target.originY - target.topMargin
            const bottom = Math.max(top, target.originY + target.contentHeight + target.bottomMargin - target.height)
            target.contentY = Math.min(Math.max(target.contentY - delta, top), bottom)
        }
    }

    // A new render process starts on opaque white, and the view skips a colour equal to the
    // one it holds: pass through another fully transparent colour to make it send it again,
    // at each step of a (re)load, the page's "ready" last.
    function clearBackground() {
        view.backgroundColor = Qt.rgba(1, 1, 1, 0)
        view.backgroundColor = "transparent"
    }

    // The page draws no focus of its own: a ring shows that keys go to it.
    Rectangle {
        objectName: "configMatrixFocusMark"
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1.5
        border.color: Theme.cyan
        visible: view.activeFocus
    }

    Component.onCompleted: {
        channel.registerObjects({ "tallyvane": bridge.messageRelay })
        // The guard goes on the profile before the view is given its first URL.
        if (bridge.preparePage(profile, pageUrl))
            view.url = pageUrl
    }
}
