#pragma once

#include <optional>

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

// One SSH key as found on disk: a private key file, its ".pub" twin, or both, with everything
// the window shows about it and the problems found on it. Plain values, safe on any thread.
struct SSHKey {
    // Which files make up the key.
    enum class Kind { pair, privateOnly, publicOnly };

    // Whether the private key file is protected by a passphrase.
    enum class Encryption { none, passphrase, unknown };

    // Algorithm and size read from a public key blob.
    class Algorithm {
    public:
        enum class Kind { ed25519, rsa, ecdsa, dsa, securityKey, unknown };

        // unknown(""): no public key blob was available.
        Algorithm() = default;

        static Algorithm ed25519() { return Algorithm(Kind::ed25519, 0, {}); }
        static Algorithm rsa(qint64 bits) { return Algorithm(Kind::rsa, bits, {}); }
        static Algorithm ecdsa(qint64 bits) { return Algorithm(Kind::ecdsa, bits, {}); }
        static Algorithm dsa() { return Algorithm(Kind::dsa, 0, {}); }
        static Algorithm securityKey(QString type) {
            return Algorithm(Kind::securityKey, 0, std::move(type));
        }
        static Algorithm unknown(QString type) { return Algorithm(Kind::unknown, 0, std::move(type)); }

        Kind kind() const { return m_kind; }
        // The size of rsa (modulus bit length) and ecdsa (curve size); 0 when undetermined
        // and for every other case.
        qint64 bits() const { return m_bits; }
        // The key type text of securityKey and unknown; empty for every other case.
        const QString &type() const { return m_type; }

        // The label the views print: "ED25519", "RSA 4096", "ECDSA 256", "DSA", "ED25519-SK",
        // "ECDSA-SK", the upper-cased type, or "Unknown".
        QString displayName() const;
        // RSA below 2048 bits (but not undetermined) and DSA.
        bool isWeak() const;

        bool operator==(const Algorithm &) const = default;

    private:
        Algorithm(Kind kind, qint64 bits, QString type)
            : m_kind(kind), m_bits(bits), m_type(std::move(type)) {}

        Kind m_kind = Kind::unknown;
        qint64 m_bits = 0;
        QString m_type;
    };

    // A problem found on a key, with the sentence a key card prints.
    class Issue {
    public:
        enum class Kind {
            permissionsTooOpen,
            missingPublicFile,
            publicMismatch,
            weakAlgorithm,
            duplicateOf,
            unreadable
        };

        static Issue permissionsTooOpen(int mode) { return Issue(Kind::permissionsTooOpen, mode, {}); }
        static Issue missingPublicFile() { return Issue(Kind::missingPublicFile, 0, {}); }
        static Issue publicMismatch() { return Issue(Kind::publicMismatch, 0, {}); }
        static Issue weakAlgorithm() { return Issue(Kind::weakAlgorithm, 0, {}); }
        // The identity path of the key this one duplicates.
        static Issue duplicateOf(QString identityPath) {
            return Issue(Kind::duplicateOf, 0, std::move(identityPath));
        }
        static Issue unreadable(QString message) { return Issue(Kind::unreadable, 0, std::move(message)); }

        Kind kind() const { return m_kind; }
        // The private file's permission bits (permissionsTooOpen); 0 otherwise.
        int mode() const { return m_mode; }
        // The other key's identity path (duplicateOf); empty otherwise.
        QString duplicatePath() const { return m_kind == Kind::duplicateOf ? m_text : QString(); }

        QString message() const;
        // Whether the key cards offer a repair: permissions, missing or mismatched ".pub".
        bool isFixable() const;

        bool operator==(const Issue &) const = default;
        friend size_t qHash(const Issue &issue, size_t seed) noexcept;

    private:
        Issue(Kind kind, int mode, QString text) : m_kind(kind), m_mode(mode), m_text(std::move(text)) {}

        Kind m_kind;
        int m_mode;
        QString m_text;
    };

    // The private key's path, or the ".pub" file's path for a key without private file,
    // links not resolved. This is the key's id.
    QString identityPath;
    std::optional<QString> privateKeyURL;
    std::optional<QString> publicKeyURL;
    // The private file's name, or the ".pub" file's name without ".pub".
    QString name;
    Kind kind = Kind::pair;
    Algorithm algorithm;
    // OpenSSH's one-line form, without line terminator.
    std::optional<QString> publicKeyLine;
    QString comment;
    // "SHA256:" and unpadded base64.
    std::optional<QString> fingerprint;
    Encryption encryption = Encryption::unknown;
    std::optional<QDateTime> modified;
    QList<Issue> issues;
    // Found through a path the configuration names, not directly in ~/.ssh.
    bool isOutsideSSHDirectory = false;

    const QString &id() const { return identityPath; }
    bool hasPrivateKey() const { return privateKeyURL.has_value(); }

    bool operator==(const SSHKey &) const = default;

    // "pair", "privateOnly", "publicOnly".
    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(QStringView rawValue);
};

size_t qHash(const SSHKey::Algorithm &algorithm, size_t seed = 0) noexcept;
size_t qHash(const SSHKey::Issue &issue, size_t seed = 0) noexcept;
size_t qHash(const SSHKey &key, size_t seed = 0) noexcept;
