/*
 * Readies a test process for WebEngine and the statically linked QML module.
 */
#include "WebEngineTest.h"

#include <unistd.h>

#include <QtQml/QQmlExtensionPlugin>
#include <QtWebEngineQuick/QtWebEngineQuick>

// A static QML plugin is registered only through this import.
Q_IMPORT_QML_PLUGIN(KeyloftPlugin)

void WebEngineTest::prepare() {
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
}
