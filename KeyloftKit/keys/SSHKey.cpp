/*
 * Turns the values of a key record into display text, stable strings and hashes. The algorithm's
 * kind, size and type name give its label and the weakness verdict from which KeyStore adds an
 * issue; an issue's kind picks its sentence, filled in from the stored mode or text. The hashes at
 * the end build on each other: a key's hash takes in those of its algorithm and issues.
 */
#include "SSHKey.h"

using namespace Qt::StringLiterals;

QString SSHKey::Algorithm::displayName() const {
    switch (m_kind) {
    case Kind::ed25519:
        return u"ED25519"_s;
    case Kind::rsa:
        // A size of 0 is left out: 3072 gives "RSA 3072", 0 just "RSA".
        return m_bits > 0 ? u"RSA "_s + QString::number(m_bits) : u"RSA"_s;
    case Kind::ecdsa:
        return m_bits > 0 ? u"ECDSA "_s + QString::number(m_bits) : u"ECDSA"_s;
    case Kind::dsa:
        return u"DSA"_s;
    case Kind::securityKey:
        return m_type.contains(u"ed25519"_s, Qt::CaseSensitive) ? u"ED25519-SK"_s : u"ECDSA-SK"_s;
    case Kind::unknown:
        // QString::toUpper applies the full Unicode mapping and ignores the locale.
        return m_type.isEmpty() ? u"Unknown"_s : m_type.toUpper();
    }
    return {};
}

bool SSHKey::Algorithm::isWeak() const {
    // 2047 bits is weak, 2048 is not; an RSA key of size 0 is not reported, while DSA is weak at
    // any size.
    return (m_kind == Kind::rsa && m_bits >= 1 && m_bits <= 2047) || m_kind == Kind::dsa;
}

QString SSHKey::Issue::message() const {
    switch (m_kind) {
    case Kind::permissionsTooOpen:
        // Base 8 gives the form chmod takes: the number 420 shows as "644".
        return u"Other users can read this private key (mode "_s + QString::number(m_mode, 8) +
               u"). SSH refuses to use it."_s;
    case Kind::missingPublicFile:
        return u"There's no .pub file next to this key."_s;
    case Kind::publicMismatch:
        return u"The .pub file doesn't match this private key."_s;
    case Kind::weakAlgorithm:
        return u"This key type is considered weak. Consider creating a new Ed25519 key."_s;
    case Kind::duplicateOf: {
        // The text is the first key's identity path, cut to its file name; without a slash the
        // index is -1, so mid(0) keeps it whole.
        const qsizetype slash = m_text.lastIndexOf(u'/');
        return u"Same key as "_s + m_text.mid(slash + 1) + u"."_s;
    }
    case Kind::unreadable:
        return m_text;
    }
    return {};
}

bool SSHKey::Issue::isFixable() const {
    return m_kind == Kind::permissionsTooOpen || m_kind == Kind::missingPublicFile ||
           m_kind == Kind::publicMismatch;
}

QString SSHKey::rawValue(Kind kind) {
    switch (kind) {
    case Kind::pair:
        return u"pair"_s;
    case Kind::privateOnly:
        return u"privateOnly"_s;
    case Kind::publicOnly:
        return u"publicOnly"_s;
    }
    return {};
}

std::optional<SSHKey::Kind> SSHKey::kindFromRawValue(QStringView rawValue) {
    // Searching through rawValue keeps both directions in step, but a new kind must be added to
    // this list too. The match is exact, including case.
    for (Kind kind : {Kind::pair, Kind::privateOnly, Kind::publicOnly}) {
        if (rawValue == SSHKey::rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

size_t qHash(const SSHKey::Algorithm &algorithm, size_t seed) noexcept {
    return qHashMulti(seed, int(algorithm.kind()), algorithm.bits(), algorithm.type());
}

size_t qHash(const SSHKey::Issue &issue, size_t seed) noexcept {
    return qHashMulti(seed, int(issue.m_kind), issue.m_mode, issue.m_text);
}

namespace {

size_t hashOptional(const std::optional<QString> &value, size_t seed) {
    // Hashing the flag as well keeps an absent value distinct from an empty string.
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

} // namespace

size_t qHash(const SSHKey &key, size_t seed) noexcept {
    seed = qHashMulti(seed, key.identityPath, key.name, int(key.kind), key.algorithm, key.comment,
                      int(key.encryption), key.isOutsideSSHDirectory);
    seed = hashOptional(key.privateKeyURL, seed);
    seed = hashOptional(key.publicKeyURL, seed);
    seed = hashOptional(key.publicKeyLine, seed);
    seed = hashOptional(key.fingerprint, seed);
    seed = key.modified ? qHashMulti(seed, true, *key.modified) : qHash(false, seed);
    // Issues count in list order, so the same issues rearranged generally hash differently.
    return qHashRange(key.issues.cbegin(), key.issues.cend(), seed);
}
