/*
 * Checks the parts of key handling that can be decided without running an OpenSSH tool: the table
 * of key types, the rules for file names, the search for a free name and the default comment. In
 * the table-driven tests a _data method fills the rows and the method of the same name runs once
 * for each of them. Tests that look at files share one temporary folder, which init() empties
 * before each run, so a file left by one test can't make a name look taken in the next.
 */
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "KeyOperations.h"

using namespace Qt::StringLiterals;

class TestKeyOperations : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Tests keep one of these objects while they add and remove files, so the answers they expect
    // must come from the folder at the time of the call, not from a listing made at construction.
    KeyOperations operations() const {
        return KeyOperations(SSHEnvironment::fixture(m_dir.path(), u"/bin/false"_s));
    }

    // Creates an empty file, enough to occupy a name. A failed QVERIFY here marks the test as
    // failed but returns only from this helper, so the caller still goes on.
    void touch(const QString &name) const {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        QDir dir(m_dir.path());
        // QDir::System is needed to list dangling links, and nameIsTakenByTheFileOrItsPublicTwin()
        // leaves one behind.
        for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            // remove() deletes files and links but fails on a folder, which is then removed with
            // its contents. Trying it first means a link goes away itself and its target is not
            // followed.
            if (!dir.remove(entry))
                QVERIFY(QDir(dir.filePath(entry)).removeRecursively());
        }
    }

    void keyTypes() {
        const QList<KeyType> all = KeyType::allCases();
        // The comparison covers the order as well as the members.
        QCOMPARE(all, (QList<KeyType>{KeyType::ed25519, KeyType::rsa, KeyType::ecdsa}));

        const KeyType ed25519 = KeyType::ed25519;
        QCOMPARE(ed25519.rawValue(), u"ed25519"_s);
        QCOMPARE(ed25519.id(), u"ed25519"_s);
        QCOMPARE(ed25519.displayName(), u"Ed25519"_s);
        QVERIFY(ed25519.bitOptions().isEmpty());
        // Ed25519 keys have one fixed size, so there is neither a list to choose from nor a
        // default.
        QVERIFY(!ed25519.defaultBits());
        QCOMPARE(ed25519.defaultFileName(), u"id_ed25519"_s);

        const KeyType rsa = KeyType::rsa;
        QCOMPARE(rsa.rawValue(), u"rsa"_s);
        QCOMPARE(rsa.displayName(), u"RSA"_s);
        QCOMPARE(rsa.bitOptions(), (QList<int>{3072, 4096}));
        QCOMPARE(rsa.defaultBits(), std::optional<int>(4096));
        QCOMPARE(rsa.defaultFileName(), u"id_rsa"_s);

        const KeyType ecdsa = KeyType::ecdsa;
        QCOMPARE(ecdsa.rawValue(), u"ecdsa"_s);
        QCOMPARE(ecdsa.displayName(), u"ECDSA"_s);
        QCOMPARE(ecdsa.bitOptions(), (QList<int>{256, 384, 521}));
        // The default here is the first option, while for RSA it is the last, so it can't be
        // derived from a position in bitOptions().
        QCOMPARE(ecdsa.defaultBits(), std::optional<int>(256));
        QCOMPARE(ecdsa.defaultFileName(), u"id_ecdsa"_s);
    }

    void keyTypeFromRawValue_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("ed25519") << u"ed25519"_s << int(KeyType::ed25519);
        QTest::newRow("rsa") << u"rsa"_s << int(KeyType::rsa);
        QTest::newRow("ecdsa") << u"ecdsa"_s << int(KeyType::ecdsa);
        QTest::newRow("capitals are refused") << u"ED25519"_s << -1;
        QTest::newRow("dsa is not offered") << u"dsa"_s << -1;
        QTest::newRow("empty") << QString() << -1;
        // The match is exact: input is neither trimmed nor changed to lower case first.
        QTest::newRow("trailing blank") << u"rsa "_s << -1;
    }
    void keyTypeFromRawValue() {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        const auto type = KeyType::fromRawValue(raw);
        QCOMPARE(type ? int(type->value()) : -1, expected);
    }

    void nameProblem_data() {
        const QString characters =
            u"Use letters, numbers, \u201C.\u201D, \u201C-\u201D or \u201C_\u201D (up to 64), starting with a letter or number."_s;
        const QString reserved = u"That name is reserved by SSH."_s;
        const QString pub = u"The name can't end in .pub."_s;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem"); // empty: accepted
        QTest::newRow("empty") << QString() << u"Enter a name."_s;
        QTest::newRow(".pub alone") << u".pub"_s << pub;
        QTest::newRow("ends in .pub") << u"id_ed25519.pub"_s << pub;
        // This name breaks two rules, the blank and the ending, so the expected message pins down
        // which is checked first.
        QTest::newRow(".pub rule before character rule") << u"my key.pub"_s << pub;
        QTest::newRow(".PUB in capitals passes") << u"id.PUB"_s << QString();
        QTest::newRow("default name") << u"id_ed25519"_s << QString();
        QTest::newRow("64 characters") << QString(64, u'a') << QString();
        QTest::newRow("65 characters") << QString(65, u'a') << characters;
        QTest::newRow("starts with a hyphen") << u"-key"_s << characters;
        QTest::newRow("starts with an underscore") << u"_key"_s << characters;
        QTest::newRow("starts with a dot") << u".key"_s << characters;
        QTest::newRow("inner space") << u"my key"_s << characters;
        QTest::newRow("slash") << u"a/b"_s << characters;
        QTest::newRow("non-ASCII letter") << u"cl\u00E9"_s << characters;
        // A regular expression that ends in a plain $ would also match before a final newline, so
        // this row demands a match of the whole string.
        QTest::newRow("trailing newline") << u"key\n"_s << characters;
        QTest::newRow("inner newline") << u"key\nother"_s << characters;
        QTest::newRow("config") << u"config"_s << reserved;
        QTest::newRow("known_hosts") << u"known_hosts"_s << reserved;
        QTest::newRow("authorized_keys") << u"authorized_keys"_s << reserved;
        QTest::newRow("environment") << u"environment"_s << reserved;
        QTest::newRow("rc") << u"rc"_s << reserved;
        QTest::newRow("rules file") << u"keyloft-managed.conf"_s << reserved;
        QTest::newRow("any .conf") << u"work.conf"_s << reserved;
        QTest::newRow("reserved list is case-sensitive") << u"Config"_s << QString();
        QTest::newRow(".CONF in capitals passes") << u"work.CONF"_s << QString();
    }
    void nameProblem() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        // An accepted name gives no value, which becomes the empty string used in the table.
        QCOMPARE(KeyOperations::nameProblem(name).value_or(QString()), problem);
    }

    void nameIsTakenByTheFileOrItsPublicTwin() {
        const KeyOperations ops = operations();
        QVERIFY(!ops.nameIsTaken(u"id_ed25519"_s));
        // Only the public half exists now, yet the private name must count as taken, because a new
        // key pair would need both.
        touch(u"id_ed25519.pub"_s);
        QVERIFY(ops.nameIsTaken(u"id_ed25519"_s));
        QVERIFY(ops.nameIsTaken(u"id_ed25519.pub"_s));

        QVERIFY(QDir(m_dir.path()).mkdir(u"folder"_s));
        QVERIFY(ops.nameIsTaken(u"folder"_s));

        // A dangling link counts as absent; one that reaches a file counts.
        QVERIFY(QFile::link(m_dir.filePath(u"nowhere"_s), m_dir.filePath(u"dangling"_s)));
        QVERIFY(!ops.nameIsTaken(u"dangling"_s));
        QVERIFY(QFile::link(m_dir.filePath(u"id_ed25519.pub"_s), m_dir.filePath(u"linked"_s)));
        QVERIFY(ops.nameIsTaken(u"linked"_s));
    }

    void suggestedName() {
        const KeyOperations ops = operations();
        QCOMPARE(ops.suggestedName(KeyType::ed25519), u"id_ed25519"_s);
        QCOMPARE(ops.suggestedName(KeyType::rsa), u"id_rsa"_s);
        QCOMPARE(ops.suggestedName(KeyType::ecdsa), u"id_ecdsa"_s);

        touch(u"id_ed25519.pub"_s);
        QCOMPARE(ops.suggestedName(KeyType::ed25519), u"id_ed25519_2"_s);

        QVERIFY(QFile::remove(m_dir.filePath(u"id_ed25519.pub"_s)));
        touch(u"id_ed25519"_s);
        touch(u"id_ed25519_2.pub"_s);
        // Both halves count at each step: the plain name is taken by a private file and _2 by a
        // .pub file, so _3 is the first free one.
        QCOMPARE(ops.suggestedName(KeyType::ed25519), u"id_ed25519_3"_s);

        for (int number = 3; number <= 11; ++number)
            touch(u"id_ed25519_"_s + QString::number(number));
        // With 2 to 11 taken the answer is 12, which shows that the suffix is counted as a number
        // and may grow to two digits.
        QCOMPARE(ops.suggestedName(KeyType::ed25519), u"id_ed25519_12"_s);
        QCOMPARE(ops.suggestedName(KeyType::rsa), u"id_rsa"_s);
    }

    void defaultComment_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow(".local is dropped") << u"studio.local"_s << u"ann@studio"_s;
        QTest::newRow(".LOCAL in capitals stays") << u"studio.LOCAL"_s << u"ann@studio.LOCAL"_s;
        // One ending is removed, not repeated ones: a.local.local becomes a.local.
        QTest::newRow("only the last .local") << u"a.local.local"_s << u"ann@a.local"_s;
        QTest::newRow("plain host") << u"buildbox"_s << u"ann@buildbox"_s;
        QTest::newRow("other domain kept") << u"box.example.org"_s << u"ann@box.example.org"_s;
    }
    void defaultComment() {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(KeyOperations::defaultComment(u"ann"_s, host), expected);
    }

    void defaultCommentOfThisMachine() {
        const QString comment = KeyOperations::defaultComment();
        const qsizetype at = comment.indexOf(u'@');
        // A position above zero means that some user name stands before the @.
        QVERIFY2(at > 0, qPrintable(comment));
        QString host = QSysInfo::machineHostName();
        // Repeats the rule from the table for the real host name; 6 is the length of ".local".
        if (host.endsWith(u".local"_s))
            host.chop(6);
        QCOMPARE(comment.mid(at + 1), host);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestKeyOperations)
#include "TestKeyOperations.moc"
