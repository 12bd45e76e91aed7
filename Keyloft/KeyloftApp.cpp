#include "KeyloftApp.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QQuickStyle>
#include <QSettings>

#include "KeyloftShell.h"
#include "Preferences.h"

using namespace Qt::StringLiterals;

namespace KeyloftApp {

SSHEnvironment makeEnvironment() {
    return SSHEnvironment::standard(SSHEnvironment::currentExecutablePath());
}

void prepareApplication() {
    QCoreApplication::setOrganizationName(u"Keyloft"_s);
    QCoreApplication::setOrganizationDomain(u"keyloft.app"_s);
    QCoreApplication::setApplicationName(u"Keyloft"_s);
    QGuiApplication::setApplicationDisplayName(u"Keyloft"_s);
    QGuiApplication::setDesktopFileName(SSHEnvironment::bundleIdentifier);
    // Every window without an icon of its own (the main and the Settings window) takes this one.
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(u":/Keyloft/icons/keyloft-%1.png"_s.arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
    // Our theme draws on the Basic style; the desktop's own style would mix in light controls.
    QQuickStyle::setStyle(u"Basic"_s);
    static const bool fontLoaded = [] {
        return QFontDatabase::addApplicationFont(u":/Keyloft/fonts/MaterialIcons-Regular.ttf"_s) >= 0;
    }();
    if (!fontLoaded)
        qWarning("Keyloft: the icon font could not be loaded");
}

int run(int argc, char **argv) {
    // A widgets application: the key import picker is a widgets dialog that shows hidden files.
    QApplication app(argc, argv);
    prepareApplication();

    KeyloftShell shell(makeEnvironment(), new Preferences(new QSettings));
    if (!shell.load())
        return 1;
    return QApplication::exec();
}

} // namespace KeyloftApp
