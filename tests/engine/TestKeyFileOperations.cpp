#include <type_traits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "KeyOperations.h"
#include "KeyParsing.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;
using Kind = KeyOperationError::Kind;

namespace {

// The error of the given family that an operation throws; any other error fails the test.
template<typename Error, typename Operation> std::optional<Error> failure(Operation operation) {
    try {
        operation();
    } catch (const Error &expected) {
        return expected;
    } catch (const std::exception &error) {
        qWarning("unexpected error: %s", error.what());
    }
    return std::nullopt;
}

QByteArray firstTwoFields(const QByteArray &line) {
    const QList<QByteArray> fields = line.trimmed().split(' ');
    return fields.size() >= 2 ? fields[0] + ' ' + fields[1] : QByteArray();
}

} // namespace

// Rewriting .pub files, permissions, renaming, the Trash and importing, on real files of a test
// home whose data folder (and so its Trash) lies inside it.
class TestKeyFileOperations : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    QByteArray m_savedHome;
    QByteArray m_savedDataHome;
    QString m_savedCurrent;

    KeyOperations operations() const { return KeyOperations(m_home->environment()); }
    KeyOperations operationsWithKeygen(const QString &keygen) const {
        SSHEnvironment env = m_home->environment();
        env.sshKeygenPath = keygen;
        return KeyOperations(env);
    }

    QString dataFolder() const { return m_home->homeDir() + u"/.local/share"_s; }
    QString trashed(const QString &name) const { return dataFolder() + u"/Trash/files/"_s + name; }
    QString importFolder() const { return m_home->root() + u"/import"_s; }

    // The record the key scan would build for files in ~/.ssh.
    SSHKey key(const QString &name, bool withPrivate = true, bool withPublic = true) const {
        const QString path = m_home->sshPath(name);
        return KeyStore::makeKey(name, withPrivate ? std::optional(path) : std::nullopt,
                                 withPublic ? std::optional(path + u".pub"_s) : std::nullopt, false);
    }

    QString makeKeyIn(const QString &folder, const QString &name, const QString &passphrase = {},
                      const QStringList &extra = {}) const {
        QDir().mkpath(folder);
        return makeKey(*m_home, folder + u'/' + name, u"ed25519"_s, passphrase, u"c@"_s + name, extra);
    }

private Q_SLOTS:
    void initTestCase() {
        m_savedHome = qgetenv("HOME");
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        m_savedCurrent = QDir::currentPath();
    }
    void init() {
        qunsetenv("SSH_AUTH_SOCK");
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        // The Trash lives in the data folder of the home that Qt sees; the working folder is
        // where a trash without folder would leave files.
        qputenv("HOME", QFile::encodeName(m_home->homeDir()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder()));
        QDir().mkpath(m_home->root() + u"/cwd"_s);
        QVERIFY(QDir::setCurrent(m_home->root() + u"/cwd"_s));
    }
    void cleanup() {
        QDir::setCurrent(m_savedCurrent);
        m_home.reset();
    }
    void cleanupTestCase() {
        qputenv("HOME", m_savedHome);
        if (m_savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_savedDataHome);
    }

    // An OpenSSH key's line is what ssh-keygen -y prints, the key's own comment included,
    // whatever the old .pub file said; a protected key needs its passphrase for that comment.
    void regenerateOpenSSHKey_data() {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QByteArray>("oldPublic"); // "-": none
        QTest::newRow("no old file") << QString() << QByteArray("-");
        QTest::newRow("old file of another comment")
            << QString() << QByteArray("ssh-ed25519 AAAA other one\n");
        QTest::newRow("old file not UTF-8") << QString() << QByteArray("ssh-ed25519 x \xff\xfe\n");
        QTest::newRow("protected, no old file") << u"locked secret"_s << QByteArray("-");
        QTest::newRow("protected, old file of another comment")
            << u"locked secret"_s << QByteArray("ssh-ed25519 AAAA other one\n");
    }
    void regenerateOpenSSHKey() {
        QFETCH(QString, passphrase);
        QFETCH(QByteArray, oldPublic);
        const QString path =
            makeKey(*m_home, m_home->sshPath(u"id_me"_s), u"ed25519"_s, passphrase, u"me@host"_s);
        QVERIFY(!path.isEmpty());
        const QByteArray original = TestHome::read(path + u".pub"_s);
        QByteArray old = oldPublic;
        if (oldPublic == "-")
            QVERIFY(QFile::remove(path + u".pub"_s));
        else
            m_home->write(path + u".pub"_s, old.replace("AAAA", original.split(' ')[1]), 0600);
        const ProcessResult printed =
            runTool(*m_home, u"ssh-keygen"_s, {u"-y"_s, u"-P"_s, passphrase, u"-f"_s, path});
        QCOMPARE(printed.status, 0);
        QVERIFY(printed.stdoutData.trimmed().endsWith(" me@host"));

        if (!passphrase.isEmpty()) {
            const auto error = failure<KeyOperationError>(
                [&] { operations().regeneratePublicKey(key(u"id_me"_s), std::nullopt); });
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::passphraseRequired);
            QCOMPARE(QFileInfo::exists(path + u".pub"_s), oldPublic != "-");
        }
        operations().regeneratePublicKey(key(u"id_me"_s),
                                         passphrase.isEmpty() ? std::nullopt : std::optional(passphrase));
        QCOMPARE(TestHome::read(path + u".pub"_s), printed.stdoutData);
        QCOMPARE(modeOf(path + u".pub"_s), 0644);
        if (oldPublic != "-")
            QCOMPARE(TestHome::read(trashed(u"id_me.pub"_s)), old);
    }

    void regeneratePEMKey() {
        const QString path = makeKeyIn(m_home->sshDir(), u"legacy"_s, u"pem secret"_s,
                                       {u"-m"_s, u"PEM"_s, u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s});
        QVERIFY(!path.isEmpty());
        QVERIFY(TestHome::read(path).startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        const QByteArray original = TestHome::read(path + u".pub"_s);
        QVERIFY(original.trimmed().endsWith(" c@legacy"));

        for (const auto &[passphrase, expected] :
             {std::pair{std::optional<QString>(), Kind::passphraseRequired},
              std::pair{std::optional(u"wrong secret"_s), Kind::incorrectPassphrase}}) {
            const auto error = failure<KeyOperationError>(
                [&] { operations().regeneratePublicKey(key(u"legacy"_s), passphrase); });
            QVERIFY(error);
            QCOMPARE(error->kind(), expected);
            QCOMPARE(TestHome::read(path + u".pub"_s), original);
            QVERIFY(!QFileInfo::exists(trashed(u"legacy.pub"_s)));
        }

        // ssh-keygen prints a PEM key without comment; the old file's comment wins.
        operations().regeneratePublicKey(key(u"legacy"_s), u"pem secret"_s);
        QCOMPARE(TestHome::read(path + u".pub"_s), original.trimmed() + '\n');
        QCOMPARE(TestHome::read(trashed(u"legacy.pub"_s)), original);
    }

    // Which comment a derived line gets, with a stand-in ssh-keygen that prints one.
    void regenerateDerivedComment_data() {
        QTest::addColumn<QByteArray>("oldComment"); // "-": no old file
        QTest::addColumn<QByteArray>("printed");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("old comment wins")
            << QByteArray("old one") << QByteArray("printed") << QByteArray(" old one");
        QTest::newRow("empty old comment: the printed one")
            << QByteArray("") << QByteArray("printed") << QByteArray(" printed");
        QTest::newRow("no old file: the printed one")
            << QByteArray("-") << QByteArray("printed") << QByteArray(" printed");
        QTest::newRow("neither") << QByteArray("-") << QByteArray("") << QByteArray();
    }
    void regenerateDerivedComment() {
        QFETCH(QByteArray, oldComment);
        QFETCH(QByteArray, printed);
        QFETCH(QByteArray, expected);
        const QString source = makeKeyIn(importFolder(), u"donor"_s);
        const QByteArray keyFields = firstTwoFields(TestHome::read(source + u".pub"_s));
        m_home->write(m_home->sshPath(u"pem"_s), "-----BEGIN RSA PRIVATE KEY-----\nstandin\n", 0600);
        if (oldComment != "-")
            m_home->write(m_home->sshPath(u"pem.pub"_s), keyFields + ' ' + oldComment + '\n', 0644);
        const QString tool =
            writeScript(*m_home, u"ssh-keygen"_s, "echo '" + keyFields + ' ' + printed + "'\n");

        operationsWithKeygen(tool).regeneratePublicKey(key(u"pem"_s, true, oldComment != "-"), std::nullopt);
        QCOMPARE(TestHome::read(m_home->sshPath(u"pem.pub"_s)), keyFields + expected + '\n');
    }

    void regenerateFailures() {
        m_home->write(m_home->sshPath(u"pem"_s), "-----BEGIN RSA PRIVATE KEY-----\nstandin\n", 0600);
        m_home->write(m_home->sshPath(u"pem.pub"_s), "old\n", 0644);
        const QString silent = writeScript(*m_home, u"silent"_s, "echo 'Load key: invalid format' >&2\n");
        auto error = failure<KeyOperationError>(
            [&] { operationsWithKeygen(silent).regeneratePublicKey(key(u"pem"_s), std::nullopt); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::toolFailed);
        QCOMPARE(error->payload(), u"Load key: invalid format"_s);
        QCOMPARE(TestHome::read(m_home->sshPath(u"pem.pub"_s)), "old\n");

        m_home->write(m_home->sshPath(u"alone.pub"_s), "ssh-ed25519 AAAA x\n", 0644);
        error = failure<KeyOperationError>(
            [&] { operations().regeneratePublicKey(key(u"alone"_s, false, true), std::nullopt); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::notFound);
        QCOMPARE(error->message(), u"The private key wasn't found."_s);
    }

    void fixPermissions() {
        // Through a link, the target's mode changes; the .pub file is never touched.
        const QString target = makeKeyIn(importFolder(), u"real"_s);
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        QVERIFY(QFile::link(target, m_home->sshPath(u"linked"_s)));
        QVERIFY(QFile::copy(target + u".pub"_s, m_home->sshPath(u"linked.pub"_s)));
        QVERIFY(::chmod(QFile::encodeName(m_home->sshPath(u"linked.pub"_s)).constData(), 0664) == 0);
        operations().fixPermissions(key(u"linked"_s));
        QCOMPARE(modeOf(target), 0600);
        QCOMPARE(modeOf(m_home->sshPath(u"linked.pub"_s)), 0664);

        // Without a private file there is nothing to do.
        operations().fixPermissions(key(u"linked"_s, false, true));

        QVERIFY(QFile::link(m_home->root() + u"/gone"_s, m_home->sshPath(u"dangling"_s)));
        const auto error =
            failure<KeyOperationError>([&] { operations().fixPermissions(key(u"dangling"_s, true, false)); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::toolFailed);
        QCOMPARE(error->message(), u"Couldn't change permissions: "_s + qt_error_string(ENOENT));
    }

    void renamePair() {
        const QString path = makeKeyIn(m_home->sshDir(), u"before"_s);
        const QByteArray privateBytes = TestHome::read(path);
        const QByteArray publicBytes = TestHome::read(path + u".pub"_s);
        QCOMPARE(operations().rename(key(u"before"_s), u"after"_s), m_home->sshPath(u"after"_s));
        QCOMPARE(entries(m_home->sshDir()), (QStringList{u"after"_s, u"after.pub"_s}));
        QCOMPARE(TestHome::read(m_home->sshPath(u"after"_s)), privateBytes);
        QCOMPARE(TestHome::read(m_home->sshPath(u"after.pub"_s)), publicBytes);
    }

    void renameOutsideKeepsItsFolder() {
        const QString path = makeKeyIn(importFolder(), u"deploy"_s);
        const SSHKey outside = KeyStore::makeKey(u"deploy"_s, path, path + u".pub"_s, true);
        QCOMPARE(operations().rename(outside, u"deploy2"_s), importFolder() + u"/deploy2"_s);
        QVERIFY(QFileInfo::exists(importFolder() + u"/deploy2.pub"_s));
    }

    void renamePublicOnly() {
        m_home->write(m_home->sshPath(u"solo.pub"_s), "ssh-ed25519 AAAA solo\n", 0644);
        QCOMPARE(operations().rename(key(u"solo"_s, false, true), u"duo"_s), m_home->sshPath(u"duo.pub"_s));
        QCOMPARE(entries(m_home->sshDir()), QStringList{u"duo.pub"_s});
    }

    // Nothing that holds the new name is ever replaced, not even a dangling link.
    void renameRefusals_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<int>("kind");
        QTest::newRow("the .pub twin of the new name exists") << u"other"_s << int(Kind::alreadyExists);
        QTest::newRow("a dangling link holds the new name") << u"link"_s << int(Kind::alreadyExists);
        QTest::newRow("the current name") << u"mine"_s << int(Kind::alreadyExists);
        QTest::newRow("a bad name") << u"../mine"_s << int(Kind::invalidName);
    }
    void renameRefusals() {
        QFETCH(QString, newName);
        QFETCH(int, kind);
        QVERIFY(!makeKeyIn(m_home->sshDir(), u"mine"_s).isEmpty());
        m_home->write(m_home->sshPath(u"other.pub"_s), "theirs", 0644);
        QVERIFY(QFile::link(m_home->root() + u"/nowhere"_s, m_home->sshPath(u"link"_s)));
        const QStringList before = entries(m_home->sshDir());

        const auto error = failure<KeyOperationError>([&] { operations().rename(key(u"mine"_s), newName); });
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(entries(m_home->sshDir()), before);
        QCOMPARE(TestHome::read(m_home->sshPath(u"other.pub"_s)), "theirs");
        QVERIFY(!QFileInfo::exists(m_home->root() + u"/nowhere"_s));
    }

    void renameMovesThePrivateKeyBackWhenThePublicMoveFails() {
        QVERIFY(!makeKeyIn(m_home->sshDir(), u"half"_s).isEmpty());
        SSHKey broken = key(u"half"_s);
        broken.publicKeyURL = m_home->sshPath(u"vanished.pub"_s);
        const auto error = failure<KeyFileError>([&] { operations().rename(broken, u"whole"_s); });
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyFileError::Kind::moveFailed);
        QCOMPARE(error->code(), ENOENT);
        QCOMPARE(entries(m_home->sshDir()), (QStringList{u"half"_s, u"half.pub"_s}));
    }

    void trash() {
        QVERIFY(!QFileInfo::exists(dataFolder()));
        const QString path = makeKeyIn(m_home->sshDir(), u"old_key"_s);
        const QByteArray privateBytes = TestHome::read(path);
        operations().trash(key(u"old_key"_s));
        QCOMPARE(entries(m_home->sshDir()), QStringList());
        QCOMPARE(TestHome::read(trashed(u"old_key"_s)), privateBytes);
        QVERIFY(QFileInfo::exists(trashed(u"old_key.pub"_s)));
        QCOMPARE(entries(m_home->root() + u"/cwd"_s), QStringList());

        // A key whose .pub file has gone already.
        QVERIFY(!makeKeyIn(m_home->sshDir(), u"lonely"_s).isEmpty());
        QVERIFY(QFile::remove(m_home->sshPath(u"lonely.pub"_s)));
        operations().trash(key(u"lonely"_s));
        QVERIFY(QFileInfo::exists(trashed(u"lonely"_s)));
    }

    // Qt reports success when it finds no trash folder, and leaves the file in the working
    // folder; such a move is undone and reported.
    void trashWithoutATrashFolder_data() {
        QTest::addColumn<bool>("blockDataFolder");
        QTest::newRow("data folder can't be made") << true;
        QTest::newRow("Trash folder can't be made") << false;
    }
    void trashWithoutATrashFolder() {
        QFETCH(bool, blockDataFolder);
        if (blockDataFolder) {
            m_home->write(m_home->root() + u"/blocker"_s, "file", 0600);
            qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->root() + u"/blocker/share"_s));
        } else {
            m_home->write(dataFolder() + u"/Trash"_s, "not a folder", 0600);
        }
        QVERIFY(!makeKeyIn(m_home->sshDir(), u"kept"_s).isEmpty());
        const QStringList before = entries(m_home->sshDir());

        const auto error = failure<KeyFileError>([&] { operations().trash(key(u"kept"_s)); });
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyFileError::Kind::trashFailed);
        QVERIFY2(error->message().startsWith(u"Couldn't move \u201Ckept\u201D to the Trash: "_s),
                 qPrintable(error->message()));
        QCOMPARE(entries(m_home->sshDir()), before);
        QVERIFY(!QFileInfo::exists(m_home->root() + u"/cwd/files/kept"_s));
        QVERIFY(!QFileInfo::exists(m_home->root() + u"/cwd/info/kept.trashinfo"_s));
    }

    void importKey_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("imported");
        QTest::newRow("private key with its .pub")
            << u"withpub"_s << u"withpub"_s << QStringList{u"withpub"_s, u"withpub.pub"_s};
        QTest::newRow("OpenSSH key alone gets a derived .pub")
            << u"openssh"_s << u"openssh"_s << QStringList{u"openssh"_s, u"openssh.pub"_s};
        QTest::newRow("protected OpenSSH key alone comes without .pub")
            << u"locked"_s << u"locked"_s << QStringList{u"locked"_s};
        QTest::newRow("protected PEM key alone comes without .pub")
            << u"pem"_s << u"pem"_s << QStringList{u"pem"_s};
        QTest::newRow("a .pub with its private twin")
            << u"twin.pub"_s << u"twin"_s << QStringList{u"twin"_s, u"twin.pub"_s};
        QTest::newRow("a .pub alone") << u"solo.pub"_s << u"solo.pub"_s << QStringList{u"solo.pub"_s};
        QTest::newRow("blank line before the armour") << u"blank"_s << u"blank"_s << QStringList{u"blank"_s};
    }
    void importKey() {
        QFETCH(QString, chosen);
        QFETCH(QString, identity);
        QFETCH(QStringList, imported);
        const QString from = importFolder();
        QVERIFY(!makeKeyIn(from, u"withpub"_s, u"some secret"_s).isEmpty());
        QVERIFY(!makeKeyIn(from, u"openssh"_s).isEmpty());
        QVERIFY(!makeKeyIn(from, u"locked"_s, u"some secret"_s).isEmpty());
        QVERIFY(
            !makeKeyIn(from, u"pem"_s, u"pem secret"_s, {u"-m"_s, u"PEM"_s, u"-t"_s, u"ecdsa"_s}).isEmpty());
        QVERIFY(!makeKeyIn(from, u"twin"_s).isEmpty());
        QVERIFY(!makeKeyIn(from, u"solo"_s).isEmpty());
        const QByteArray opensshPublic = TestHome::read(from + u"/openssh.pub"_s);
        for (const QString &name : {u"openssh.pub"_s, u"locked.pub"_s, u"pem.pub"_s, u"solo"_s})
            QVERIFY(QFile::remove(from + u'/' + name));
        m_home->write(from + u"/blank"_s, "\n\n-----BEGIN OPENSSH PRIVATE KEY-----\nnot really\n", 0644);

        // A narrow umask changes none of the modes.
        const mode_t previous = ::umask(0277);
        QString result;
        const auto error =
            failure<KeyloftError>([&] { result = operations().importKey(from + u'/' + chosen); });
        ::umask(previous);
        QVERIFY2(!error, error ? qPrintable(error->message()) : "");

        QCOMPARE(result, m_home->sshPath(identity));
        QCOMPARE(entries(m_home->sshDir()), imported);
        for (const QString &name : imported) {
            const QString copy = m_home->sshPath(name);
            QCOMPARE(modeOf(copy), name.endsWith(u".pub"_s) ? 0644 : 0600);
            if (QFileInfo::exists(from + u'/' + name))
                QCOMPARE(TestHome::read(copy), TestHome::read(from + u'/' + name));
        }
        if (chosen == u"openssh")
            QCOMPARE(TestHome::read(m_home->sshPath(u"openssh.pub"_s)), opensshPublic);
    }

    void importRefusals_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a private key") << u"notes.txt"_s << int(Kind::toolFailed)
                                           << u"\u201Cnotes.txt\u201D isn't an SSH private key."_s;
        QTest::newRow("an empty file")
            << u"empty"_s << int(Kind::toolFailed) << u"\u201Cempty\u201D isn't an SSH private key."_s;
        QTest::newRow("a .conf name")
            << u"keys.conf"_s << int(Kind::invalidName) << u"That name is reserved by SSH."_s;
        QTest::newRow("named config")
            << u"config"_s << int(Kind::invalidName) << u"That name is reserved by SSH."_s;
        QTest::newRow("already in ~/.ssh")
            << u"~/present"_s << int(Kind::alreadyExists)
            << u"A file named \u201Cpresent\u201D already exists. Nothing was overwritten."_s;
        QTest::newRow("a dangling link holds the name")
            << u"linked"_s << int(Kind::alreadyExists)
            << u"A file named \u201Clinked\u201D already exists. Nothing was overwritten."_s;
    }
    void importRefusals() {
        QFETCH(QString, chosen);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const QString from = importFolder();
        m_home->write(from + u"/notes.txt"_s, "hello\n-----BEGIN OPENSSH PRIVATE KEY-----\n", 0644);
        m_home->write(from + u"/empty"_s, "", 0600);
        QVERIFY(!makeKeyIn(from, u"keys.conf"_s).isEmpty());
        QVERIFY(!makeKeyIn(from, u"config"_s).isEmpty());
        QVERIFY(!makeKeyIn(from, u"linked"_s).isEmpty());
        QVERIFY(!makeKeyIn(m_home->sshDir(), u"present"_s).isEmpty());
        // The scan's name test follows links, so only the exclusive creation stops this one.
        QVERIFY(QFile::link(m_home->root() + u"/elsewhere"_s, m_home->sshPath(u"linked"_s)));
        const QStringList before = entries(m_home->sshDir());

        const QString path =
            chosen.startsWith(u"~/"_s) ? m_home->sshPath(chosen.mid(2)) : from + u'/' + chosen;
        const auto error = failure<KeyOperationError>([&] { operations().importKey(path); });
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->message(), message);
        QCOMPARE(entries(m_home->sshDir()), before);
        QVERIFY(!QFileInfo::exists(m_home->root() + u"/elsewhere"_s));
    }
};

QTEST_GUILESS_MAIN(TestKeyFileOperations)
#include "TestKeyFileOperations.moc"
