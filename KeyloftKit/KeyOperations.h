#pragma once

#include <optional>

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "SSHEnvironment.h"

// The key types a user can create, with their labels and size choices.
class KeyType {
public:
    enum Value { ed25519, rsa, ecdsa };

    constexpr KeyType(Value value) : m_value(value) {}

    // ed25519, rsa, ecdsa: the order of the type tiles and the Settings picker.
    static QList<KeyType> allCases();
    // Exactly "ed25519", "rsa" or "ecdsa" (case-sensitive); none for any other text.
    static std::optional<KeyType> fromRawValue(QStringView rawValue);

    constexpr Value value() const { return m_value; }
    // The "defaultKeyType" setting's value and ssh-keygen's "-t" argument.
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "Ed25519", "RSA", "ECDSA".
    QString displayName() const;
    // The sizes offered; empty when the type has no size choice.
    QList<int> bitOptions() const;
    // The preselected size, and the size used when a request carries none.
    std::optional<int> defaultBits() const;
    // "id_" and the raw value.
    QString defaultFileName() const;

    friend constexpr bool operator==(KeyType, KeyType) = default;

private:
    Value m_value;
};

inline size_t qHash(KeyType type, size_t seed = 0) noexcept {
    return qHash(int(type.value()), seed);
}

// What the new-key sheet asks to create.
struct NewKeyRequest {
    KeyType type;
    // None for a type without size choice, or to use the type's default.
    std::optional<int> bits;
    // The private key's file name inside ~/.ssh; the public key adds ".pub".
    QString name;
    // Already trimmed; may be empty.
    QString comment;
    // Empty: the key is not protected.
    QString passphrase;
};

// All key work on one environment. Holds nothing but the environment, so two values on equal
// environments behave the same; every member may be called from any thread.
class KeyOperations {
public:
    explicit KeyOperations(SSHEnvironment env) : m_env(std::move(env)) {}

    const SSHEnvironment &env() const { return m_env; }

    // "config", "known_hosts", "authorized_keys", "environment", "rc", "keyloft-managed.conf".
    static const QStringList &reservedFileNames();

    // The message of the first rule a proposed key file name breaks, or none. Looks at the
    // name only, never at the disk.
    static std::optional<QString> nameProblem(const QString &name);

    // Whether something exists in the ssh directory under the name or the name with ".pub"
    // (links followed: a dangling link counts as absent).
    bool nameIsTaken(const QString &name) const;

    // The type's default file name, or the first of it followed by "_2", "_3", ... that is
    // not taken.
    QString suggestedName(KeyType type) const;

    // "login@host" for the current user and this computer's host name without ".local".
    static QString defaultComment();
    // The same from given parts (the host name loses a trailing ".local", case-sensitively).
    static QString defaultComment(const QString &loginName, const QString &hostName);

private:
    SSHEnvironment m_env;
};
