#include "KeyParsing.h"

#include <QCryptographicHash>

#include "Text.h"

using namespace Qt::StringLiterals;

std::optional<quint32> WireReader::readUInt32() {
    if (m_bytes.size() - m_offset < 4)
        return std::nullopt;
    // Through unsigned char: a plain char is signed here and would sign-extend bytes >= 0x80.
    const auto *bytes = reinterpret_cast<const unsigned char *>(m_bytes.constData()) + m_offset;
    const quint32 value =
        (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    m_offset += 4;
    return value;
}

std::optional<QByteArray> WireReader::readString() {
    const qsizetype start = m_offset;
    const auto length = readUInt32();
    // Compared with what remains rather than offset + length, so no sum can overflow.
    if (!length || *length > maxStringLength || qsizetype(*length) > m_bytes.size() - m_offset) {
        m_offset = start;
        return std::nullopt;
    }
    QByteArray result = m_bytes.mid(m_offset, qsizetype(*length));
    m_offset += qsizetype(*length);
    return result;
}

namespace KeyParsing {

namespace {

const QString openSSHBegin = u"-----BEGIN OPENSSH PRIVATE KEY-----"_s;
const QString openSSHEnd = u"-----END OPENSSH PRIVATE KEY-----"_s;
const QString encryptedPKCS8Begin = u"-----BEGIN ENCRYPTED PRIVATE KEY-----"_s;

bool isLineSeparator(QChar c) {
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return (also the first half of CR LF)
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Tab and the space separators (Unicode category Zs); newlines are not blanks.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The non-empty pieces between newline characters.
QList<QStringView> splitLines(QStringView text) {
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineSeparator(text[i])) {
            if (i > start)
                lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

QStringView trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isBase64Alphabet(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

int base64Value(QChar c) {
    if (c >= u'A' && c <= u'Z')
        return c.unicode() - u'A';
    if (c >= u'a' && c <= u'z')
        return c.unicode() - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0' + 52;
    return c == u'+' ? 62 : 63;
}

// Standard base64 in its one canonical spelling: whole groups of four, "=" padding required
// and only at the end, no foreign characters, and unused bits of the last group zero (as
// OpenSSH requires). Qt's own strict mode accepts missing padding.
std::optional<QByteArray> decodeBase64Strictly(QStringView text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=')
        ++padding;
    const qsizetype dataLength = text.size() - padding;
    for (qsizetype i = 0; i < dataLength; ++i) {
        if (!isBase64Alphabet(text[i]))
            return std::nullopt;
    }
    if (padding > 0 && (base64Value(text[dataLength - 1]) & (padding == 2 ? 0x0f : 0x03)))
        return std::nullopt;
    return QByteArray::fromBase64(text.toLatin1());
}

// The body of an armoured file, its lines joined, with every character outside the alphabet
// dropped; none unless the padding is whole and at the end. Not decoded yet, so that a caller
// can decode only the part it needs.
std::optional<QByteArray> armouredBase64(const QList<QStringView> &lines) {
    qsizetype capacity = 0;
    for (QStringView line : lines)
        capacity += line.size();
    QByteArray kept(capacity, Qt::Uninitialized);
    char *out = kept.data();
    for (QStringView line : lines) {
        for (QChar c : line) {
            if (isBase64Alphabet(c) || c == u'=')
                *out++ = char(c.unicode());
        }
    }
    kept.truncate(out - kept.constData());
    qsizetype padding = 0;
    while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2 || kept.first(kept.size() - padding).contains('=') || kept.size() % 4 != 0)
        return std::nullopt;
    return kept;
}

// The text of a wire string: UTF-8 with invalid sequences replaced, never a failure.
QString textOf(const QByteArray &bytes) {
    return QString::fromUtf8(bytes);
}

qint64 bitLength(const QByteArray &modulus) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(modulus.constData());
    const qsizetype n = modulus.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (bytes[i] == 0)
            continue;
        int significant = 0;
        for (unsigned value = bytes[i]; value != 0; value >>= 1)
            ++significant;
        return 8 * qint64(n - 1 - i) + significant;
    }
    return 0;
}

const QString certificateSuffix = u"-cert-v01@openssh.com"_s;

// How many wire strings follow the nonce in a certificate of a plain key type: the key's own
// public fields, in the order of the plain key's blob.
int certifiedFieldCount(QStringView plainType) {
    if (plainType == u"ssh-ed25519")
        return 1;
    if (plainType == u"ssh-rsa" || plainType.startsWith(u"ecdsa-sha2-") ||
        plainType == u"sk-ssh-ed25519@openssh.com" || plainType == u"ssh-xmss@openssh.com")
        return 2;
    if (plainType.startsWith(u"sk-ecdsa-sha2-"))
        return 3;
    if (plainType == u"ssh-dss")
        return 4;
    return 0;
}

void appendWireString(QByteArray &out, const QByteArray &bytes) {
    const quint32 length = quint32(bytes.size());
    const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    out.append(prefix, 4);
    out.append(bytes);
}

} // namespace

const QStringList &privateKeyHeaders() {
    static const QStringList headers{
        openSSHBegin,
        u"-----BEGIN RSA PRIVATE KEY-----"_s,
        u"-----BEGIN EC PRIVATE KEY-----"_s,
        u"-----BEGIN DSA PRIVATE KEY-----"_s,
        u"-----BEGIN PRIVATE KEY-----"_s,
        encryptedPKCS8Begin,
    };
    return headers;
}

std::optional<PublicKey> parsePublicKey(QStringView text) {
    QStringView line;
    for (QStringView candidate : splitLines(text)) {
        candidate = trimmed(candidate);
        if (!candidate.isEmpty() && !candidate.startsWith(u'#')) {
            line = candidate;
            break;
        }
    }
    if (line.isEmpty())
        return std::nullopt;

    // Two fields and the rest, split at runs of spaces and tabs.
    const auto isSeparator = [](QChar c) { return c == u' ' || c == u'\t'; };
    QStringView fields[2];
    qsizetype position = 0;
    for (QStringView &field : fields) {
        while (position < line.size() && isSeparator(line[position]))
            ++position;
        const qsizetype start = position;
        while (position < line.size() && !isSeparator(line[position]))
            ++position;
        field = line.mid(start, position - start);
    }
    if (fields[1].isEmpty())
        return std::nullopt;
    const QStringView type = fields[0];
    if (!type.startsWith(u"ssh-") && !type.startsWith(u"ecdsa-") && !type.startsWith(u"sk-"))
        return std::nullopt;

    const auto blob = decodeBase64Strictly(fields[1]);
    if (!blob)
        return std::nullopt;
    WireReader reader(*blob);
    const auto blobType = reader.readString();
    if (!blobType || textOf(*blobType) != type)
        return std::nullopt;

    return PublicKey{
        .type = type.toString(),
        .blob = *blob,
        .comment = trimmed(line.mid(position)).toString(),
        .line = line.toString(),
    };
}

namespace {

std::optional<OpenSSHPrivateInfo> parseOpenSSHHeader(const QByteArray &bytes) {
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (bytes.size() <= magic.size() || !bytes.startsWith(magic))
        return std::nullopt;

    WireReader reader(bytes.mid(magic.size()));
    const auto cipher = reader.readString();
    const auto kdf = reader.readString();
    const auto kdfOptions = reader.readString();
    const auto keyCount = reader.readUInt32();
    if (!cipher || !kdf || !kdfOptions || !keyCount || *keyCount == 0)
        return std::nullopt;
    const auto publicBlob = reader.readString();
    if (!publicBlob)
        return std::nullopt;
    return OpenSSHPrivateInfo{.cipher = textOf(*cipher), .kdf = textOf(*kdf), .publicBlob = *publicBlob};
}

} // namespace

std::optional<OpenSSHPrivateInfo> parseOpenSSHPrivateKey(QStringView text) {
    QList<QStringView> lines = splitLines(text);
    for (QStringView &line : lines)
        line = trimmed(line);
    const qsizetype begin = lines.indexOf(openSSHBegin);
    const qsizetype end = lines.indexOf(openSSHEnd);
    if (begin < 0 || end < 0 || end <= begin)
        return std::nullopt;

    const auto body = armouredBase64(lines.mid(begin + 1, end - begin - 1));
    if (!body)
        return std::nullopt;
    // The header and the first public key fit in the first few hundred bytes even for a large
    // RSA key; the whole body is decoded only when they don't.
    constexpr qsizetype headerChars = 512;
    if (body->size() > headerChars) {
        if (auto info = parseOpenSSHHeader(QByteArray::fromBase64(body->first(headerChars))))
            return info;
    }
    return parseOpenSSHHeader(QByteArray::fromBase64(*body));
}

std::optional<QString> privateKeyHeader(QStringView text) {
    // Only the first non-empty line counts: no need to split the rest.
    qsizetype start = 0;
    while (start < text.size() && isLineSeparator(text[start]))
        ++start;
    if (start == text.size())
        return std::nullopt;
    qsizetype end = start;
    while (end < text.size() && !isLineSeparator(text[end]))
        ++end;
    const QStringView first = trimmed(text.mid(start, end - start));
    for (const QString &header : privateKeyHeaders()) {
        if (first == header)
            return header;
    }
    return std::nullopt;
}

bool isLegacyPEMEncrypted(QStringView text) {
    return text.contains(u"Proc-Type: 4,ENCRYPTED") || text.contains(encryptedPKCS8Begin);
}

bool isCertificateType(QStringView type) {
    return type.endsWith(certificateSuffix);
}

std::optional<QByteArray> certifiedKey(const QByteArray &blob) {
    // Most blobs are plain keys: look at the type's bytes before copying anything.
    static const QByteArray suffix = certificateSuffix.toLatin1();
    const auto *bytes = reinterpret_cast<const unsigned char *>(blob.constData());
    if (blob.size() < 4)
        return std::nullopt;
    const quint32 typeLength =
        (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    if (typeLength > quint32(blob.size() - 4) || typeLength < quint32(suffix.size()) ||
        !QByteArrayView(blob).sliced(4, qsizetype(typeLength)).endsWith(suffix))
        return std::nullopt;
    WireReader reader(blob);
    const auto typeBytes = reader.readString();
    if (!typeBytes)
        return std::nullopt;
    const QString type = textOf(*typeBytes);
    if (!isCertificateType(type))
        return std::nullopt;
    QString plainType = type.chopped(certificateSuffix.size());
    // The security-key and XMSS names carry the vendor suffix that the certificate name moved.
    if (plainType.startsWith(u"sk-") || plainType == u"ssh-xmss")
        plainType += u"@openssh.com"_s;
    const int fields = certifiedFieldCount(plainType);
    if (fields == 0 || !reader.readString()) // the nonce
        return std::nullopt;
    QByteArray plain;
    appendWireString(plain, plainType.toUtf8());
    for (int i = 0; i < fields; ++i) {
        const auto field = reader.readString();
        if (!field)
            return std::nullopt;
        appendWireString(plain, *field);
    }
    return plain;
}

std::optional<QString> keyType(const QByteArray &blob) {
    WireReader reader(blob);
    if (const auto type = reader.readString())
        return textOf(*type);
    return std::nullopt;
}

std::optional<QString> publicLine(const QByteArray &blob, const QString &comment) {
    const auto type = keyType(blob);
    if (!type)
        return std::nullopt;
    QString line = *type + u' ' + QString::fromLatin1(blob.toBase64());
    if (!comment.isEmpty())
        line += u' ' + comment;
    return line;
}

SSHKey::Algorithm algorithm(const QByteArray &blob) {
    using Algorithm = SSHKey::Algorithm;
    if (const auto certified = certifiedKey(blob))
        return algorithm(*certified);
    WireReader reader(blob);
    const auto typeBytes = reader.readString();
    if (!typeBytes)
        return Algorithm::unknown({});
    const QString type = textOf(*typeBytes);

    if (type == u"ssh-ed25519")
        return Algorithm::ed25519();
    if (type == u"ssh-rsa") {
        const auto exponent = reader.readString();
        const auto modulus = exponent ? reader.readString() : std::nullopt;
        return Algorithm::rsa(modulus ? bitLength(*modulus) : 0);
    }
    static const QString ecdsaPrefix = u"ecdsa-sha2-nistp"_s;
    if (type.startsWith(ecdsaPrefix))
        return Algorithm::ecdsa(Text::parseInteger(QStringView(type).mid(ecdsaPrefix.size())).value_or(0));
    if (type == u"ssh-dss")
        return Algorithm::dsa();
    if (type.startsWith(u"sk-"))
        return Algorithm::securityKey(type);
    return Algorithm::unknown(type);
}

QString fingerprint(const QByteArray &blob) {
    const auto certified = certifiedKey(blob);
    const QByteArray digest =
        QCryptographicHash::hash(certified ? *certified : blob, QCryptographicHash::Sha256);
    return u"SHA256:"_s + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace KeyParsing
