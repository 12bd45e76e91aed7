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
        onLoadingChanged: info => bridge.loadingChanged(info.url, info.status, info.errorString)
        onRenderProcessTerminated: (status, exitCode) => bridge.renderProcessTerminated()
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
            const bottom = Math.max(0, target.contentHeight - target.height)
            target.contentY = Math.min(Math.max(target.contentY - delta, 0), bottom)
        }
    }

    Component.onCompleted: {
        channel.registerObjects({ "tallyvane": bridge.messageRelay })
        // The guard goes on the profile before the view is given its first URL.
        if (bridge.preparePage(profile, pageUrl))
            view.url = pageUrl
    }
}
