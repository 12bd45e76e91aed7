/*
 * Supplies the fixed texts and sizes of the key types, and the names and comments a new key starts
 * with. A type's default file name is built from its raw value, and the name suggestion takes that
 * as its base and probes the ssh directory until it finds a free one. The check of a typed name is
 * separate from that probe, so a caller needs both to know that a name is allowed and free.
 * Probing claims nothing on disk, so its answer holds only for the moment it was asked.
 */
#include "KeyOperations.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

using namespace Qt::StringLiterals;

QList<KeyType> KeyType::allCases() {
    return {ed25519, rsa, ecdsa};
}

// Compares with the text rawValue() gives for each case, so both directions share one table and a
// type missing from allCases() would never be recognised.
std::optional<KeyType> KeyType::fromRawValue(QStringView rawValue) {
    for (KeyType type : allCases()) {
        if (rawValue == type.rawValue())
            return type;
    }
    return std::nullopt;
}

QString KeyType::rawValue() const {
    switch (m_value) {
    case ed25519:
        return u"ed25519"_s;
    case rsa:
        return u"rsa"_s;
    case ecdsa:
        return u"ecdsa"_s;
    }
    return {};
}

QString KeyType::displayName() const {
    switch (m_value) {
    case ed25519:
        return u"Ed25519"_s;
    case rsa:
        return u"RSA"_s;
    case ecdsa:
        return u"ECDSA"_s;
    }
    return {};
}

QList<int> KeyType::bitOptions() const {
    switch (m_value) {
    case ed25519:
        return {};
    case rsa:
        return {3072, 4096};
    case ecdsa:
        // 521 is no slip for 512: the largest NIST curve really has 521 bits.
        return {256, 384, 521};
    }
    return {};
}

// Each default here also stands in bitOptions(), so a preselected size is one the user can pick;
// change both together.
std::optional<int> KeyType::defaultBits() const {
    switch (m_value) {
    case ed25519:
        return std::nullopt;
    case rsa:
        return 4096;
    case ecdsa:
        return 256;
    }
    return std::nullopt;
}

QString KeyType::defaultFileName() const {
    return u"id_"_s + rawValue();
}

const QStringList &KeyOperations::reservedFileNames() {
    static const QStringList names{
        u"config"_s,      u"known_hosts"_s, u"authorized_keys"_s,
        u"environment"_s, u"rc"_s,          SSHEnvironment::managedFileName,
    };
    return names;
}

std::optional<QString> KeyOperations::nameProblem(const QString &name) {
    if (name.isEmpty())
        return u"Enter a name."_s;
    // A key named "a.pub" would sit where the public half of a key named "a" belongs.
    if (name.endsWith(u".pub"_s, Qt::CaseSensitive))
        return u"The name can't end in .pub."_s;
    // anchoredPattern, not ^…$: "$" would also match before a final newline. A local object
    // keeps concurrent callers apart.
    const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(u"[A-Za-z0-9][A-Za-z0-9._-]{0,63}"_s));
    // The first character class keeps out a leading "-", which a command line would take for an
    // option, and a leading ".", which would hide the file. One character plus up to 63 gives the
    // limit of 64.
    if (!allowed.match(name).hasMatch())
        return u"Use letters, numbers, \u201C.\u201D, \u201C-\u201D or \u201C_\u201D (up to 64), "
               u"starting with a letter or number."_s;
    if (reservedFileNames().contains(name, Qt::CaseSensitive) || name.endsWith(u".conf"_s, Qt::CaseSensitive))
        return u"That name is reserved by SSH."_s;
    return std::nullopt;
}

bool KeyOperations::nameIsTaken(const QString &name) const {
    const QString path = m_env.sshDir + u'/' + name;
    return QFileInfo::exists(path) || QFileInfo::exists(path + u".pub"_s);
}

QString KeyOperations::suggestedName(KeyType type) const {
    const QString base = type.defaultFileName();
    if (!nameIsTaken(base))
        return base;
    // Counting starts at 2 because the bare name counts as the first: with "id_rsa" and
    // "id_rsa_2.pub" present, the result is "id_rsa_3".
    for (qint64 number = 2;; ++number) {
        const QString candidate = base + u'_' + QString::number(number);
        if (!nameIsTaken(candidate))
            return candidate;
    }
}

namespace {

// The login name of the real user, from the user database; getpwuid_r because this may run
// on any thread.
QString loginName() {
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *result = nullptr;
    // A missing user entry also returns 0 but leaves result null, so both are tested. The name
    // points into buffer and must be copied before that goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

QString KeyOperations::defaultComment() {
    return defaultComment(loginName(), QSysInfo::machineHostName());
}

QString KeyOperations::defaultComment(const QString &loginName, const QString &hostName) {
    QString host = hostName;
    // Six is the length of ".local": "desk.local" becomes "desk".
    if (host.endsWith(u".local"_s, Qt::CaseSensitive))
        host.chop(6);
    return loginName + u'@' + host;
}
