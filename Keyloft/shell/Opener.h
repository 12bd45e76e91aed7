#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

// The application's one way out to the desktop: links, files in their default application and
// folders in the file manager. The window shell owns one and hands it to whoever opens
// something (the QML engine's context property "opener"), so a test can put a recorder in its
// place (the offscreen platform opens nothing). No shell is involved anywhere: a path reaches the
// desktop's handler as one argument, whatever characters it holds.
class Opener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window shell owns the opener.")

public:
    explicit Opener(QObject *parent = nullptr) : QObject(parent) {}

    // A web page or a file, with the desktop's handler for it.
    Q_INVOKABLE virtual void open(const QUrl &url);
    // Shows the file selected in the file manager, else opens its folder.
    Q_INVOKABLE virtual void reveal(const QString &path);
    // The user's config files are plain text to the shared MIME database, so opening the file
    // reaches the text editor.
    Q_INVOKABLE void openInTextEditor(const QString &path) { open(QUrl::fromLocalFile(path)); }
    // Opens only an absolute https address with a host.
    void openWebPage(const QString &pageAddress);

    // The opener the window shell gave this engine's views; none outside a window.
    static Opener *of(const QQmlEngine *engine);
};
