#include <unistd.h>

#include <QtQml/QQmlExtensionPlugin>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include "Askpass.h"
#include "KeyloftApp.h"

Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

int main(int argc, char **argv) {
    // Askpass mode is decided before anything else: the tool that starts us gives no display,
    // and the prompt in argv[1] must never be read as options of an application object.
    if (AskpassClient::isRequested())
        AskpassClient::run(argc, argv);

    // Chromium refuses its sandbox as root; only then run it without one.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Must precede the application object; it starts nothing until a web view exists.
    QtWebEngineQuick::initialize();

    return KeyloftApp::run(argc, argv);
}
