#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "HostPattern.h"

// Turns what a user types, pastes or drops as addresses into host patterns: splits the text
// into entries and reduces each one (plain host, user@host, host:port, [IPv6]:port, URL,
// scp-style remote) to a lower-cased, validated pattern with an optional port other than 22,
// or to a failure with a short message. Pure; callable from any thread.
namespace AddressNormalizer {

struct Parsed {
    HostPattern pattern;
    // 1 to 65535, never 22; none when the entry named no port or named 22.
    std::optional<int> port;

    bool operator==(const Parsed &) const = default;
};

// Why an entry was refused. A result, not an exception: parse() returns it.
class Failure {
public:
    enum class Kind { cidr, invalid, empty, negation, tooLong };

    static Failure cidr(QString suggestion) { return Failure(Kind::cidr, std::move(suggestion)); }
    static Failure invalid(QString message) { return Failure(Kind::invalid, std::move(message)); }
    static Failure empty() { return Failure(Kind::empty, QString()); }
    static Failure negation() { return Failure(Kind::negation, QString()); }
    static Failure tooLong() { return Failure(Kind::tooLong, QString()); }

    Kind kind() const noexcept { return m_kind; }
    // The wildcard pattern offered for a CIDR range; empty for the other cases.
    QString suggestion() const { return m_kind == Kind::cidr ? m_payload : QString(); }
    // The message carried by `invalid`; empty for the other cases.
    QString invalidMessage() const { return m_kind == Kind::invalid ? m_payload : QString(); }
    // The text shown to the user.
    QString errorDescription() const;

    bool operator==(const Failure &) const = default;

private:
    Failure(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    QString m_payload;
};

using Result = std::variant<Parsed, Failure>;

struct Entry {
    QString input;
    Result result;

    bool operator==(const Entry &) const = default;
};

// The pieces of a text between whitespace (any Unicode whitespace, line breaks included) and
// commas; empty pieces dropped; in input order.
QStringList split(QStringView text);

// Normalises one entry.
Result parse(QStringView text);

// Every entry of split() with its parse() result, in order.
QList<Entry> parseMany(QStringView text);

} // namespace AddressNormalizer
