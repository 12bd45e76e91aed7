#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUndoStack>

#include "SSHEnvironment.h"

class AppCommands;
class AppModel;
class KeyGuard;
class Opener;
class Preferences;
class QQmlApplicationEngine;

// The application's windows around one model: the model, the QML engine with the main window
// and the Settings window, the undo stack and the menu commands. Built from an environment,
// so tests and the benchmark put it on a temporary home.
class KeyloftShell : public QObject {
    Q_OBJECT
    // The main window has drawn a frame with the first load's data: what isn't needed to show
    // the keys (the Config Matrix page) starts from here on. QML sees it as `appShell`.
    Q_PROPERTY(bool dataDrawn READ isDataDrawn NOTIFY dataDrawnChanged)

public:
    // Takes ownership of preferences.
    KeyloftShell(const SSHEnvironment &env, Preferences *preferences, QObject *parent = nullptr);
    ~KeyloftShell() override;

    // Loads the main window; false (with the engine's warnings printed) when it can't.
    bool load();

    AppModel *model() const { return m_model; }
    AppCommands *commands() const { return m_commands; }
    Preferences *preferences() const { return m_preferences; }
    // The window's one way out to the desktop, handed to the menu commands and (as the context
    // property "opener") to the views.
    Opener *opener() const { return m_opener; }
    // Replaces the opener (tests record what the views open); the shell takes ownership.
    void setOpener(Opener *opener);
    QUndoStack *undoStack() { return &m_undoStack; }
    QQmlApplicationEngine *engine() const { return m_engine; }
    QQuickWindow *mainWindow() const { return m_mainWindow; }
    QQuickWindow *settingsWindow() const;
    bool isDataDrawn() const { return m_dataDrawn; }

signals:
    void dataDrawnChanged();

private:
    void windowShown();
    void watchFirstDataFrame();

    Preferences *m_preferences;
    AppModel *m_model;
    QUndoStack m_undoStack;
    AppCommands *m_commands;
    Opener *m_opener;
    // Made with the shell, before any window, so it has seen every key that opens a dialog.
    KeyGuard *m_keyGuard;
    QQmlApplicationEngine *m_engine = nullptr;
    QPointer<QQuickWindow> m_mainWindow;
    bool m_shown = false;
    bool m_dataDrawn = false;
};
