/*
 * Covers Address, its JSON form, and the ranking that decides which address, and so which key,
 * applies to a host. The ranking tables describe addresses as short strings, which helpers turn
 * into objects with predictable ids, and results are translated back into list indexes or short
 * texts for comparison. A randomized test also holds the winner search against a plain scan of the
 * sorted list.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include "Address.h"

using namespace Qt::StringLiterals;

namespace {

// Adding 1 keeps index 0 from giving the null UUID. Different numbers give different ids, so two
// entries with the same pattern and key still compare unequal and can be told apart.
QUuid idFor(int n) {
    return QUuid(uint(n + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// "pattern=key" or "pattern" (no key); "@self" stands for the subject itself.
Address addressFrom(const QString &entry, int n) {
    // Only the first equals sign splits: "a*=A" becomes pattern "a*" with key "/home/u/.ssh/id_A".
    // An entry ending in "=" would get a key path ending in "id_", which is not the same as having
    // no key.
    const qsizetype equals = entry.indexOf(u'=');
    const QString text = equals < 0 ? entry : entry.left(equals);
    std::optional<QString> key;
    if (equals >= 0)
        key = u"/home/u/.ssh/id_"_s + entry.mid(equals + 1);
    // The result of create is dereferenced unchecked, so entries must hold valid host patterns.
    return Address(idFor(n), *HostPattern::create(text), key);
}

// An entry's position becomes its id, while "@self" is replaced by a copy of the subject that
// keeps the subject's own id. Without a subject, "@self" would be read as an ordinary pattern.
QList<Address> addressesFrom(const QStringList &entries, const std::optional<Address> &self = std::nullopt) {
    QList<Address> result;
    for (qsizetype i = 0; i < entries.size(); ++i)
        result.append(entries[i] == u"@self" && self ? *self : addressFrom(entries[i], int(i)));
    return result;
}

// Lookup goes by equality, ids included, so duplicates of a pattern map to their own positions. An
// address that isn't in the list shows up as -1 and fails the comparison.
QList<int> indexesIn(const QList<Address> &found, const QList<Address> &among) {
    QList<int> result;
    for (const Address &address : found)
        result.append(int(among.indexOf(address)));
    return result;
}

// The part after the last underscore recovers the short key name, so "/home/u/.ssh/id_A" prints as
// "A". A keyless address ends in a bare "=", as in "*.lan=".
QStringList texts(const QList<Address> &addresses) {
    QStringList result;
    for (const Address &address : addresses)
        result.append(address.pattern.text() + u'=' + address.keyID.value_or(QString()).section(u'_', -1));
    return result;
}

} // namespace

class TestAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void derivedProperties() {
        const HostPattern pattern = *HostPattern::create(u"db.lan"_s);
        const Address plain(QUuid::createUuid(), pattern);
        QVERIFY(!plain.isAssigned());
        QVERIFY(!plain.isAlias());
        const Address full(QUuid::createUuid(), pattern, u"/k"_s, u"10.0.0.5"_s, u"admin"_s, 2222);
        QVERIFY(full.isAssigned());
        QVERIFY(full.isAlias());
    }

    void equalityAndHashingCoverEveryField() {
        const Address base(idFor(1), *HostPattern::create(u"db.lan"_s), u"/k"_s, u"h"_s, u"u"_s, 2222);
        // Each variant differs from the base in exactly one field, in the order id, pattern, key,
        // host name, user, port. A new field in Address needs a variant of its own here.
        QList<Address> variants;
        variants.append(Address(idFor(2), base.pattern, base.keyID, base.hostName, base.user, base.port));
        variants.append(Address(base.id, *HostPattern::create(u"db2.lan"_s), base.keyID, base.hostName,
                                base.user, base.port));
        variants.append(Address(base.id, base.pattern, std::nullopt, base.hostName, base.user, base.port));
        variants.append(Address(base.id, base.pattern, base.keyID, u"other"_s, base.user, base.port));
        variants.append(Address(base.id, base.pattern, base.keyID, base.hostName, std::nullopt, base.port));
        variants.append(Address(base.id, base.pattern, base.keyID, base.hostName, base.user, 22));
        QSet<Address> set{base};
        for (const Address &variant : std::as_const(variants)) {
            QVERIFY(variant != base);
            set.insert(variant);
        }
        // The six variants and the base must remain seven entries, which also shows that the
        // variants differ from one another.
        QCOMPARE(set.size(), variants.size() + 1);
        const Address copy = base;
        QCOMPARE(copy, base);
        // Equal values must hash alike, or a QSet could hold the same address twice.
        QCOMPARE(qHash(copy), qHash(base));
    }

    void encode() {
        const QUuid id = QUuid::fromString(u"9f3a1c2e-0b4d-4e5f-8a6b-7c8d9e0f1a2b"_s);
        const Address full(id, *HostPattern::create(u"db?.lan"_s), u"/home/u/.ssh/id_db"_s, u"10.0.0.5"_s,
                           u"admin"_s, 2222);
        const QJsonObject object = full.encode();
        // The id is written in upper case and without braces, unlike the lower-case, braced
        // default of QUuid::toString.
        QCOMPARE(object.value(u"id"_s).toString(), u"9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2B"_s);
        QCOMPARE(object.value(u"pattern"_s).toString(), u"db?.lan"_s);
        QCOMPARE(object.value(u"keyID"_s).toString(), u"/home/u/.ssh/id_db"_s);
        QCOMPARE(object.value(u"hostName"_s).toString(), u"10.0.0.5"_s);
        QCOMPARE(object.value(u"user"_s).toString(), u"admin"_s);
        QCOMPARE(object.value(u"port"_s).toInt(), 2222);
        QCOMPARE(Address::decode(object), full);

        // None values are left out and read back as none.
        const Address bare(id, *HostPattern::create(u"db.lan"_s));
        // QJsonObject returns its keys sorted, so this comparison doesn't depend on the order in
        // which encode inserts them.
        QCOMPARE(bare.encode().keys(), (QStringList{u"id"_s, u"pattern"_s}));
        // Going through JSON text as well shows that the missing fields survive a real write and
        // parse, not just a copy of the object.
        const QByteArray json = QJsonDocument(bare.encode()).toJson();
        QCOMPARE(Address::decode(QJsonDocument::fromJson(json).object()), bare);
    }

    // An explicit null counts as no value, just like a missing field, and the pattern is stored in
    // lower case: "DB.Lan" reads back as "db.lan".
    void decodeAcceptsLowerCaseIdsAndNulls() {
        const QJsonObject object{{u"id"_s, u"9f3a1c2e-0b4d-4e5f-8a6b-7c8d9e0f1a2b"_s},
                                 {u"pattern"_s, u"DB.Lan"_s},
                                 {u"keyID"_s, QJsonValue::Null},
                                 {u"port"_s, 22}};
        const Address address = Address::decode(object);
        QCOMPARE(address.id, QUuid::fromString(u"9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2B"_s));
        QCOMPARE(address.pattern.text(), u"db.lan"_s);
        QVERIFY(!address.keyID);
        QCOMPARE(address.port, 22);
    }

    void decodeFailures_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const QByteArray id = R"("id":"9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2B")";
        // The kind travels as an int, which QTest can store in a column and print without
        // registering the enum.
        const auto kind = [](DecodingError::Kind k) { return int(k); };
        QTest::newRow("bad pattern") << QByteArray("{" + id + R"(,"pattern":"Bad Host"})")
                                     << kind(DecodingError::Kind::dataCorrupted)
                                     << u"Invalid host pattern Bad Host"_s;
        QTest::newRow("missing pattern")
            << QByteArray("{" + id + "}") << kind(DecodingError::Kind::keyNotFound)
            << u"No value for key “pattern”."_s;
        QTest::newRow("missing id") << QByteArray(R"({"pattern":"a"})")
                                    << kind(DecodingError::Kind::keyNotFound) << u"No value for key “id”."_s;
        // QUuid::fromString accepts braces on its own, so rejecting them takes a stricter check in
        // decode.
        QTest::newRow("id with braces")
            << QByteArray(R"({"id":"{9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2B}","pattern":"a"})")
            << kind(DecodingError::Kind::dataCorrupted)
            << u"Invalid UUID {9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2B}"_s;
        // Only the last character is wrong: G is not a hexadecimal digit.
        QTest::newRow("id not hexadecimal")
            << QByteArray(R"({"id":"9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2G","pattern":"a"})")
            << kind(DecodingError::Kind::dataCorrupted)
            << u"Invalid UUID 9F3A1C2E-0B4D-4E5F-8A6B-7C8D9E0F1A2G"_s;
        QTest::newRow("pattern a number")
            << QByteArray("{" + id + R"(,"pattern":5})") << kind(DecodingError::Kind::typeMismatch)
            << u"Expected a string for key “pattern”."_s;
        QTest::newRow("user a number")
            << QByteArray("{" + id + R"(,"pattern":"a","user":5})") << kind(DecodingError::Kind::typeMismatch)
            << u"Expected a string for key “user”."_s;
        QTest::newRow("fractional port")
            << QByteArray("{" + id + R"(,"pattern":"a","port":22.5})")
            << kind(DecodingError::Kind::typeMismatch) << u"Expected an integer for key “port”."_s;
        // 1e12 is a whole number but exceeds the 32-bit maximum of 2147483647, so it must be
        // refused rather than wrapped or cut.
        QTest::newRow("port beyond int")
            << QByteArray("{" + id + R"(,"pattern":"a","port":1e12})")
            << kind(DecodingError::Kind::typeMismatch) << u"Expected an integer for key “port”."_s;
        QTest::newRow("port as text")
            << QByteArray("{" + id + R"(,"pattern":"a","port":"22"})")
            << kind(DecodingError::Kind::typeMismatch) << u"Expected an integer for key “port”."_s;
        QTest::newRow("not an object")
            << QByteArray("[1]") << kind(DecodingError::Kind::typeMismatch) << u"Expected an object."_s;
    }
    void decodeFailures() {
        QFETCH(QByteArray, json);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Malformed JSON would give a null document, and the row would then test the parser
        // instead of decode.
        QVERIFY(!document.isNull());
        // A document holds either an object or an array. Passing the array on lets "[1]" reach
        // decode with its real type instead of as an empty object.
        const QJsonValue value =
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        try {
            Address::decode(value);
            // Reached only when decode returns normally; QFAIL then ends the test, so a row can't
            // pass without an exception.
            QFAIL("decoded");
        } catch (const DecodingError &error) {
            QTEST(int(error.kind()), "kind");
            QTEST(error.message(), "message");
        }
    }

    void winner_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("expected"); // index in addresses, -1 for none
        QTest::newRow("empty list") << u"db1.lan"_s << QStringList() << -1;
        QTest::newRow("only keyless addresses") << u"db1.lan"_s << QStringList{u"db1.lan"_s, u"*"_s} << -1;
        QTest::newRow("exact host beats star, host lower-cased")
            << u"DB1.LAN"_s << QStringList{u"*.lan=B"_s, u"db1.lan=A"_s} << 1;
        // A keyless address is skipped instead of blocking the search, so the less specific star
        // at index 1 still supplies its key.
        QTest::newRow("keyless exact host leaves the star")
            << u"DB1.LAN"_s << QStringList{u"db1.lan"_s, u"*.lan=B"_s} << 1;
        // Both patterns have the six literals of "db.lan" and both match, so the kind of wildcard
        // decides.
        QTest::newRow("question beats star at equal literals")
            << u"db1.lan"_s << QStringList{u"db*.lan=B"_s, u"db?.lan=A"_s} << 1;
        QTest::newRow("same pattern: the earlier wins")
            << u"x.lan"_s << QStringList{u"*.lan=A"_s, u"*.lan=B"_s} << 0;
        QTest::newRow("no pattern matches; keyless star ignored")
            << u"x.org"_s << QStringList{u"*"_s, u"*.lan=A"_s} << -1;
        // All three match. "*.b.lan" has six literals, "*.lan" four and "*" none, so index 1 wins.
        QTest::newRow("more literals win")
            << u"a.b.lan"_s << QStringList{u"*.lan=A"_s, u"*.b.lan=B"_s, u"*=C"_s} << 1;
        QTest::newRow("default as the last resort") << u"x.org"_s << QStringList{u"*=C"_s, u"*.lan=A"_s} << 0;
        // The host spells its fourth letter as E plus a combining accent, two code units that a
        // single "?" must match as one character.
        QTest::newRow("host counted in characters")
            << u"CAFE\u0301.lan"_s << QStringList{u"caf?.lan=A"_s} << 0;
    }
    void winner() {
        QFETCH(QString, host);
        QFETCH(QStringList, addresses);
        QFETCH(int, expected);
        const QList<Address> list = addressesFrom(addresses);
        const auto result = AddressRanking::winner(host, list);
        // This check ends the test on a mismatch, so the list below is never indexed with -1.
        QCOMPARE(result.has_value(), expected >= 0);
        if (result)
            QCOMPARE(*result, list[expected]);
    }

    // The winner is the first matching address of the stable specificity order, whatever
    // shortcut finds it.
    void winnerIsTheFirstMatchOfTheSortedList() {
        // A fixed seed repeats the same patterns on each run, so a failure can be reproduced.
        QRandomGenerator random(20240131);
        const QStringList pieces{u"db"_s, u"*"_s, u"?"_s, u"."_s, u"lan"_s, u"1"_s, u"web"_s};
        for (int round = 0; round < 40; ++round) {
            QList<Address> addresses;
            for (int i = 0; i < 60; ++i) {
                QString text;
                // One to four pieces are joined, for example "db", "*", "." and "lan" into
                // "db*.lan". With so few pieces, patterns can repeat, which exercises the tie
                // rule.
                const int length = 1 + int(random.bounded(4));
                for (int j = 0; j < length; ++j)
                    text += pieces[random.bounded(pieces.size())];
                std::optional<QString> key;
                // About one address in four stays keyless, so the search has to pass over some
                // patterns that match.
                if (random.bounded(4) != 0)
                    key = u"/k"_s + QString::number(random.bounded(3));
                // Random ids keep addresses with equal pattern and key distinct, so the comparison
                // notices when the wrong one of two ties is returned.
                addresses.append(Address(QUuid::createUuid(), *HostPattern::create(text), key));
            }
            const QList<Address> sorted = AddressRanking::sorted(addresses);
            for (const QString &host :
                 {u"db1.lan"_s, u"web.lan"_s, u"db"_s, u"x"_s, u"db.db.lan"_s, QString()}) {
                // The reference answer: walk the sorted list and stop at the first address that
                // has a key and matches.
                std::optional<Address> expected;
                for (const Address &address : sorted) {
                    if (address.isAssigned() && address.pattern.matches(host)) {
                        expected = address;
                        break;
                    }
                }
                // Comparing optionals also covers hosts without a winner, where both sides must be
                // empty.
                QCOMPARE(AddressRanking::winner(host, addresses), expected);
            }
        }
    }

    // The three "*.lan" entries tie and must keep their input order, the keyless one first. A
    // missing key neither removes an address nor moves it down.
    void sortedIsStableAndKeepsKeyless() {
        const QList<Address> list =
            addressesFrom({u"*=A"_s, u"*.lan"_s, u"db1.lan=B"_s, u"*.lan=C"_s, u"db?.lan=D"_s, u"*.lan=E"_s});
        const QStringList expected{u"db1.lan=B"_s, u"db?.lan=D"_s, u"*.lan="_s,
                                   u"*.lan=C"_s,   u"*.lan=E"_s,   u"*=A"_s};
        QCOMPARE(texts(AddressRanking::sorted(list)), expected);
        // The in-place sort and the copying one must give the same order, ties included.
        QList<Address> inPlace = list;
        AddressRanking::sortBySpecificity(inPlace);
        QCOMPARE(inPlace, AddressRanking::sorted(list));
        QVERIFY(AddressRanking::sorted({}).isEmpty());
    }

    void partialOverlaps_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("among");
        QTest::addColumn<QList<int>>("expected");
        // "ab" matches both patterns, while "ac" matches only the first and "cb" only the second.
        // Neither covers the other, so the overlap is partial.
        QTest::newRow("different key") << u"a*=A"_s << QStringList{u"*b=B"_s} << QList<int>{0};
        QTest::newRow("same key") << u"a*=A"_s << QStringList{u"*b=A"_s} << QList<int>{};
        QTest::newRow("other is no wildcard") << u"a*=A"_s << QStringList{u"ab=B"_s} << QList<int>{};
        // Every host matching "ab*" also matches "a*", so this is full cover, not a partial
        // overlap. The next row swaps the roles.
        QTest::newRow("subject covers the other") << u"a*=A"_s << QStringList{u"ab*=B"_s} << QList<int>{};
        QTest::newRow("other covers the subject") << u"ab*=A"_s << QStringList{u"a*=B"_s} << QList<int>{};
        QTest::newRow("other has no key") << u"a*=A"_s << QStringList{u"*b"_s} << QList<int>{};
        QTest::newRow("no overlap") << u"a*=A"_s << QStringList{u"b*=B"_s} << QList<int>{};
        // The subject sits at index 1 and is dropped; the rest come back in input order, not
        // sorted by specificity.
        QTest::newRow("itself left out, input order kept")
            << u"a*=A"_s << QStringList{u"*c=C"_s, u"@self"_s, u"*b=B"_s} << QList<int>{0, 2};
        QTest::newRow("subject without key") << u"a*"_s << QStringList{u"*b=B"_s} << QList<int>{};
        QTest::newRow("subject without wildcard") << u"ab=A"_s << QStringList{u"*b=B"_s} << QList<int>{};
    }
    void partialOverlaps() {
        QFETCH(QString, subject);
        QFETCH(QStringList, among);
        QFETCH(QList<int>, expected);
        // Number 1000 lies well beyond the list positions used as ids, so only an "@self" entry
        // can equal the subject.
        const Address address = addressFrom(subject, 1000);
        const QList<Address> list = addressesFrom(among, address);
        QCOMPARE(indexesIn(AddressRanking::partialOverlaps(address, list), list), expected);
    }

    void overriders_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("among");
        QTest::addColumn<QList<int>>("expected");
        // "web.corp" shares no host with "*.lan" and "db2.lan" has no key. The other two come back
        // most specific first, so index 2 precedes index 0.
        QTest::newRow("more specific and overlapping, sorted")
            << u"*.lan=Z"_s << QStringList{u"db*.lan=B"_s, u"web.corp=C"_s, u"db1.lan=A"_s, u"db2.lan"_s}
            << QList<int>{2, 0};
        // Unlike in partialOverlaps, the subject needs no key of its own to have overriders.
        QTest::newRow("subject without key") << u"*.lan"_s << QStringList{u"db1.lan=A"_s} << QList<int>{0};
        QTest::newRow("own key counts too") << u"*.lan=A"_s << QStringList{u"db1.lan=A"_s} << QList<int>{0};
        // Both patterns overlap the subject, but with no literals and two against its four they
        // are less specific.
        QTest::newRow("broader patterns left out")
            << u"*.lan=A"_s << QStringList{u"*=B"_s, u"*an=C"_s} << QList<int>{};
        QTest::newRow("itself left out")
            << u"*.lan=A"_s << QStringList{u"@self"_s, u"a.lan=B"_s} << QList<int>{1};
        QTest::newRow("equal pattern is not more specific")
            << u"*.lan=A"_s << QStringList{u"*.lan=B"_s} << QList<int>{};
        QTest::newRow("empty list") << u"*.lan=A"_s << QStringList() << QList<int>{};
        // "DB1.lan" is the same pattern once lower-cased, "db1.lan.x" names another host, and
        // "db?.lan" overlaps but is less specific.
        QTest::newRow("a literal has none")
            << u"db1.lan=A"_s << QStringList{u"db1.lan=B"_s, u"DB1.lan=B"_s, u"db1.lan.x=C"_s, u"db?.lan=D"_s}
            << QList<int>{};
    }
    void overriders() {
        QFETCH(QString, subject);
        QFETCH(QStringList, among);
        QFETCH(QList<int>, expected);
        const Address address = addressFrom(subject, 1000);
        const QList<Address> list = addressesFrom(among, address);
        // The list comparison checks order as well as membership, so overriders returned unsorted
        // would fail.
        QCOMPARE(indexesIn(AddressRanking::overriders(address, list), list), expected);
    }
};

QTEST_GUILESS_MAIN(TestAddress)
#include "TestAddress.moc"
