#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Address.h"
#include "ConfigAnalysis.h"
#include "SSHKey.h"

// The one document the Config Matrix page draws: the keys (found, then missing), the hosts
// (the application's addresses, then the patterns of the user's config) and the texts the page
// quotes lines from. Equal payloads encode to equal text, which is what the bridge compares.
struct VisualizerPayload {
    struct Key {
        QString id;
        QString name;
        QString algo;
        QString color;
        std::optional<QString> fingerprint;
        bool missing = false;
        bool inAgent = false;
        bool passphrase = false;
        QString comment;

        bool operator==(const Key &) const = default;
    };

    struct Host {
        QString id;
        QString pattern;
        std::optional<QString> keyID;
        QString source; // "app" or "config"
        std::optional<QString> warn;

        bool operator==(const Host &) const = default;
    };

    QList<Key> keys;
    QList<Host> hosts;
    QString configText;
    QString managedText;
    std::optional<QString> selectedKeyID;

    bool operator==(const VisualizerPayload &) const = default;

    // Compact JSON, object keys in field order, optionals without a value left out (no null).
    QByteArray toJson() const;

    // What the payload is built from: the model's state and the answers of its queries.
    struct Inputs {
        QList<SSHKey> keys;
        QSet<QString> agentFingerprints;
        QList<Address> addresses;
        QList<ConfigHostUse> configHosts;
        // The paths of the model's missing keys, in order.
        QStringList missingKeyPaths;
        // The keyIDs of the addresses whose key id names no key, in address order.
        QStringList missingAddressKeyIDs;
        // The "Also offers …" text of an address, by address id; absent when none.
        QHash<QUuid, QString> alsoOffers;
        QString configText;
        QString managedText;
        std::optional<QString> selectedKeyID;
        QString homeDir;
    };
    static VisualizerPayload build(const Inputs &inputs);

    // The key a file path names: by identity path, private file, public file, or the path
    // followed by ".pub"; texts compared exactly.
    static const SSHKey *keyForPath(const QList<SSHKey> &keys, const QString &path);
    // The last path component, trailing slashes ignored.
    static QString lastPathComponent(const QString &path);
    // The path with the home directory written as "~".
    static QString abbreviatingHome(const QString &path, const QString &homeDir);
};
