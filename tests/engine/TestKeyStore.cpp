/*
 * Generates real keys with ssh-keygen, lets KeyStore scan homes filled with copies of them, and
 * compares the records with what ssh-keygen says about the same files. The generated keys are made
 * once, before the first test, and later steps copy from them. One inventory home is scanned a
 * single time, and its result is shared unchanged by the comparison test and the order test. The
 * other tests put files into a home created just for them and scan that, or call KeyStore's
 * helpers on records built in memory. Issues and names are turned into text first, so one
 * comparison covers a whole list and its order.
 */
#include <chrono>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "KeyParsing.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using KeyToolsTestSupport::runConcurrently;
using KeyToolsTestSupport::runProgram;
using KeyToolsTestSupport::ToolRun;

namespace {

// Used when the protected keys are generated and again when ssh-keygen derives their public half;
// the two uses must agree or the derivation fails.
const QString passphrase = u"fixture passphrase"_s;

// Issues as text, with paths in `base` shortened to their name: "permissionsTooOpen(644)",
// "duplicateOf(Beta)".
QString describe(const QList<SSHKey::Issue> &issues, const QString &base) {
    // Parts keep the order of the issue list, so a test comparing this text also fixes the order
    // in which issues are reported.
    QStringList parts;
    for (const SSHKey::Issue &issue : issues) {
        switch (issue.kind()) {
        case SSHKey::Issue::Kind::permissionsTooOpen:
            // Formatted in base 8 without a leading zero: mode 0644 is 420 in decimal and appears
            // as "644".
            parts << u"permissionsTooOpen(%1)"_s.arg(issue.mode(), 0, 8);
            break;
        case SSHKey::Issue::Kind::missingPublicFile:
            parts << u"missingPublicFile"_s;
            break;
        case SSHKey::Issue::Kind::publicMismatch:
            parts << u"publicMismatch"_s;
            break;
        case SSHKey::Issue::Kind::weakAlgorithm:
            parts << u"weakAlgorithm"_s;
            break;
        case SSHKey::Issue::Kind::duplicateOf: {
            QString path = issue.duplicatePath();
            // The slash belongs to the test, so a sibling folder that merely starts with the same
            // letters is not shortened. With base "/h/.ssh" (7 characters), "/h/.ssh/Beta" loses 8
            // and becomes "Beta", while "/h/.ssh2/Beta" stays whole.
            if (!base.isEmpty() && path.startsWith(base + u'/'))
                path = path.mid(base.size() + 1);
            parts << u"duplicateOf(%1)"_s.arg(path);
            break;
        }
        case SSHKey::Issue::Kind::unreadable:
            parts << u"unreadable(%1)"_s.arg(issue.message());
            break;
        }
    }
    return parts.join(u", "_s);
}

// Order and repeated names are kept, so comparing the result checks sorting and the number of
// records at once.
QStringList names(const QList<SSHKey> &keys) {
    QStringList result;
    for (const SSHKey &key : keys)
        result << key.name;
    return result;
}

// The pointer leads into the caller's list, so that list must outlive it and stay unmodified;
// passing a temporary list would leave it dangling. A path that isn't there gives nullptr, which
// the caller has to check.
const SSHKey *find(const QList<SSHKey> &keys, const QString &identityPath) {
    for (const SSHKey &key : keys) {
        if (key.identityPath == identityPath)
            return &key;
    }
    return nullptr;
}

// Builds a record with no file behind it, for the tests of markDuplicates() and sortByName().
// Without a path, "pem1" gets "/keys/pem1"; two records of one name need explicit paths to be told
// apart.
SSHKey named(const QString &name, const QString &identityPath = {},
             const std::optional<QString> &fingerprint = std::nullopt) {
    SSHKey key;
    key.name = name;
    key.identityPath = identityPath.isEmpty() ? u"/keys/"_s + name : identityPath;
    key.fingerprint = fingerprint;
    return key;
}

// Where the fingerprint ssh-keygen reports for a key comes from.
enum class FingerprintSource { none, privateFile, publicFile };

} // namespace

// QTest carries its data columns in QVariant, and these declarations make the types known to Qt's
// metatype system for that. The macro must stand outside any namespace, so it follows the closing
// brace above.
Q_DECLARE_METATYPE(SSHKey::Kind)
Q_DECLARE_METATYPE(SSHKey::Encryption)
Q_DECLARE_METATYPE(FingerprintSource)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestKeyStore : public QObject {
    Q_OBJECT

    // Keys made once by ssh-keygen (in <root>/keys of m_keys), copied into each test's home.
    std::unique_ptr<TestHome> m_keys;
    // ~/.ssh holding one key of every form, scanned once.
    std::unique_ptr<TestHome> m_inventory;
    // Filled at the end of initTestCase() and only read afterwards, so pointers that find()
    // returns into it stay valid throughout a test.
    QList<SSHKey> m_inventoryKeys;
    // A fresh home for each test.
    std::unique_ptr<TestHome> m_home;

    // Asks m_keys for the tool, so this and source() work only between initTestCase() and
    // cleanupTestCase().
    QString keygen() const { return m_keys->tool(u"ssh-keygen"_s); }
    // The path of a generated private key; callers append ".pub" to the name to reach its public
    // half.
    QString source(const QString &name) const { return m_keys->root() + u"/keys/"_s + name; }

    // Copies a generated key (and its ".pub" when `withPublic`) to `path`.
    void install(const TestHome &home, const QString &path, const QString &sourceName, int mode = 0600,
                 bool withPublic = true) const {
        // The mode applies to the private file alone; the public file gets 0644 whatever is asked
        // for. The destination name is free, which is how one source key can be installed under
        // several names.
        home.write(path, TestHome::read(source(sourceName)), mode);
        if (withPublic)
            home.write(path + u".pub"_s, TestHome::read(source(sourceName) + u".pub"_s), 0644);
    }

    // A copy of a private key alone, mode 0600, for ssh-keygen to judge: next to its ".pub"
    // ssh-keygen -l would read the ".pub", and at mode 0644 ssh-keygen -y refuses it.
    QString isolatedCopy(const QString &path) const {
        // The copy keeps only the file name, so a second call for the same name replaces the first
        // copy. The old one is removed beforehand, so its contents and mode cannot carry over;
        // agreesWithSshKeygen() asks for the same copy twice.
        const QString copy = m_keys->root() + u"/isolated/"_s + QFileInfo(path).fileName();
        QFile::remove(copy);
        m_keys->write(copy, TestHome::read(path), 0600);
        return copy;
    }

    // The "SHA256:..." field of ssh-keygen -l.
    QString sshFingerprint(const QString &path) const {
        // ssh-keygen -l prints size, fingerprint, comment and type separated by spaces, and
        // section 1, counted from zero, is the fingerprint. A failed run gives a null string;
        // wrapped in std::optional by the callers it is still a present value, so it does not pass
        // for std::nullopt.
        const ToolRun listed = runProgram(keygen(), {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, path});
        return listed.exitCode == 0 ? listed.output.section(u' ', 1, 1) : QString();
    }

    // Takes the place of a configuration's IdentityFile paths with `extra`; by default only the
    // home's own ~/.ssh is scanned. Needs the home that init() creates.
    QList<SSHKey> scanHome(const QStringList &extra = {}) const {
        return KeyStore::scan(m_home->environment(), extra);
    }

private Q_SLOTS:
    // QtTest runs this once before the tests, and runs none of them if a check here fails. The
    // order matters: generate the keys, copy them into the inventory, then scan.
    void initTestCase() {
        m_keys = std::make_unique<TestHome>();
        QVERIFY(m_keys->isValid());
        // ssh-keygen does not create missing parent folders for the file given with -f.
        QDir().mkpath(m_keys->root() + u"/keys"_s);

        // Empty `bits` leaves out -b, which suits ed25519 with its fixed size. The defaults make a
        // short row an unprotected key in ssh-keygen's own default format.
        struct Recipe {
            QString name, type, bits;
            bool isProtected = false;
            bool isPEM = false;
        };
        // The names double as file names under keys/ and are what install() and source() are
        // given, so renaming one means changing the tests that copy it. "stranger" serves twice:
        // its .pub is the wrong partner of "mismatch", and its private key signs the certificates.
        const QList<Recipe> recipes{
            {u"ed25519"_s, u"ed25519"_s, {}},
            {u"ed25519_protected"_s, u"ed25519"_s, {}, true},
            {u"rsa2048"_s, u"rsa"_s, u"2048"_s},
            {u"rsa3072_protected"_s, u"rsa"_s, u"3072"_s, true},
            {u"ecdsa256"_s, u"ecdsa"_s, u"256"_s},
            {u"pem_rsa"_s, u"rsa"_s, u"2048"_s, false, true},
            {u"pem_rsa_protected"_s, u"rsa"_s, u"2048"_s, true, true},
            {u"pem_ecdsa"_s, u"ecdsa"_s, u"256"_s, false, true},
            {u"lonely"_s, u"ed25519"_s, {}},
            {u"lonely_protected"_s, u"ed25519"_s, {}, true},
            {u"pem_lonely"_s, u"rsa"_s, u"2048"_s, false, true},
            {u"mismatch"_s, u"ed25519"_s, {}},
            {u"stranger"_s, u"ed25519"_s, {}},
            {u"open_mode"_s, u"ed25519"_s, {}},
            {u"dup"_s, u"ed25519"_s, {}},
            {u"rsa1024"_s, u"rsa"_s, u"1024"_s},
            {u"dsa"_s, u"dsa"_s, u"1024"_s},
        };
        // RSA generation takes a while: all at once.
        QList<QStringList> generations;
        for (const Recipe &recipe : recipes) {
            QStringList arguments{u"-q"_s, u"-t"_s, recipe.type};
            if (!recipe.bits.isEmpty())
                arguments << u"-b"_s << recipe.bits;
            if (recipe.isPEM)
                arguments << u"-m"_s << u"PEM"_s;
            // -N is passed even for unprotected keys, with an empty passphrase, because without it
            // ssh-keygen would stop to ask for one.
            arguments << u"-N"_s << (recipe.isProtected ? passphrase : QString()) << u"-C"_s
                      << u"fixture "_s + recipe.name << u"-f"_s << source(recipe.name);
            generations.append(arguments);
        }
        // One failed run ends the set-up with ssh-keygen's own error text, so a key type the
        // installed ssh-keygen refuses to generate stops the whole test class.
        for (const ToolRun &generated : runConcurrently(keygen(), generations))
            QVERIFY2(generated.exitCode == 0, qPrintable(generated.error));

        // This home is separate from m_keys, so the scan sees chosen names, modes and pairings
        // instead of the raw output of generation.
        m_inventory = std::make_unique<TestHome>();
        QVERIFY(m_inventory->isValid());
        const TestHome &home = *m_inventory;
        install(home, home.sshPath(u"id_ed25519"_s), u"ed25519"_s);
        for (const QString &name : {u"ed25519_protected"_s, u"rsa2048"_s, u"rsa3072_protected"_s,
                                    u"ecdsa256"_s, u"pem_rsa"_s, u"pem_rsa_protected"_s, u"pem_ecdsa"_s})
            install(home, home.sshPath(name), name);
        // The same kinds of private key as above but with no .pub, to show what the scan can learn
        // from the private file alone.
        for (const QString &name : {u"lonely"_s, u"lonely_protected"_s, u"pem_lonely"_s})
            install(home, home.sshPath(name), name, 0600, false);
        install(home, home.sshPath(u"mismatch"_s), u"mismatch"_s, 0600, false);
        // A well-formed public key that belongs to another private key: the names pair up, the
        // contents do not.
        home.write(home.sshPath(u"mismatch.pub"_s), TestHome::read(source(u"stranger.pub"_s)), 0644);
        install(home, home.sshPath(u"open_mode"_s), u"open_mode"_s, 0644);
        // Six files with one and the same key. In plain character order "Beta" comes first, since
        // 'B' precedes 'K' and all lower-case letters, so the other five are expected to point to
        // it.
        for (const QString &name : {u"alpha"_s, u"Beta"_s, u"gamma"_s, u"key2"_s, u"Key3"_s, u"key10"_s})
            install(home, home.sshPath(name), u"dup"_s);
        install(home, home.sshPath(u"weak_rsa"_s), u"rsa1024"_s);
        // Only the public half is copied, so the record has no private file at all.
        home.write(home.sshPath(u"deploy.pub"_s), TestHome::read(source(u"dsa.pub"_s)), 0644);

        // Scanned after the last file is in place. The tests compare this snapshot with the files
        // themselves, modification times included, so nothing may touch the inventory from here
        // on.
        m_inventoryKeys = KeyStore::scan(home.environment(), {});
    }

    void cleanupTestCase() {
        m_inventory.reset();
        m_keys.reset();
    }

    // QtTest calls this before each test function and also before each of its data rows, so a row
    // never sees files written by the previous one.
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }
    // Also called after a failed test, so the home is released in that case too.
    void cleanup() { m_home.reset(); }

    // Every key of a real ~/.ssh agrees with what ssh-keygen says about its files.
    void agreesWithSshKeygen_data() {
        // `file` is a name inside ~/.ssh and `issues` is the text describe() gives with that
        // folder as base, which is why duplicates appear as bare names.
        QTest::addColumn<QString>("file");
        QTest::addColumn<SSHKey::Kind>("kind");
        QTest::addColumn<SSHKey::Encryption>("encryption");
        QTest::addColumn<QString>("label");
        QTest::addColumn<FingerprintSource>("fingerprintSource");
        QTest::addColumn<QString>("issues");
        using K = SSHKey::Kind;
        using E = SSHKey::Encryption;
        using F = FingerprintSource;
        const QString none;
        const QString dupOfBeta = u"duplicateOf(Beta)"_s;
        QTest::newRow("ed25519") << u"id_ed25519"_s << K::pair << E::none << u"ED25519"_s << F::privateFile
                                 << none;
        QTest::newRow("ed25519 with passphrase")
            << u"ed25519_protected"_s << K::pair << E::passphrase << u"ED25519"_s << F::privateFile << none;
        QTest::newRow("rsa 2048") << u"rsa2048"_s << K::pair << E::none << u"RSA 2048"_s << F::privateFile
                                  << none;
        QTest::newRow("rsa 3072 with passphrase")
            << u"rsa3072_protected"_s << K::pair << E::passphrase << u"RSA 3072"_s << F::privateFile << none;
        QTest::newRow("ecdsa 256") << u"ecdsa256"_s << K::pair << E::none << u"ECDSA 256"_s << F::privateFile
                                   << none;
        // A PEM private file yields no public key to the scan, so its label and fingerprint rest
        // on the .pub. The row for "pem_lonely" shows the other side: without the .pub the label
        // is "Unknown" and there is no fingerprint.
        QTest::newRow("PEM rsa: fingerprint from its .pub")
            << u"pem_rsa"_s << K::pair << E::none << u"RSA 2048"_s << F::publicFile << none;
        QTest::newRow("PEM rsa with passphrase")
            << u"pem_rsa_protected"_s << K::pair << E::passphrase << u"RSA 2048"_s << F::publicFile << none;
        QTest::newRow("PEM ecdsa") << u"pem_ecdsa"_s << K::pair << E::none << u"ECDSA 256"_s << F::publicFile
                                   << none;
        QTest::newRow("private key without .pub: embedded public key")
            << u"lonely"_s << K::privateOnly << E::none << u"ED25519"_s << F::privateFile
            << u"missingPublicFile"_s;
        // The OpenSSH private key format keeps the public key outside its encrypted part, so
        // algorithm and fingerprint are available without the passphrase.
        QTest::newRow("protected private key without .pub")
            << u"lonely_protected"_s << K::privateOnly << E::passphrase << u"ED25519"_s << F::privateFile
            << u"missingPublicFile"_s;
        QTest::newRow("PEM key without .pub: no public key known")
            << u"pem_lonely"_s << K::privateOnly << E::none << u"Unknown"_s << F::none
            << u"missingPublicFile"_s;
        // The record still counts as a pair, because a .pub that parses is present; the
        // disagreement is reported as an issue and the private key decides the fingerprint.
        QTest::newRow(".pub of another key: the private key's fingerprint")
            << u"mismatch"_s << K::pair << E::none << u"ED25519"_s << F::privateFile << u"publicMismatch"_s;
        QTest::newRow("mode 0644") << u"open_mode"_s << K::pair << E::none << u"ED25519"_s << F::privateFile
                                   << u"permissionsTooOpen(644)"_s;
        QTest::newRow("first copy in plain order: Beta")
            << u"Beta"_s << K::pair << E::none << u"ED25519"_s << F::privateFile << none;
        // "alpha" is shown before "Beta" in the window's order, yet counts as the later copy:
        // which file is the original follows plain character order, not the displayed one.
        for (const QString &copy : {u"alpha"_s, u"gamma"_s, u"key2"_s, u"Key3"_s, u"key10"_s})
            QTest::newRow(qPrintable(u"later copy "_s + copy))
                << copy << K::pair << E::none << u"ED25519"_s << F::privateFile << dupOfBeta;
        QTest::newRow("rsa 1024 is weak")
            << u"weak_rsa"_s << K::pair << E::none << u"RSA 1024"_s << F::privateFile << u"weakAlgorithm"_s;
        // With no private file there is nothing to tell protection from, hence `unknown`. The
        // missing private half is not reported as an issue.
        QTest::newRow("dsa .pub alone") << u"deploy.pub"_s << K::publicOnly << E::unknown << u"DSA"_s
                                        << F::publicFile << u"weakAlgorithm"_s;
    }
    // Takes the record from the shared inventory and checks it in stages: plain fields,
    // fingerprint, comment, then protection and public line. A public-only row leaves after the
    // comment stage, since the remaining ones need a private file to open.
    void agreesWithSshKeygen() {
        QFETCH(QString, file);
        QFETCH(SSHKey::Kind, kind);
        QFETCH(SSHKey::Encryption, encryption);
        QFETCH(QString, label);
        QFETCH(FingerprintSource, fingerprintSource);
        QFETCH(QString, issues);

        const QString sshDir = m_inventory->sshDir();
        const QString path = m_inventory->sshPath(file);
        const SSHKey *key = find(m_inventoryKeys, path);
        // On failure the names that were found are printed, which tells a renamed record from a
        // missing one.
        QVERIFY2(key, qPrintable(names(m_inventoryKeys).join(u", "_s)));
        const bool isPublicOnly = kind == SSHKey::Kind::publicOnly;
        // A public-only row already names the .pub itself, so nothing is appended.
        const QString publicPath = isPublicOnly ? path : path + u".pub"_s;
        const bool hasPublic = kind != SSHKey::Kind::privateOnly;

        // The four characters dropped are ".pub": "deploy.pub" is listed as "deploy".
        QCOMPARE(key->name, isPublicOnly ? file.chopped(4) : file);
        QCOMPARE(key->kind, kind);
        QCOMPARE(key->privateKeyURL, isPublicOnly ? std::nullopt : std::optional(path));
        QCOMPARE(key->publicKeyURL, hasPublic ? std::optional(publicPath) : std::nullopt);
        QCOMPARE(key->algorithm.displayName(), label);
        QCOMPARE(describe(key->issues, sshDir), issues);
        QVERIFY(!key->isOutsideSSHDirectory);
        // The time is that of the file the record is identified by: the private file for a pair,
        // the .pub when it stands alone.
        QCOMPARE(key->modified, std::optional(QFileInfo(path).lastModified()));

        // Fingerprint: what ssh-keygen -l prints for the file the key's public half comes from.
        switch (fingerprintSource) {
        case FingerprintSource::none:
            QCOMPARE(key->fingerprint, std::nullopt);
            QCOMPARE(key->publicKeyLine, std::nullopt);
            break;
        case FingerprintSource::privateFile:
            // The isolated copy matters most for "mismatch": judged in place, ssh-keygen -l would
            // read the neighbouring .pub and report the stranger's fingerprint.
            QCOMPARE(key->fingerprint, std::optional(sshFingerprint(isolatedCopy(path))));
            break;
        case FingerprintSource::publicFile:
            QCOMPARE(key->fingerprint, std::optional(sshFingerprint(publicPath)));
            break;
        }

        std::optional<KeyParsing::PublicKey> publicFile;
        if (hasPublic)
            publicFile = KeyParsing::parsePublicKey(QString::fromUtf8(TestHome::read(publicPath)));
        // The comment comes from the .pub even when that belongs to another key: "mismatch" is
        // expected to carry "fixture stranger", the comment its .pub was generated with. A private
        // key without a .pub has an empty comment.
        QCOMPARE(key->comment, publicFile ? publicFile->comment : QString());

        if (isPublicOnly) {
            QCOMPARE(key->encryption, SSHKey::Encryption::unknown);
            QCOMPARE(key->publicKeyLine, std::optional(publicFile->line));
            return;
        }

        // Encryption: whether ssh-keygen opens the key with an empty passphrase.
        const QString copy = isolatedCopy(path);
        // Giving -P an empty passphrase keeps ssh-keygen from prompting: it exits with 0 for an
        // unprotected key and fails for a protected one.
        const bool opensWithoutPassphrase =
            runProgram(keygen(), {u"-y"_s, u"-P"_s, QString(), u"-f"_s, copy}).exitCode == 0;
        QCOMPARE(key->encryption,
                 opensWithoutPassphrase ? SSHKey::Encryption::none : SSHKey::Encryption::passphrase);
        // Compared with the row as well as with ssh-keygen, so a fixture generated with the wrong
        // protection is noticed even when scan and tool agree about it.
        QCOMPARE(key->encryption, encryption);

        // The line shown is the private key's own public key, with the .pub file's comment.
        const ToolRun derived = runProgram(
            keygen(), {u"-y"_s, u"-P"_s, opensWithoutPassphrase ? QString() : passphrase, u"-f"_s, copy});
        // With the right passphrase every private key of the inventory can be derived,
        // "pem_lonely" included, so a failure here points to the fixture and not to the scan.
        QVERIFY2(derived.exitCode == 0, qPrintable(derived.error));
        const auto ownPublic = KeyParsing::parsePublicKey(derived.output);
        QVERIFY(ownPublic);
        // Rows without a fingerprint were already checked to have no public line, so there is
        // nothing to parse for them.
        if (fingerprintSource != FingerprintSource::none) {
            QVERIFY(key->publicKeyLine);
            const auto shown = KeyParsing::parsePublicKey(*key->publicKeyLine);
            QVERIFY(shown);
            // The blob is the key without its comment. For "mismatch" this proves that the line
            // shown holds the private key's own public half and not the one in the .pub.
            QCOMPARE(shown->blob, ownPublic->blob);
            QCOMPARE(shown->comment, key->comment);
            // When both halves match, the line must equal the .pub's in full. A mismatched pair is
            // left out because its line joins one key with the other file's comment.
            if (publicFile && !key->issues.contains(SSHKey::Issue::publicMismatch()))
                QCOMPARE(*key->publicKeyLine, publicFile->line);
        }
    }

    // Copies named in case and digit order, mixed with the rest: the window's order.
    void inventoryIsInNameOrder() {
        // Case is ignored and digit runs count by value, hence "key2", "Key3", "key10". The list
        // is complete, so it also fails when a .pub turns up as a second record beside its private
        // key.
        const QStringList expected{u"alpha"_s,
                                   u"Beta"_s,
                                   u"deploy"_s,
                                   u"ecdsa256"_s,
                                   u"ed25519_protected"_s,
                                   u"gamma"_s,
                                   u"id_ed25519"_s,
                                   u"key2"_s,
                                   u"Key3"_s,
                                   u"key10"_s,
                                   u"lonely"_s,
                                   u"lonely_protected"_s,
                                   u"mismatch"_s,
                                   u"open_mode"_s,
                                   u"pem_ecdsa"_s,
                                   u"pem_lonely"_s,
                                   u"pem_rsa"_s,
                                   u"pem_rsa_protected"_s,
                                   u"rsa2048"_s,
                                   u"rsa3072_protected"_s,
                                   u"weak_rsa"_s};
        QCOMPARE(names(m_inventoryKeys), expected);
    }

    void emptyOrMissingDirectory() {
        // An empty folder and a missing one give the same empty list, with no record standing for
        // the failure.
        QCOMPARE(scanHome(), QList<SSHKey>());
        QVERIFY(QDir(m_home->sshDir()).removeRecursively());
        QCOMPARE(scanHome(), QList<SSHKey>());

        // The configuration's keys are still collected.
        const QString outside = m_home->root() + u"/srv/keys/db"_s;
        install(*m_home, outside, u"ed25519"_s);
        const QList<SSHKey> keys = scanHome({outside});
        QCOMPARE(names(keys), QStringList{u"db"_s});
        QVERIFY(keys[0].isOutsideSSHDirectory);
    }

    // Entries of ~/.ssh that are never taken for keys, whatever they hold.
    void ignoredNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isListed");
        for (const QString &name :
             {u"config"_s, u"config.d"_s, u"config.bak"_s, u"known_hosts"_s, u"known_hosts.old"_s,
              u"authorized_keys"_s, u"authorized_keys2"_s, u"keyloft-managed.conf"_s, u"work.conf"_s,
              u"environment"_s, u"rc"_s, u".DS_Store"_s, u".hidden_key"_s})
            QTest::newRow(qPrintable(name)) << name << false;
        // These rows mark the limits of the rule: matching heeds case, "rc" has to be the entire
        // name, and ".conf" needs its dot.
        QTest::newRow("Config with a capital is examined") << u"Config"_s << true;
        QTest::newRow("rc as a prefix only") << u"rcfile"_s << true;
        QTest::newRow("conf without the dot") << u"keyconf"_s << true;
    }
    void ignoredNames() {
        QFETCH(QString, name);
        QFETCH(bool, isListed);
        // The content is a valid private key under every name, so the name alone can decide
        // whether it is listed.
        install(*m_home, m_home->sshPath(name), u"ed25519"_s, 0600, false);
        const QList<SSHKey> keys = scanHome();
        QCOMPARE(names(keys), isListed ? QStringList{name} : QStringList{});
    }

    // Files above 64 KiB in ~/.ssh are not looked at.
    void sizeLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("isListed");
        // The limit is inclusive: 64 × 1024 = 65536 bytes still pass, one more does not.
        QTest::newRow("65536 bytes") << qint64(65536) << true;
        QTest::newRow("65537 bytes") << qint64(65537) << false;
    }
    void sizeLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, isListed);
        QByteArray bytes = TestHome::read(source(u"ed25519"_s));
        // Newlines after the key leave it readable while bringing the file to the exact size; a
        // key of 400 bytes would get 65136 of them.
        bytes.append(QByteArray(size - bytes.size(), '\n'));
        m_home->write(m_home->sshPath(u"padded"_s), bytes, 0600);
        QByteArray publicBytes = TestHome::read(source(u"ed25519.pub"_s));
        publicBytes.append(QByteArray(size - publicBytes.size(), '\n'));
        // Called "padded_pub" so that it doesn't pair with "padded": the limit is checked
        // separately for a private file and a public one.
        m_home->write(m_home->sshPath(u"padded_pub.pub"_s), publicBytes, 0644);
        const QList<SSHKey> keys = scanHome();
        QCOMPARE(names(keys), isListed ? (QStringList{u"padded"_s, u"padded_pub"_s}) : QStringList());
        // Both files hold halves of one key, so equal fingerprints show that the padding changed
        // nothing. The guard is needed because the list is empty in the oversized row.
        if (isListed)
            QCOMPARE(keys[0].fingerprint, keys[1].fingerprint);
    }

    // A link in ~/.ssh is named and identified as the link, judged by its target.
    void symbolicLink() {
        const QString target = m_home->root() + u"/elsewhere/work_key"_s;
        // The open mode makes the target recognisable: an issue naming 644 can only stem from the
        // file behind the link.
        install(*m_home, target, u"ed25519"_s, 0644, false);
        // A fixed time in the past; the link is created during the test, so its own time cannot be
        // mistaken for the target's.
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);
        QFile targetFile(target);
        QVERIFY(targetFile.open(QIODevice::ReadWrite));
        // setFileTime() works only on an open file, hence the open and close around it.
        QVERIFY(targetFile.setFileTime(stamp, QFileDevice::FileModificationTime));
        targetFile.close();
        const QString link = m_home->sshPath(u"linked"_s);
        QVERIFY(QFile::link(target, link));
        // A link that leads nowhere produces no record, which is why one key is expected below.
        QVERIFY(QFile::link(m_home->root() + u"/nowhere"_s, m_home->sshPath(u"dangling"_s)));

        const QList<SSHKey> keys = scanHome();
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys[0].name, u"linked"_s);
        QCOMPARE(keys[0].identityPath, link);
        QCOMPARE(keys[0].privateKeyURL, std::optional(link));
        QCOMPARE(describe(keys[0].issues, {}), u"permissionsTooOpen(644), missingPublicFile"_s);
        QCOMPARE(keys[0].modified, std::optional(stamp));
    }

    // How private files and ".pub" files make up keys.
    void pairing() {
        install(*m_home, m_home->sshPath(u"broken"_s), u"ed25519"_s, 0600, false);
        m_home->write(m_home->sshPath(u"broken.pub"_s), "not a key\n", 0644);
        install(*m_home, m_home->sshPath(u"latin1"_s), u"rsa2048"_s, 0600, false);
        // trimmed() removes the line end so that the extra word joins the comment. The byte 0xE9
        // followed by a newline is not valid UTF-8, while the key data before it stays intact, so
        // the encoding alone prevents the pairing.
        m_home->write(m_home->sshPath(u"latin1.pub"_s),
                      TestHome::read(source(u"rsa2048.pub"_s)).trimmed() + " caf\xe9\n", 0644);
        m_home->write(m_home->sshPath(u"notes.txt"_s), "just some notes\n", 0644);
        m_home->write(m_home->sshPath(u"empty"_s), "", 0600);
        QDir().mkpath(m_home->sshPath(u"folder"_s));

        const QList<SSHKey> keys = scanHome();
        // Plain text, an empty file and a folder leave no trace when the listing finds them. A
        // file named by the configuration is treated differently, see extraIdentityPaths().
        QCOMPARE(names(keys), (QStringList{u"broken"_s, u"latin1"_s}));
        for (const SSHKey &key : keys) {
            // A .pub that does not parse, or isn't UTF-8, doesn't pair.
            QCOMPARE(key.kind, SSHKey::Kind::privateOnly);
            QCOMPARE(key.publicKeyURL, std::nullopt);
            QCOMPARE(key.comment, QString());
        }
        QCOMPARE(describe(keys[0].issues, {}), u"missingPublicFile"_s);
        // Sections 0 to 1 are the key type and the data. The comment is left out of the expected
        // line because none is taken from a .pub that didn't pair.
        QCOMPARE(*keys[0].publicKeyLine,
                 KeyParsing::parsePublicKey(QString::fromUtf8(TestHome::read(source(u"ed25519.pub"_s))))
                     ->line.section(u' ', 0, 1));
    }

    // A certificate ("-cert.pub", signed by a CA that servers trust) sits beside its key; it is
    // no key of its own, alone or named by the configuration, and changes nothing of its key.
    void certificatesAreNotKeys() {
        const TestHome &home = *m_home;
        const QString certificates = home.root() + u"/certs/"_s;
        QStringList certificateFiles;
        // The order of the names fixes the indexes used below: certificateFiles[0] is for ed25519,
        // [1] for rsa2048 and [2] for ecdsa256.
        for (const QString &name : {u"ed25519"_s, u"rsa2048"_s, u"ecdsa256"_s}) {
            // Signed from a copy, because ssh-keygen writes its result next to the input:
            // "ed25519.pub" gives "ed25519-cert.pub" in the same folder.
            home.write(certificates + name + u".pub"_s, TestHome::read(source(name + u".pub"_s)), 0644);
            const ToolRun signing =
                runProgram(keygen(), {u"-q"_s, u"-s"_s, source(u"stranger"_s), u"-I"_s, name, u"-n"_s,
                                      u"deploy"_s, certificates + name + u".pub"_s});
            QVERIFY2(signing.exitCode == 0, qPrintable(signing.error));
            certificateFiles.append(certificates + name + u"-cert.pub"_s);
        }
        install(home, home.sshPath(u"id_ed25519"_s), u"ed25519"_s);
        // One certificate lies beside its key, the next two have no key there, and all three
        // originals are also passed as configured paths, so each way for a certificate to reach
        // the scan is covered.
        home.write(home.sshPath(u"id_ed25519-cert.pub"_s), TestHome::read(certificateFiles[0]), 0644);
        home.write(home.sshPath(u"lonely-cert.pub"_s), TestHome::read(certificateFiles[1]), 0644);
        home.write(home.sshPath(u"ecdsa-cert.pub"_s), TestHome::read(certificateFiles[2]), 0644);

        const QList<SSHKey> keys = scanHome(certificateFiles);
        QCOMPARE(names(keys), QStringList{u"id_ed25519"_s});
        QCOMPARE(keys[0].kind, SSHKey::Kind::pair);
        QCOMPARE(keys[0].publicKeyURL, std::optional(home.sshPath(u"id_ed25519.pub"_s)));
        QCOMPARE(keys[0].issues, QList<SSHKey::Issue>());
        // ssh-keygen -l names a certificate by the key it certifies.
        QCOMPARE(keys[0].fingerprint, std::optional(sshFingerprint(home.sshPath(u"id_ed25519-cert.pub"_s))));
    }

    void permissionModes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("issues");
        QTest::newRow("0600") << 0600 << QString();
        QTest::newRow("0400") << 0400 << QString();
        // A single bit for others is enough to be reported, even if it grants no reading; 0600 and
        // 0400 have no bits beyond the owner's.
        QTest::newRow("0601") << 0601 << u"permissionsTooOpen(601)"_s;
        QTest::newRow("0640") << 0640 << u"permissionsTooOpen(640)"_s;
        QTest::newRow("0644, before the missing .pub")
            << 0644 << u"permissionsTooOpen(644), missingPublicFile"_s;
    }
    void permissionModes() {
        QFETCH(int, mode);
        QFETCH(QString, issues);
        // The expected text steers the set-up: a row that mentions "missing" is installed without
        // its .pub. The weak rsa1024 key adds an issue to every row, which shows that weakness is
        // listed after permissions and the missing file.
        install(*m_home, m_home->sshPath(u"key"_s), u"rsa1024"_s, mode, !issues.contains(u"missing"_s));
        const QList<SSHKey> keys = scanHome();
        QCOMPARE(keys.size(), 1);
        QCOMPARE(describe(keys[0].issues, {}),
                 issues.isEmpty() ? u"weakAlgorithm"_s : issues + u", weakAlgorithm"_s);
    }

    // Key files the configuration names outside ~/.ssh.
    void extraIdentityPaths() {
        const TestHome &home = *m_home;
        install(home, home.sshPath(u"deploy"_s), u"ed25519"_s);
        // The listing does not descend into subfolders, so this key is found only because the
        // configuration names it.
        install(home, home.sshPath(u"sub/deploy"_s), u"rsa2048"_s);
        home.write(home.sshPath(u"config.old"_s), TestHome::read(source(u"ecdsa256"_s)), 0600);
        const QString srv = home.root() + u"/srv/keys/"_s;
        home.write(srv + u"web.pub"_s, TestHome::read(source(u"ecdsa256.pub"_s)), 0644);
        install(home, srv + u"db"_s, u"lonely"_s);
        home.write(srv + u"notakey"_s, "hello\n", 0644);

        const QStringList extra{
            srv + u"db"_s,
            home.sshPath(u"sub/deploy"_s),
            home.sshPath(u"config.old"_s), // directly in ~/.ssh: the listing skipped it
            home.sshPath(u"deploy"_s),     // already found
            srv + u"missing"_s,
            srv + u"web.pub"_s,
            srv + u"db"_s, // again
            srv + u"notakey"_s,
        };
        const QList<SSHKey> keys = scanHome(extra);
        // Eight paths add four records to the one found by the listing: "config.old" stays skipped
        // even when named, "deploy" is already known, "missing" doesn't exist and the second "db"
        // is a repeat.
        QCOMPARE(names(keys), (QStringList{u"db"_s, u"deploy"_s, u"deploy"_s, u"notakey"_s, u"web"_s}));

        // Equal names keep ~/.ssh before the configuration's keys.
        QCOMPARE(keys[1].identityPath, home.sshPath(u"deploy"_s));
        QVERIFY(!keys[1].isOutsideSSHDirectory);
        QCOMPARE(keys[2].identityPath, home.sshPath(u"sub/deploy"_s));
        // "Outside" means not directly in ~/.ssh, so a key in a subfolder of it counts as outside
        // too.
        QVERIFY(keys[2].isOutsideSSHDirectory);
        QCOMPARE(keys[2].kind, SSHKey::Kind::pair);
        QCOMPARE(keys[2].algorithm.displayName(), u"RSA 2048"_s);

        QCOMPARE(keys[0].identityPath, srv + u"db"_s);
        QCOMPARE(keys[0].kind, SSHKey::Kind::pair);
        QCOMPARE(keys[0].publicKeyURL, std::optional(srv + u"db.pub"_s));
        QVERIFY(keys[0].isOutsideSSHDirectory);

        // A named file that exists is a key record, its problems shown on it.
        QCOMPARE(keys[3].kind, SSHKey::Kind::privateOnly);
        QCOMPARE(keys[3].fingerprint, std::nullopt);
        QCOMPARE(describe(keys[3].issues, {}), u"permissionsTooOpen(644), missingPublicFile"_s);

        QCOMPARE(keys[4].kind, SSHKey::Kind::publicOnly);
        // A configured .pub is identified by its own path; only the displayed name loses the
        // suffix.
        QCOMPARE(keys[4].identityPath, srv + u"web.pub"_s);
        QCOMPARE(keys[4].encryption, SSHKey::Encryption::unknown);
        QCOMPARE(keys[4].issues, QList<SSHKey::Issue>());
        QVERIFY(keys[4].isOutsideSSHDirectory);
    }

    // A FIFO or a device named by an IdentityFile line must neither hang nor flood the scan:
    // it becomes a record that says it can't be read.
    void specialFilesNamedByTheConfiguration() {
        const QString dir = m_home->root() + u"/special/"_s;
        QDir().mkpath(dir);
        const QString fifo = dir + u"pipe"_s;
        const QString fifoPublic = dir + u"pipe_pub.pub"_s;
        const QString withFifoPublic = dir + u"real"_s;
        // One FIFO takes the place of a private file, one of a lone .pub and one of the .pub
        // beside a real key, so each way of opening a file is tried.
        for (const QString &path : {fifo, fifoPublic, withFifoPublic + u".pub"_s})
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        m_home->write(withFifoPublic, TestHome::read(source(u"ed25519"_s)), 0600);

        const SSHEnvironment env = m_home->environment();
        const QStringList extra{fifo, fifoPublic, withFifoPublic, u"/dev/zero"_s};
        // The scan runs on another thread so that the test can time it. The future of std::async
        // waits in its destructor, so returning while the scan is stuck would hang the program;
        // that is why the branch below first frees it. `env` and `extra` are captured by reference
        // and outlive the scan for the same reason.
        auto scanning = std::async(std::launch::async, [&] { return KeyStore::scan(env, extra); });
        if (scanning.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Release every reader stuck in open() so the test can end.
            while (scanning.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                // Opening for writing lets a reader blocked in open() go on, and closing at once
                // gives it an end of file. With O_NONBLOCK a FIFO without a reader fails instead
                // of blocking, and close(-1) then merely returns an error. It is repeated because
                // the scan may get stuck on the next FIFO.
                for (const QString &path : {fifo, fifoPublic, withFifoPublic + u".pub"_s})
                    ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
            }
            QFAIL("the scan blocked on a FIFO");
        }
        const QList<SSHKey> keys = scanning.get();
        QCOMPARE(names(keys), (QStringList{u"pipe"_s, u"pipe_pub"_s, u"real"_s, u"zero"_s}));

        const QString unreadable = u"unreadable(%1)"_s.arg(KeyStore::unreadableMessage());
        // The FIFO was created with mode 0600, so no permission issue joins these two.
        QCOMPARE(describe(keys[0].issues, {}), unreadable + u", missingPublicFile"_s);
        QCOMPARE(keys[0].encryption, SSHKey::Encryption::unknown);

        QCOMPARE(keys[1].kind, SSHKey::Kind::publicOnly);
        QCOMPARE(keys[1].fingerprint, std::nullopt);

        // The FIFO .pub is not read; the private key's own public half is shown.
        QCOMPARE(keys[2].kind, SSHKey::Kind::pair);
        QCOMPARE(keys[2].issues, QList<SSHKey::Issue>());
        // ssh-keygen is given a copy in another folder, since next to the original it would turn
        // to "real.pub", which is the FIFO.
        QCOMPARE(keys[2].fingerprint, std::optional(sshFingerprint(isolatedCopy(withFifoPublic))));

        QCOMPARE(keys[3].identityPath, u"/dev/zero"_s);
        // The device's own mode is 0666. This text also fixes that an unreadable file is reported
        // ahead of permissions and the missing .pub.
        QCOMPARE(describe(keys[3].issues, {}),
                 unreadable + u", permissionsTooOpen(666), missingPublicFile"_s);
    }

    void readHead_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<std::optional<QString>>("head");
        QTest::newRow("text") << u"a"_s << QByteArray("key text\n") << std::optional(u"key text\n"_s);
        // The lone byte 0xE9 becomes one replacement character and the "!" after it survives.
        QTest::newRow("invalid UTF-8 is replaced")
            << u"a"_s << QByteArray("caf\xe9!") << std::optional(u"caf\uFFFD!"_s);
        // Of 200000 one-byte characters, 65536 are kept; the longer file is cut, not refused.
        QTest::newRow("first 64 KiB only")
            << u"a"_s << QByteArray(200000, 'k') << std::optional(QString(65536, u'k'));
        // Empty, missing and not being a regular file all give std::nullopt, so a caller cannot
        // tell them apart by the result.
        QTest::newRow("empty file") << u"a"_s << QByteArray() << std::optional<QString>();
        QTest::newRow("missing file") << u"missing"_s << QByteArray() << std::optional<QString>();
        QTest::newRow("directory") << u"."_s << QByteArray() << std::optional<QString>();
        QTest::newRow("device") << u"/dev/zero"_s << QByteArray() << std::optional<QString>();
    }
    void readHead() {
        QFETCH(QString, file);
        QFETCH(QByteArray, contents);
        QFETCH(std::optional<QString>, head);
        // An absolute name is used as it stands, which lets the device row reach /dev/zero; other
        // names are placed in the test's "files" folder.
        QString path = file.startsWith(u'/') ? file : m_home->root() + u"/files/"_s + file;
        if (file == u"a")
            m_home->write(path, contents, 0600);
        // Creates the folder when no file was written, so that the "." row meets a real directory
        // and not a missing path.
        QDir().mkpath(m_home->root() + u"/files"_s);
        QCOMPARE(KeyStore::readHead(path), head);
    }

    // Keys whose fingerprint comes first in plain (case-sensitive) name order are the originals.
    void markDuplicates() {
        const QString fp = u"SHA256:same"_s;
        // "C_key" stands third but comes first in plain order, as 'C' precedes 'a' and 'b'; list
        // position must not decide. The last record shares the name of the second and differs only
        // in its path.
        QList<SSHKey> keys{named(u"b_key"_s, {}, fp),
                           named(u"a_key"_s, {}, fp),
                           named(u"C_key"_s, {}, fp),
                           named(u"pem1"_s),
                           named(u"pem2"_s),
                           named(u"other"_s, {}, u"SHA256:other"_s),
                           named(u"a_key"_s, u"/elsewhere/a_key"_s, fp)};
        KeyStore::markDuplicates(keys);
        const QString original = u"/keys/C_key"_s;
        QCOMPARE(describe(keys[0].issues, {}), u"duplicateOf(%1)"_s.arg(original));
        QCOMPARE(describe(keys[1].issues, {}), u"duplicateOf(%1)"_s.arg(original));
        QCOMPARE(keys[2].issues, QList<SSHKey::Issue>());
        // The two "pem" records have no fingerprint, and two absent fingerprints must not count as
        // equal.
        QCOMPARE(keys[3].issues, QList<SSHKey::Issue>());
        QCOMPARE(keys[4].issues, QList<SSHKey::Issue>());
        QCOMPARE(keys[5].issues, QList<SSHKey::Issue>());
        QCOMPARE(describe(keys[6].issues, {}), u"duplicateOf(%1)"_s.arg(original));

        // Code points, not UTF-16 units: U+FFFD precedes U+1F511 although its unit is larger.
        QList<SSHKey> symbols{named(u"\U0001F511"_s, {}, fp), named(u"\uFFFD"_s, {}, fp)};
        // U+1F511 is stored as D83D DD11, and D83D is below FFFD, so comparing units would choose
        // the other record as the original.
        KeyStore::markDuplicates(symbols);
        QCOMPARE(symbols[0].issues.size(), 1);
        QCOMPARE(symbols[1].issues, QList<SSHKey::Issue>());
    }

    void sortByName_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("digit runs by value") << QStringList{u"key10"_s, u"key9"_s, u"key2"_s, u"key1"_s}
                                             << QStringList{u"key1"_s, u"key2"_s, u"key9"_s, u"key10"_s};
        QTest::newRow("letter case ignored") << QStringList{u"gamma"_s, u"Beta"_s, u"alpha"_s}
                                             << QStringList{u"alpha"_s, u"Beta"_s, u"gamma"_s};
        // When only case differs, capitals go first: 'O' precedes 'o', so "WORK" comes before
        // "Work", and 'W' precedes 'w', so "work" is last.
        QTest::newRow("names equal but for case: exact text decides")
            << QStringList{u"work"_s, u"Work"_s, u"WORK"_s, u"Work"_s}
            << QStringList{u"WORK"_s, u"Work"_s, u"Work"_s, u"work"_s};
        // By character code "é" (U+00E9) would land after "z". Compared as "ecole" it comes before
        // "ecole2", and both precede "zeta".
        QTest::newRow("accents sort with their letter")
            << QStringList{u"zeta"_s, u"\u00e9cole"_s, u"ecole2"_s}
            << QStringList{u"\u00e9cole"_s, u"ecole2"_s, u"zeta"_s};
    }
    void sortByName() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QList<SSHKey> keys;
        // The path records the position in the input, which the check for stable order relies on.
        // Paths are compared as text, so a row must stay at ten entries or fewer: "/keys/10" sorts
        // before "/keys/9".
        for (qsizetype i = 0; i < input.size(); ++i)
            keys << named(input[i], u"/keys/%1"_s.arg(i));
        KeyStore::sortByName(keys);
        QCOMPARE(names(keys), expected);

        // Identical names keep their list order.
        for (qsizetype i = 1; i < keys.size(); ++i) {
            // Takes effect in the row with "Work" twice: the copies start at positions 1 and 3, so
            // "/keys/1" has to come out before "/keys/3".
            if (keys[i].name == keys[i - 1].name)
                QVERIFY(keys[i - 1].identityPath < keys[i].identityPath);
        }
    }
};

// Provides a main() with a QCoreApplication, so the tests need no display. The .moc include below
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestKeyStore)
#include "TestKeyStore.moc"
