/*
 * Converts addresses to and from JSON, hashes them, and works out which address applies to a host.
 * Decoding throws a DecodingError at the first field of the wrong shape, so an address exists only
 * once its fields have passed. The ranking functions share one order, HostPattern's specificity
 * with list position breaking ties. They consider only assigned addresses, except for the two
 * sorts, which keep every entry.
 */
#include "Address.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QHashFunctions>

#include "Text.h"

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView idKey = u"id";
constexpr QStringView patternKey = u"pattern";
constexpr QStringView keyIDKey = u"keyID";
constexpr QStringView hostNameKey = u"hostName";
constexpr QStringView userKey = u"user";
constexpr QStringView portKey = u"port";

// A missing key and an explicit null both mean no value; any other non-string is an error rather
// than being converted.
std::optional<QString> optionalString(const QJsonObject &object, QStringView key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodingError::typeMismatch(key.toString(), u"a string"_s);
    return value.toString();
}

std::optional<int> optionalInt(const QJsonObject &object, QStringView key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        throw DecodingError::typeMismatch(key.toString(), u"an integer"_s);
    return int(number);
}

// The flag is hashed along with the value, so an absent field and a present but empty or zero one
// feed different input to the hash.
template<typename T> size_t hashOptional(const std::optional<T> &value, size_t seed) {
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

bool bySpecificity(const Address &a, const Address &b) {
    return HostPattern::isMoreSpecific(a.pattern, b.pattern);
}

} // namespace

Address::Address(QUuid id, HostPattern pattern, std::optional<QString> keyID, std::optional<QString> hostName,
                 std::optional<QString> user, std::optional<int> port)
    : id(id), pattern(std::move(pattern)), keyID(std::move(keyID)), hostName(std::move(hostName)),
      user(std::move(user)), port(port) {}

// Empty optionals are left out instead of being written as null; decode reads a missing key as no
// value, so they survive a round trip.
QJsonObject Address::encode() const {
    QJsonObject object{
        {idKey.toString(), Text::uuidText(id)},
        {patternKey.toString(), pattern.encode()},
    };
    if (keyID)
        object.insert(keyIDKey, *keyID);
    if (hostName)
        object.insert(hostNameKey, *hostName);
    if (user)
        object.insert(userKey, *user);
    if (port)
        object.insert(portKey, *port);
    return object;
}

Address Address::decode(const QJsonValue &value) {
    if (!value.isObject())
        throw DecodingError::typeMismatch(QString(), u"an object"_s);
    const QJsonObject object = value.toObject();

    const QJsonValue idValue = object.value(idKey);
    // Only an absent id counts as not found; a null one is reported as a type mismatch by the next
    // check. The pattern below is treated the same way.
    if (idValue.isUndefined())
        throw DecodingError::keyNotFound(idKey.toString());
    if (!idValue.isString())
        throw DecodingError::typeMismatch(idKey.toString(), u"a string"_s);
    const auto id = Text::parseUuid(idValue.toString());
    if (!id)
        throw DecodingError::dataCorrupted(u"Invalid UUID "_s + idValue.toString());

    const QJsonValue patternValue = object.value(patternKey);
    if (patternValue.isUndefined())
        throw DecodingError::keyNotFound(patternKey.toString());
    if (!patternValue.isString())
        throw DecodingError::typeMismatch(patternKey.toString(), u"a string"_s);

    return Address(*id, HostPattern::decode(patternValue), optionalString(object, keyIDKey),
                   optionalString(object, hostNameKey), optionalString(object, userKey),
                   optionalInt(object, portKey));
}

size_t qHash(const Address &address, size_t seed) noexcept {
    // Each step's result seeds the next, so equal texts in different fields, say user and
    // hostName, enter the hash at different stages.
    seed = qHashMulti(seed, address.id, address.pattern);
    seed = hashOptional(address.keyID, seed);
    seed = hashOptional(address.hostName, seed);
    seed = hashOptional(address.user, seed);
    return hashOptional(address.port, seed);
}

namespace AddressRanking {

std::optional<Address> winner(QStringView host, const QList<Address> &addresses) {
    // Lowering and splitting the host once serves every pattern in the loop.
    const QStringList hostCharacters = Text::graphemes(Text::lowered(host));
    // The first match of the stable specificity order is the most specific matching pattern,
    // the earliest one among equal patterns; one pass finds it without sorting. Comparing
    // first skips the match for patterns that could not win anyway.
    const Address *best = nullptr;
    for (const Address &address : addresses) {
        if (!address.isAssigned())
            continue;
        // An equally specific pattern is not more specific, so the earlier address keeps its
        // place.
        if (best && !HostPattern::isMoreSpecific(address.pattern, best->pattern))
            continue;
        if (address.pattern.matchesCharacters(hostCharacters))
            best = &address;
    }
    return best ? std::optional<Address>(*best) : std::nullopt;
}

QList<Address> sorted(QList<Address> addresses) {
    sortBySpecificity(addresses);
    return addresses;
}

void sortBySpecificity(QList<Address> &addresses) {
    // Stability matters: equally specific addresses keep their list order, which agrees with the
    // choice winner() makes.
    std::stable_sort(addresses.begin(), addresses.end(), bySpecificity);
}

// Finds wildcard addresses with another key that share some hosts with this one while neither
// pattern contains the other. Patterns like "a*" and "*b" are such a pair: both match "ab", yet
// each matches hosts the other doesn't.
QList<Address> partialOverlaps(const Address &address, const QList<Address> &among) {
    QList<Address> result;
    if (!address.isAssigned() || !address.pattern.isWildcard())
        return result;
    for (const Address &other : among) {
        // The assigned test stands before the comparison of keys, so *other.keyID is not reached
        // for an unassigned entry. Addresses with the same key are skipped, as either one winning
        // leads to the same key.
        if (other.id == address.id || !other.isAssigned() || *other.keyID == *address.keyID ||
            !other.pattern.isWildcard() || !address.pattern.overlaps(other.pattern))
            continue;
        // When one pattern covers the other, the overlap is nested rather than partial and doesn't
        // belong in this result.
        if (address.pattern.covers(other.pattern) || other.pattern.covers(address.pattern))
            continue;
        result.append(other);
    }
    return result;
}

QList<Address> overriders(const Address &address, const QList<Address> &among) {
    // Only a literal is more specific than a literal, and two literals overlap only when equal,
    // so a literal has none: this skips a pass over the whole list for each of a long paste's names.
    if (!address.pattern.isWildcard())
        return {};
    // Filtering before the stable sort keeps the same relative order as sorting first.
    QList<Address> result;
    // Collects the assigned addresses that would win over this one for some host. Unlike
    // partialOverlaps, it keeps those with the same key and those whose pattern lies wholly inside
    // this one.
    for (const Address &other : among) {
        if (other.isAssigned() && other.id != address.id &&
            HostPattern::isMoreSpecific(other.pattern, address.pattern) &&
            other.pattern.overlaps(address.pattern))
            result.append(other);
    }
    sortBySpecificity(result);
    return result;
}

} // namespace AddressRanking
