#pragma once

#include <compare>
#include <optional>

#include <QChar>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "KeyloftError.h"

// Reading a stored value (a pattern, an address) from JSON failed. message() is the
// description of the problem, e.g. "Invalid host pattern Bad Host".
class DecodingError : public KeyloftError {
public:
    enum class Kind {
        keyNotFound,   // a required key is absent
        typeMismatch,  // a value has the wrong JSON type
        dataCorrupted, // a value has the right type but cannot be read
    };

    static DecodingError keyNotFound(const QString &key);
    static DecodingError typeMismatch(const QString &key, const QString &expected);
    static DecodingError dataCorrupted(const QString &debugDescription);

    Kind kind() const noexcept { return m_kind; }
    // The JSON key concerned; empty for a value read on its own.
    const QString &key() const noexcept { return m_key; }

private:
    DecodingError(Kind kind, QString key, QString message)
        : KeyloftError(std::move(message)), m_kind(kind), m_key(std::move(key)) {}

    Kind m_kind;
    QString m_key;
};

// An ssh host pattern as the rules file stores it: lower-case, 1 to 253 characters of
// "a-z 0-9 . - _ : * ?", where "*" stands for any run of characters and "?" for exactly one.
// Hosts given to the matchers may hold any text; they are compared by user-perceived
// characters (grapheme clusters) after full Unicode lower-casing.
class HostPattern {
public:
    // The validating initialiser: lower-cases the text and refuses an empty result, one of
    // more than 253 characters, or one with a character outside allowedCharacters().
    // Nothing is trimmed.
    static std::optional<HostPattern> create(QStringView text);

    // The JSON form is the text alone. decode() throws DecodingError ("Invalid host pattern "
    // + the string as read) when the string is refused, and typeMismatch for a non-string.
    QJsonValue encode() const { return m_text; }
    static HostPattern decode(const QJsonValue &value);

    // The 42 characters a pattern may hold; built once, safe under concurrent first use.
    static const QSet<QChar> &allowedCharacters();
    static constexpr qsizetype maximumLength = 253;

    const QString &text() const noexcept { return m_text; }
    const QString &description() const noexcept { return m_text; }

    // Every "*" and "?" replaced by "x": a host that the pattern matches.
    QString sampleHost() const;

    bool isWildcard() const noexcept { return m_wildcard; }
    bool isDefault() const noexcept { return m_text == u"*"; }
    qsizetype literalCount() const noexcept { return m_literalCount; }
    qsizetype starCount() const noexcept { return m_starCount; }

    // Glob match against the host lower-cased.
    bool matches(QStringView host) const;
    // The same match with both texts lower-cased; for patterns that were never validated
    // (the user's own configuration).
    static bool globMatch(QStringView pattern, QStringView host);
    // The match on two lists of characters (grapheme clusters), taken as they are.
    static bool globMatchCharacters(const QStringList &pattern, const QStringList &host);
    // globMatchCharacters of this pattern's characters and characters of a host that the
    // caller has lower-cased and split once, e.g. to test one host against many patterns.
    bool matchesCharacters(const QStringList &hostCharacters) const;

    // The specificity order, the less-than of the ordering: a pattern without wildcards
    // first, then more literal characters, then fewer stars, then the text ascending.
    static bool isMoreSpecific(const HostPattern &a, const HostPattern &b);

    // At least one host matches both patterns.
    bool overlaps(const HostPattern &other) const;
    // Every host that `other` matches is matched by this pattern, as far as a
    // character-level test can show (sufficient, not complete).
    bool covers(const HostPattern &other) const;

    friend bool operator==(const HostPattern &a, const HostPattern &b) noexcept {
        return a.m_text == b.m_text;
    }
    friend std::strong_ordering operator<=>(const HostPattern &a, const HostPattern &b);

private:
    explicit HostPattern(QString text);

    QString m_text;
    // Derived from m_text once, so that sorting long lists compares counts in constant time.
    qsizetype m_literalCount = 0;
    qsizetype m_starCount = 0;
    bool m_wildcard = false;
};

inline size_t qHash(const HostPattern &pattern, size_t seed = 0) noexcept {
    return qHash(pattern.text(), seed);
}
