#include "KeyloftShell.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include "AppCommands.h"
#include "AppModel.h"
#include "Preferences.h"

using namespace Qt::StringLiterals;

KeyloftShell::KeyloftShell(const SSHEnvironment &env, Preferences *preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_model(new AppModel(env, {}, this)),
      m_commands(new AppCommands(m_model, &m_undoStack, this)) {
    m_preferences->setParent(this);
}

KeyloftShell::~KeyloftShell() {
    // The windows go before the model they bind to.
    delete m_engine;
    m_engine = nullptr;
}

bool KeyloftShell::load() {
    if (m_engine)
        return m_mainWindow != nullptr;
    m_engine = new QQmlApplicationEngine(this);
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(u"appModel"_s, m_model);
    context->setContextProperty(u"appCommands"_s, m_commands);
    context->setContextProperty(u"preferences"_s, m_preferences);
    m_engine->load(QUrl(u"qrc:/Keyloft/Main.qml"_s));
    const auto roots = m_engine->rootObjects();
    m_mainWindow = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!m_mainWindow)
        return false;

    if (m_mainWindow->isVisible())
        windowShown();
    else
        connect(m_mainWindow, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                windowShown();
        });
    return true;
}

QQuickWindow *KeyloftShell::settingsWindow() const {
    return m_mainWindow ? m_mainWindow->property("settingsWindow").value<QQuickWindow *>() : nullptr;
}

void KeyloftShell::windowShown() {
    if (m_shown)
        return;
    m_shown = true;
    m_model->setUndoStack(&m_undoStack);
    m_model->start();
    // Coming back to the application may follow edits made elsewhere; the refresh is debounced.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_model->scheduleRefresh(false);
    });
}
