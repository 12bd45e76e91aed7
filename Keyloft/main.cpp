#include <QtQml/QQmlExtensionPlugin>

#include "Askpass.h"
#include "KeyloftApp.h"

Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

int main(int argc, char **argv) {
    // Askpass mode is decided before anything else: the tool that starts us gives no display,
    // and the prompt in argv[1] must never be read as options of an application object.
    if (AskpassClient::isRequested())
        AskpassClient::run(argc, argv);

    return KeyloftApp::run(argc, argv);
}
