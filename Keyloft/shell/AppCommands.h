#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;
class Opener;
class QUndoStack;
class QWindow;

// The menu commands: what each item does and whether it is enabled. The menus in QML only
// place them and their shortcuts.
class AppCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application shell builds the commands.")

    Q_PROPERTY(bool canCopyPublicKey READ canCopyPublicKey NOTIFY canCopyPublicKeyChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoChanged)
    Q_PROPERTY(QString undoTitle READ undoTitle NOTIFY undoChanged)
    Q_PROPERTY(QString redoTitle READ redoTitle NOTIFY undoChanged)
    // A file chooser waits for the user: it is modal, so the menus' commands wait too.
    Q_PROPERTY(bool choosing READ choosing NOTIFY choosingChanged)

public:
    AppCommands(AppModel *model, QUndoStack *undoStack, QObject *parent = nullptr);
    // What the banners' "Open" actions open with; the shell's.
    void setOpener(Opener *opener);
    // The window Import Key's chooser is modal to; the shell's main window.
    void setWindow(QWindow *window);

    // The selection names a key, and that key has a public-key line.
    bool canCopyPublicKey() const;
    bool canUndo() const;
    bool canRedo() const;
    // "Undo " and the action's name ("Undo Add Address"); "Undo" with nothing to undo.
    QString undoTitle() const;
    QString redoTitle() const;
    bool choosing() const;

    Q_INVOKABLE void newKey();
    Q_INVOKABLE void importKey();
    Q_INVOKABLE void copyPublicKey();
    Q_INVOKABLE void findAddress();
    Q_INVOKABLE void testAHost();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();

    // A banner's action by its label: "Open File", "Rebuild", "Open in Editor", "Copy Lines",
    // "Move to Top".
    Q_INVOKABLE void bannerAction(const QString &action);
    // The marker and the Include line on the clipboard, for a config we may not write.
    void copyIncludeLines();

signals:
    void canCopyPublicKeyChanged();
    void undoChanged();
    void choosingChanged();

private:
    void updateCanCopy();
    void openInTextEditor(const QString &path);

    AppModel *m_model;
    QPointer<QUndoStack> m_undoStack;
    QPointer<Opener> m_opener;
    QPointer<QWindow> m_window;
    bool m_canCopy = false;
};
