#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>

class QFileDialog;

// What a file chooser shows: its title, the accept button's label, a line for the user, where it
// starts and, to save, the proposed name.
struct FileChoice {
    QString title;
    QString acceptLabel;
    QString message;
    QString folder;
    QString fileName;
    bool save = false;
    bool showHidden = false;
};

// Asks for a file without blocking the caller: the desktop's own chooser through the XDG desktop
// portal where one runs, else Qt's widget dialog in the window's dark colours. `done` runs once,
// on the main thread, with the chosen path, or not at all when the user cancels or `context` went
// away meanwhile.
class FileChooser {
public:
    using Done = std::function<void(const QString &path)>;

    static void choose(const FileChoice &choice, QObject *context, Done done);

    // The widget dialog alone, opened and returned (tests reach it directly).
    static QFileDialog *openDialog(const FileChoice &choice, QObject *context, Done done);

    // The window's dark colours for widgets, which do not read the QML theme.
    static QPalette darkPalette();

    // Whether the desktop portal is on the session bus. KEYLOFT_FILE_CHOOSER=widgets turns it
    // off (tests, and users whose portal has no file chooser of its own).
    static bool portalRuns();
};
