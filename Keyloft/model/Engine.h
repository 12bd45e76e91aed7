#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "SSHEnvironment.h"

class QQmlEngine;
class QJSEngine;

// The engine's pure functions as the views need them: address parsing, host patterns, the
// public-key line test, key types, name checks and path display. One place, so that no view
// re-implements a rule. Nothing here changes a file.
class Engine : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString includeMarker READ includeMarker CONSTANT)
    Q_PROPERTY(QString includeLine READ includeLine CONSTANT)
    Q_PROPERTY(QVariantList keyTypes READ keyTypes CONSTANT)

public:
    explicit Engine(SSHEnvironment env, QObject *parent = nullptr);

    // The QML engine's instance, on the environment of the window's model (the context
    // property "appModel"), else of the running user.
    static Engine *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    const SSHEnvironment &env() const { return m_env; }

    // Each entry of typed or pasted text: {input, ok, pattern, port (or null), error}.
    Q_INVOKABLE QVariantList parseAddresses(const QString &text) const;
    // The lower-cased pattern, or null when the text is not a valid host pattern.
    Q_INVOKABLE QVariant hostPattern(const QString &text) const;
    Q_INVOKABLE bool patternMatches(const QString &pattern, const QString &host) const;
    // A host the pattern matches ("*" and "?" as "x"); empty for an invalid pattern.
    Q_INVOKABLE QString sampleHost(const QString &pattern) const;
    // Whether the text is a public-key line (which is never taken as an address).
    Q_INVOKABLE bool isPublicKeyLine(const QString &text) const;
    // {type, comment, line}, or null.
    Q_INVOKABLE QVariant parsePublicKey(const QString &text) const;

    QString includeMarker() const;
    QString includeLine() const;
    Q_INVOKABLE QString configPath(const QString &path) const { return m_env.configPath(path); }

    // {rawValue, displayName, bitOptions, defaultBits (or null), defaultFileName} per type.
    QVariantList keyTypes() const;
    // The new-key and rename sheets' checks: a message, or null.
    Q_INVOKABLE QVariant nameProblem(const QString &name) const;
    Q_INVOKABLE bool nameIsTaken(const QString &name) const;
    Q_INVOKABLE QString suggestedName(const QString &keyType) const;
    Q_INVOKABLE QString defaultComment() const;
    Q_INVOKABLE QVariant commentProblem(const QString &comment) const;
    // Why a new passphrase can't be used (ssh's askpass reader would cut it short), or null.
    Q_INVOKABLE QVariant passphraseProblem(const QString &passphrase) const;

    // The home as "~" (the home followed by "/" only); other paths unchanged.
    Q_INVOKABLE QString displayPath(const QString &path) const;

private:
    SSHEnvironment m_env;
};
