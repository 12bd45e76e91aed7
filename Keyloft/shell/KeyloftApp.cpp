#include "KeyloftApp.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QFontDatabase>
#include <QIcon>
#include <QQuickStyle>
#include <QStyleHints>
#include <QSettings>

#include "KeyloftShell.h"
#include "Preferences.h"

using namespace Qt::StringLiterals;

namespace {

int termPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(termPipe[1], &byte, 1);
}

// SIGTERM quits like the window's close: the model's end then finishes the rules of a rename or
// a new key that is still on its way, instead of dying between its file change and its rules.
void quitOnTerminate(QCoreApplication &app) {
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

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
    // The controls' hover (tooltips, hover looks) follows the platform theme's hint, which a bare
    // window manager and the offscreen platform leave off: this is a pointer application.
    QGuiApplication::styleHints()->setUseHoverEffects(true);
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
    quitOnTerminate(app);

    KeyloftShell shell(makeEnvironment(), new Preferences(new QSettings));
    if (!shell.load())
        return 1;
    return QApplication::exec();
}

} // namespace KeyloftApp
