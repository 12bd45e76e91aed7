#include <unistd.h>

#include <QtQml/QQmlExtensionPlugin>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include "Askpass.h"
#include "KeyloftApp.h"
#include "RenderChoice.h"

Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

int main(int argc, char **argv) {
    // Askpass mode is decided before anything else: the tool that starts us gives no display,
    // and the prompt in argv[1] must never be read as options of an application object.
    if (AskpassClient::isRequested())
        AskpassClient::run(argc, argv);

    // Chromium refuses its sandbox as root; only then run it without one.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Must precede the application object. It asks for the GL context that the web page shares
    // with the window, which the application object then creates (the only start-up cost the
    // page keeps: WebEngine's own library asks the same as soon as it is linked). Chromium
    // itself starts only with the first web view, after the window has drawn the keys.
    QtWebEngineQuick::initialize();
    RenderChoice::applyBeforeApplication();

    return KeyloftApp::run(argc, argv);
}
