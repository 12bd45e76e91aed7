#include "Opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>

void Opener::open(const QUrl &url) {
    // The desktop's handler (xdg-open or the portal) gets the URL as one argument.
    QDesktopServices::openUrl(url);
}

void Opener::openWebPage(const QString &pageAddress) {
    // QUrl calls plain words valid, and an opener would take them for a file.
    const QUrl url(pageAddress, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative() && url.scheme() == u"https" && !url.host().isEmpty())
        open(url);
}

Opener *Opener::of(const QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    return engine->rootContext()->contextProperty(QStringLiteral("opener")).value<Opener *>();
}

void Opener::reveal(const QString &path) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open(folder);
        return;
    }
    // Asynchronous: a file manager started on demand may take a while to answer.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (finished->isError())
                    open(folder);
            });
}
