/*
 * Takes the input as the raw bytes of a public key and checks what KeyParsing derives from them.
 * Type and public line must be both present or both absent, and where the type fits in a line,
 * that line must parse back to the same key.
 */
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "KeyParsing.h"

namespace {

// A type that survives a trip through a public-key line: one field, within one line.
bool fitsInALine(const QString &type) {
    // Types with another start still yield a line, but are left out of the trip back.
    if (!type.startsWith(QStringLiteral("ssh-")) && !type.startsWith(QStringLiteral("ecdsa-")) &&
        !type.startsWith(QStringLiteral("sk-")))
        return false;
    for (QChar c : type) {
        // A space or tab would end the type field early; the others break the line.
        switch (c.unicode()) {
        case u' ':
        case u'\t':
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\r':
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace

// Algorithm and size, public-key line and fingerprint of arbitrary blob bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray blob(reinterpret_cast<const char *>(data), qsizetype(size));

    const SSHKey::Algorithm algorithm = KeyParsing::algorithm(blob);
    (void)algorithm.displayName();
    (void)algorithm.isWeak();
    // A modulus can't have more bits than the blob that carries it: 10 bytes allow at most 80.
    if (algorithm.kind() == SSHKey::Algorithm::Kind::rsa &&
        (algorithm.bits() < 0 || algorithm.bits() > 8 * blob.size()))
        std::abort();

    const auto type = KeyParsing::keyType(blob);
    const auto line = KeyParsing::publicLine(blob, QStringLiteral("c"));
    if (type.has_value() != line.has_value())
        std::abort();
    if (!type && algorithm != SSHKey::Algorithm::unknown({}))
        std::abort();

    if (type && fitsInALine(*type)) {
        const auto parsed = KeyParsing::parsePublicKey(*line);
        if (!parsed || parsed->type != *type || parsed->blob != blob ||
            parsed->comment != QStringLiteral("c") || parsed->line != *line)
            std::abort();
    }

    const QString fingerprint = KeyParsing::fingerprint(blob);
    // "SHA256:" is 7 characters, and a 32-byte digest in Base64 is 44 with its one padding sign,
    // 43 without.
    if (fingerprint.size() != 7 + 43 || !fingerprint.startsWith(QStringLiteral("SHA256:")))
        std::abort();
    return 0;
}
