/*
 * Checks the value types behind a key record: how an algorithm is labelled and judged weak, what
 * an issue says and whether it can be fixed, and how records compare, hash and identify
 * themselves. Each function ending in _data fills a table, and the test of the same name without
 * the ending runs once per row, fetching its columns by name. The other tests build values
 * directly, most of them from one sample record that they copy and alter. Paths are plain strings
 * here; no key file is opened.
 */
#include <QSet>
#include <QTest>

#include "SSHKey.h"

using namespace Qt::StringLiterals;

using Algorithm = SSHKey::Algorithm;
using Issue = SSHKey::Issue;

// The tables below hold these two types in columns, which Qt Test stores and fetches through the
// meta-type system. The macro has to stand outside any namespace or class and before the first
// addColumn that uses the type.
Q_DECLARE_METATYPE(SSHKey::Algorithm)
Q_DECLARE_METATYPE(SSHKey::Issue)

class TestSSHKey : public QObject {
    Q_OBJECT

    static SSHKey sampleKey() {
        // Everything is fixed, the date included, so two calls give separate but equal records,
        // which the equality and hash tests rely on. Designated initializers must follow the order
        // in which SSHKey declares its fields.
        return SSHKey{
            .identityPath = u"/home/a/.ssh/id_ed25519"_s,
            .privateKeyURL = u"/home/a/.ssh/id_ed25519"_s,
            .publicKeyURL = u"/home/a/.ssh/id_ed25519.pub"_s,
            .name = u"id_ed25519"_s,
            .kind = SSHKey::Kind::pair,
            .algorithm = Algorithm::ed25519(),
            .publicKeyLine = u"ssh-ed25519 AAAA a@b"_s,
            .comment = u"a@b"_s,
            .fingerprint = u"SHA256:abc"_s,
            .encryption = SSHKey::Encryption::none,
            .modified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
            .issues = {},
            .isOutsideSSHDirectory = false,
        };
    }

private Q_SLOTS:
    // The RSA rows sit on both sides of the limit: 2047 is weak, 2048 is not. The size is part of
    // the label only when it is known.
    void algorithmLabelAndWeakness_data() {
        QTest::addColumn<Algorithm>("algorithm");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("weak");
        QTest::newRow("ed25519") << Algorithm::ed25519() << u"ED25519"_s << false;
        QTest::newRow("rsa 2047 is weak") << Algorithm::rsa(2047) << u"RSA 2047"_s << true;
        QTest::newRow("rsa 1 is weak") << Algorithm::rsa(1) << u"RSA 1"_s << true;
        QTest::newRow("rsa 2048 is not weak") << Algorithm::rsa(2048) << u"RSA 2048"_s << false;
        // Zero stands for a size that could not be determined. Compared like any other number it
        // would be below 2048, so this row keeps such a key from being called weak or labelled
        // "RSA 0".
        QTest::newRow("rsa of unknown size is neither weak nor sized")
            << Algorithm::rsa(0) << u"RSA"_s << false;
        QTest::newRow("ecdsa 256") << Algorithm::ecdsa(256) << u"ECDSA 256"_s << false;
        QTest::newRow("ecdsa of unknown size") << Algorithm::ecdsa(0) << u"ECDSA"_s << false;
        // The size limit applies to RSA alone: 8 bits is far below 2048 and the answer is still
        // false.
        QTest::newRow("ecdsa is never weak") << Algorithm::ecdsa(8) << u"ECDSA 8"_s << false;
        QTest::newRow("dsa is weak") << Algorithm::dsa() << u"DSA"_s << true;
        QTest::newRow("security key with ed25519")
            << Algorithm::securityKey(u"sk-ssh-ed25519@openssh.com"_s) << u"ED25519-SK"_s << false;
        QTest::newRow("security key with ecdsa")
            << Algorithm::securityKey(u"sk-ecdsa-sha2-nistp256@openssh.com"_s) << u"ECDSA-SK"_s << false;
        // The search for ed25519 in the type name is case-sensitive. A security key whose name
        // lacks the lower-case spelling gets the ECDSA-SK label, even with ED25519 in it.
        QTest::newRow("security key spelling ED25519 in capitals")
            << Algorithm::securityKey(u"sk-ssh-ED25519@example.com"_s) << u"ECDSA-SK"_s << false;
        QTest::newRow("unknown type is upper-cased")
            << Algorithm::unknown(u"ssh-foo"_s) << u"SSH-FOO"_s << false;
        // The sharp s becomes two letters, so 8 characters turn into 9. Mapping one character to
        // one character could not give this result.
        QTest::newRow("upper-casing is full Unicode")
            << Algorithm::unknown(u"x-stra\u00DFe"_s) << u"X-STRASSE"_s << false;
        QTest::newRow("no blob at all") << Algorithm() << u"Unknown"_s << false;
        QTest::newRow("empty unknown type") << Algorithm::unknown({}) << u"Unknown"_s << false;
    }
    void algorithmLabelAndWeakness() {
        QFETCH(Algorithm, algorithm);
        QFETCH(QString, label);
        QFETCH(bool, weak);
        QCOMPARE(algorithm.displayName(), label);
        QCOMPARE(algorithm.isWeak(), weak);
    }

    void algorithmEqualityCoversPayload() {
        QVERIFY(Algorithm::rsa(2048) == Algorithm::rsa(2048));
        QVERIFY(Algorithm::rsa(2048) != Algorithm::rsa(4096));
        // The same number under two kinds must differ, so comparing sizes alone is not enough; the
        // next check says the same for text.
        QVERIFY(Algorithm::rsa(256) != Algorithm::ecdsa(256));
        QVERIFY(Algorithm::unknown(u"a"_s) != Algorithm::securityKey(u"a"_s));
        // A default-constructed algorithm is the unknown type with an empty name, which is why
        // both show the label "Unknown" in the table above.
        QVERIFY(Algorithm() == Algorithm::unknown({}));
        // Equal values must hash alike for QSet and QHash to work. Unequal values may collide, so
        // nothing is asserted about their hashes.
        QCOMPARE(qHash(Algorithm::rsa(2048)), qHash(Algorithm::rsa(2048)));
    }

    // Modes are passed in decimal and shown in octal: 420 is 6*64 + 4*8 + 4, shown as 644, and 416
    // is 6*64 + 4*8, shown as 640.
    void issueMessage_data() {
        QTest::addColumn<Issue>("issue");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fixable");
        QTest::newRow("mode 644")
            << Issue::permissionsTooOpen(420)
            << u"Other users can read this private key (mode 644). SSH refuses to use it."_s << true;
        QTest::newRow("mode 640")
            << Issue::permissionsTooOpen(416)
            << u"Other users can read this private key (mode 640). SSH refuses to use it."_s << true;
        QTest::newRow("mode 001 without leading zeros")
            << Issue::permissionsTooOpen(1)
            << u"Other users can read this private key (mode 1). SSH refuses to use it."_s << true;
        QTest::newRow("missing .pub")
            << Issue::missingPublicFile() << u"There's no .pub file next to this key."_s << true;
        QTest::newRow("mismatch") << Issue::publicMismatch()
                                  << u"The .pub file doesn't match this private key."_s << true;
        QTest::newRow("weak") << Issue::weakAlgorithm()
                              << u"This key type is considered weak. Consider creating a new Ed25519 key."_s
                              << false;
        // The payload is the full path, but the message shows only its last component.
        // issuePayloads() checks that the whole path can still be read back.
        QTest::newRow("duplicate names the file only")
            << Issue::duplicateOf(u"/srv/keys/id_ed25519"_s) << u"Same key as id_ed25519."_s << false;
        QTest::newRow("unreadable shows its message")
            << Issue::unreadable(u"Couldn't read the private key file."_s)
            << u"Couldn't read the private key file."_s << false;
    }
    void issueMessage() {
        QFETCH(Issue, issue);
        QFETCH(QString, message);
        QFETCH(bool, fixable);
        QCOMPARE(issue.message(), message);
        QCOMPARE(issue.isFixable(), fixable);
    }

    void issuePayloads() {
        QCOMPARE(Issue::permissionsTooOpen(420).mode(), 420);
        QCOMPARE(Issue::duplicateOf(u"/a/b"_s).duplicatePath(), u"/a/b"_s);
        // Both kinds are made from a text, yet duplicatePath() answers only for a duplicate; for
        // an unreadable key it is empty, so an error message can't be taken for a path.
        QCOMPARE(Issue::unreadable(u"/a/b"_s).duplicatePath(), QString());
        // Both paths end in the same file name and would give the same message, so equality has to
        // look at the full path.
        QVERIFY(Issue::duplicateOf(u"/a/k"_s) != Issue::duplicateOf(u"/b/k"_s));
        QVERIFY(Issue::duplicateOf(u"x"_s) != Issue::unreadable(u"x"_s));
        QVERIFY(Issue::permissionsTooOpen(420) != Issue::permissionsTooOpen(416));
    }

    void recordEqualityCoversEveryField() {
        const SSHKey key = sampleKey();
        QCOMPARE(key, sampleKey());
        QCOMPARE(qHash(key), qHash(sampleKey()));
        QCOMPARE(key.id(), key.identityPath);

        // Each variant starts from a fresh copy and changes one field, so a failing check points
        // at that field.
        SSHKey flagged = key;
        flagged.issues.append(Issue::weakAlgorithm());
        QVERIFY(flagged != key);
        // The id follows the identity path alone. A record whose issues change is no longer equal
        // to the old one but still stands for the same key.
        QCOMPARE(flagged.id(), key.id());

        SSHKey otherDate = key;
        otherDate.modified = std::nullopt;
        QVERIFY(otherDate != key);
        SSHKey otherLine = key;
        otherLine.publicKeyLine = std::nullopt;
        QVERIFY(otherLine != key);

        // Three records go in and two remain: key and the second sample are equal and collapse,
        // while flagged differs by its issue.
        const QSet<SSHKey> set{key, sampleKey(), flagged};
        QCOMPARE(set.size(), 2);
    }

    // Kind and paths are changed together, so the record is consistent at each check: a pair and a
    // lone private key answer yes, a lone public key no.
    void hasPrivateKey() {
        SSHKey key = sampleKey();
        QVERIFY(key.hasPrivateKey());
        key.kind = SSHKey::Kind::privateOnly;
        key.publicKeyURL = std::nullopt;
        QVERIFY(key.hasPrivateKey());
        key.kind = SSHKey::Kind::publicOnly;
        key.privateKeyURL = std::nullopt;
        key.publicKeyURL = u"/home/a/.ssh/id_ed25519.pub"_s;
        QVERIFY(!key.hasPrivateKey());
    }

    void kindRawValues() {
        QCOMPARE(SSHKey::rawValue(SSHKey::Kind::pair), u"pair"_s);
        QCOMPARE(SSHKey::rawValue(SSHKey::Kind::privateOnly), u"privateOnly"_s);
        QCOMPARE(SSHKey::rawValue(SSHKey::Kind::publicOnly), u"publicOnly"_s);
        // An empty optional never equals a plain value, so this also fails when the text isn't
        // recognised. The line below shows that matching is case-sensitive.
        QVERIFY(SSHKey::kindFromRawValue(u"publicOnly") == SSHKey::Kind::publicOnly);
        QVERIFY(!SSHKey::kindFromRawValue(u"PublicOnly"));
    }
};

// This main creates only a QCoreApplication, so the tests need no display. The class has Q_OBJECT
// in a .cpp file, so the moc output is included after it.
QTEST_GUILESS_MAIN(TestSSHKey)
#include "TestSSHKey.moc"
