#pragma once

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

class QFileDialog;

// What a file chooser shows: its title, the accept button's label, a line for the user, where it
// starts and, to save, the proposed name; and the window it is modal to (else the focused one).
struct FileChoice {
    QString title;
    QString acceptLabel;
    QString message;
    QString folder;
    QString fileName;
    bool save = false;
    bool showHidden = false;
    QPointer<QWindow> window;
};

// Tells whether a chooser waits for the user (FileChooser::isOpen), for the views to follow.
class FileChooserState : public QObject {
    Q_OBJECT

public:
    static FileChooserState *instance();

Q_SIGNALS:
    void openChanged();
};

// Asks for a file without blocking the caller: the desktop's own chooser through the XDG desktop
// portal where one runs, else Qt's widget dialog in the window's dark colours. The chooser is
// modal: its window takes no input while it waits, and no second chooser opens meanwhile. `done`
// runs once, on the main thread, with the chosen path, or not at all when the user cancels or
// `context` went away meanwhile.
class FileChooser {
public:
    using Done = std::function<void(const QString &path)>;

    // False, opening nothing, while another chooser is open.
    static bool choose(const FileChoice &choice, QObject *context, Done done);
    // A chooser waits for the user.
    static bool isOpen();

    // The widget dialog alone, opened and returned (tests reach it directly).
    static QFileDialog *openDialog(const FileChoice &choice, QObject *context, Done done);

    // The window's dark colours for widgets, which do not read the QML theme.
    static QPalette darkPalette();

    // Whether the desktop portal is on the session bus. KEYLOFT_FILE_CHOOSER=widgets turns it
    // off (tests, and users whose portal has no file chooser of its own).
    static bool portalRuns();
};
