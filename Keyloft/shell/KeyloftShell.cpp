#include "KeyloftShell.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include "AppCommands.h"
#include "AppModel.h"
#include "ButtonAccessible.h"
#include "KeyGuard.h"
#include "Opener.h"
#include "Preferences.h"
#include "SecretAccessible.h"

using namespace Qt::StringLiterals;

namespace {

// The text of the first visible key name in the window; empty when none is built yet. Not
// checked for vptr: the web view's own items have types whose type information the sanitizer
// can't see, so it takes every call on them for a wrong type.
__attribute__((no_sanitize("vptr"))) QString shownKeyName(QQuickItem *root) {
    QList<QQuickItem *> items{root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeLast();
        if (!item->isVisible())
            continue;
        if (item->objectName() == u"keyName"_s) {
            const QString text = item->property("text").toString();
            if (!text.isEmpty())
                return text;
        }
        items.append(item->childItems());
    }
    return QString();
}

// KEYLOFT_TRACE_STARTUP set: one line on standard error at the first frame, at the first frame
// that shows a key card with its name, and when the first load's work has ended, each with the
// monotonic clock in microseconds, so that a benchmark outside can time a real start.
void traceStartup(QQuickWindow *window, AppModel *model) {
    const auto say = [](const char *what, const QString &detail = {}) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "keyloft-trace %s %lld %s\n", what,
                     (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000, qPrintable(detail));
        std::fflush(stderr);
    };
    auto frames = std::make_shared<int>(0);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
        if ((*frames)++ == 0)
            say("first-frame");
        // The frame just shown was drawn from the items as they are now.
        if (const QString name = shownKeyName(window->contentItem()); !name.isEmpty()) {
            say("key-card", name);
            QObject::disconnect(*connection);
        }
    });
    QObject::connect(model, &AppModel::idleChanged, window, [=](bool idle) {
        static bool said = false;
        if (idle && model->hasLoaded() && !said) {
            said = true;
            say("analyses-done");
        }
    });
}

} // namespace

KeyloftShell::KeyloftShell(const SSHEnvironment &env, Preferences *preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_model(new AppModel(env, {}, this)),
      m_commands(new AppCommands(m_model, &m_undoStack, this)), m_opener(new Opener(this)),
      m_keyGuard(new KeyGuard(this)) {
    m_preferences->setParent(this);
    m_commands->setOpener(m_opener);
}

void KeyloftShell::setOpener(Opener *opener) {
    if (!opener || opener == m_opener)
        return;
    opener->setParent(this);
    Opener *old = m_opener;
    m_opener = opener;
    m_commands->setOpener(m_opener);
    if (m_engine)
        m_engine->rootContext()->setContextProperty(u"opener"_s, m_opener);
    delete old;
}

KeyloftShell::~KeyloftShell() {
    // The windows go before the model they bind to.
    delete m_engine;
    m_engine = nullptr;
}

bool KeyloftShell::load() {
    if (m_engine)
        return m_mainWindow != nullptr;
    // The engine reads the files and keys on its pool while the views are built; its result
    // arrives on the event loop, after the load, and is applied in one batch.
    m_model->setUndoStack(&m_undoStack);
    m_model->start();

    m_engine = new QQmlApplicationEngine(this);
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(u"appModel"_s, m_model);
    context->setContextProperty(u"appCommands"_s, m_commands);
    context->setContextProperty(u"preferences"_s, m_preferences);
    context->setContextProperty(u"appShell"_s, this);
    context->setContextProperty(u"opener"_s, m_opener);
    context->setContextProperty(u"keyGuard"_s, m_keyGuard);
    // Qt Quick installs its accessibility factory when the module is first imported, and the
    // newest factory is asked first: import it, then put ours in front.
    QQmlComponent(m_engine).setData("import QtQuick\nQtObject {}", QUrl());
    SecretAccessible::install();
    ButtonAccessible::install();
    m_engine->load(QUrl(u"qrc:/Keyloft/Main.qml"_s));
    const auto roots = m_engine->rootObjects();
    m_mainWindow = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!m_mainWindow)
        return false;
    m_keyGuard->watch(m_mainWindow);
    m_keyGuard->watch(settingsWindow());
    m_commands->setWindow(m_mainWindow);

    if (m_model->hasLoaded())
        watchFirstDataFrame();
    else
        connect(m_model, &AppModel::hasLoadedChanged, this, &KeyloftShell::watchFirstDataFrame,
                Qt::SingleShotConnection);

    if (qEnvironmentVariableIsSet("KEYLOFT_TRACE_STARTUP"))
        traceStartup(m_mainWindow, m_model);
    if (m_mainWindow->isVisible())
        windowShown();
    else
        connect(m_mainWindow, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                windowShown();
        });
    return true;
}

void KeyloftShell::watchFirstDataFrame() {
    if (!m_mainWindow || m_dataDrawn)
        return;
    // frameSwapped may come from the render thread: hop to ours.
    connect(
        m_mainWindow, &QQuickWindow::frameSwapped, this,
        [this] {
            if (std::exchange(m_dataDrawn, true))
                return;
            Q_EMIT dataDrawnChanged();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    m_mainWindow->update();
}

QQuickWindow *KeyloftShell::settingsWindow() const {
    return m_mainWindow ? m_mainWindow->property("settingsWindow").value<QQuickWindow *>() : nullptr;
}

void KeyloftShell::windowShown() {
    if (m_shown)
        return;
    m_shown = true;
    // Coming back to the application may follow edits made elsewhere; the refresh is debounced.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_model->scheduleRefresh(false);
    });
}
