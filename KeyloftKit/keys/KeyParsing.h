#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "SSHKey.h"

// A read position over SSH wire-encoded bytes (RFC 4251, section 5): big-endian numbers and
// length-prefixed strings. Reads never run past the end and never allocate more than
// maxStringLength bytes per string.
class WireReader {
public:
    static constexpr quint32 maxStringLength = 1048576;

    explicit WireReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // A big-endian unsigned 32-bit number; none (offset unchanged) when fewer than 4 bytes remain.
    std::optional<quint32> readUInt32();
    // A length (at most maxStringLength) and that many bytes; none when either is missing. The
    // offset advances past the length only when the whole string is there.
    std::optional<QByteArray> readString();

    qsizetype offset() const { return m_offset; }

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

// Pure parsers of SSH key files: take text or bytes, return a value or none; they never throw,
// never touch the disk, and may be called from any thread.
namespace KeyParsing {

// One public-key line, as in a ".pub" file or an authorized-keys line.
struct PublicKey {
    QString type;    // the first field, e.g. "ssh-ed25519"
    QByteArray blob; // the second field, base64-decoded, whole
    QString comment; // the rest after the second field, trimmed; may be empty
    QString line;    // the whole line, trimmed

    bool operator==(const PublicKey &) const = default;
};

// The unencrypted head of an OpenSSH private-key file.
struct OpenSSHPrivateInfo {
    QString cipher;        // "none" for a key without passphrase
    QString kdf;           // "none" or the key-derivation function's name
    QByteArray publicBlob; // the first embedded public key

    bool isEncrypted() const { return cipher != u"none"; }
    bool operator==(const OpenSSHPrivateInfo &) const = default;
};

// The armour begin lines that mark a private-key file: OpenSSH, PKCS #1 RSA, SEC 1 EC, DSA,
// PKCS #8 and encrypted PKCS #8, in this order.
const QStringList &privateKeyHeaders();

// The first line that is neither blank nor a "#" comment must be a public-key line whose type
// begins "ssh-", "ecdsa-" or "sk-", whose strictly base64-encoded blob names that same type.
std::optional<PublicKey> parsePublicKey(QStringView text);

// The header of the first OpenSSH private-key block; the private section is never read.
std::optional<OpenSSHPrivateInfo> parseOpenSSHPrivateKey(QStringView text);

// The armour line that the text's first non-empty line is (trimmed), or none.
std::optional<QString> privateKeyHeader(QStringView text);

// A traditional PEM key with "Proc-Type: 4,ENCRYPTED", or an encrypted PKCS #8 key.
bool isLegacyPEMEncrypted(QStringView text);

// Whether a key type names an OpenSSH certificate ("...-cert-v01@openssh.com"): a signed
// statement about a key, not a key of its own.
bool isCertificateType(QStringView type);

// The plain blob of the key a certificate blob certifies (its type without the certificate
// suffix, then the key's own fields); none for a blob that isn't a readable certificate.
std::optional<QByteArray> certifiedKey(const QByteArray &blob);

// The type name at the start of a key blob.
std::optional<QString> keyType(const QByteArray &blob);

// "type base64[ comment]" for a blob; none when its type can't be read.
std::optional<QString> publicLine(const QByteArray &blob, const QString &comment);

// Algorithm and size of a key blob (of the certified key for a certificate); unknown("") when
// not even its type can be read.
SSHKey::Algorithm algorithm(const QByteArray &blob);

// "SHA256:" and the unpadded base64 of the blob's SHA-256 digest, as OpenSSH prints it; for a
// certificate, that of the certified key, as ssh-keygen -l prints it.
QString fingerprint(const QByteArray &blob);

} // namespace KeyParsing
