#pragma once

#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include "HostPattern.h"

// One rule of the rules file: a host pattern, optionally the key ssh must use for it, and
// optional connection settings for its Host block. Identified by `id`; equality and hashing
// cover every field.
struct Address {
    QUuid id;
    HostPattern pattern;
    // The identity path of the assigned key; none while the address has no key.
    std::optional<QString> keyID;
    // The real host name when the pattern is an alias.
    std::optional<QString> hostName;
    std::optional<QString> user;
    // None means ssh's default, 22.
    std::optional<int> port;

    Address(QUuid id, HostPattern pattern, std::optional<QString> keyID = std::nullopt,
            std::optional<QString> hostName = std::nullopt, std::optional<QString> user = std::nullopt,
            std::optional<int> port = std::nullopt);

    bool isAssigned() const noexcept { return keyID.has_value(); }
    bool isAlias() const noexcept { return hostName.has_value(); }

    // Keys "id" (upper-case UUID text), "pattern", "keyID", "hostName", "user", "port"; none
    // values are left out.
    QJsonObject encode() const;
    // Absent or null optional keys read as none. Throws DecodingError for a missing id or
    // pattern, a value of the wrong type, a malformed UUID or a refused pattern.
    static Address decode(const QJsonValue &value);

    bool operator==(const Address &) const = default;
};

size_t qHash(const Address &address, size_t seed = 0) noexcept;

// The one precedence order of addresses: the specificity order of their patterns, stable, so
// that equal patterns keep their order in the list.
namespace AddressRanking {

// The address whose rule ssh applies first for the host, among the addresses with a key.
std::optional<Address> winner(QStringView host, const QList<Address> &addresses);

// A copy in specificity order.
QList<Address> sorted(QList<Address> addresses);
void sortBySpecificity(QList<Address> &addresses);

// Other wildcard addresses with a different key whose patterns overlap this one's without
// either covering the other; empty when this address has no key or no wildcard.
QList<Address> partialOverlaps(const Address &address, const QList<Address> &among);

// Other addresses with a key (any key) whose patterns sort before this one's and overlap it,
// in specificity order.
QList<Address> overriders(const Address &address, const QList<Address> &among);

} // namespace AddressRanking
