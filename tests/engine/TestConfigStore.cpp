/*
 * Tests what ConfigStore reads from a user's SSH folder and what loading changes there. Typically
 * a test lays out files in a temporary home, builds a store on that home's environment, calls
 * load() and compares the snapshot and the files left on disk. The helpers reach the home through
 * m_home, which init replaces before each test or data row, so no files carry over. load() both
 * reads and migrates: without files of the former version it must leave the folder alone,
 * otherwise it moves the rules file or rewrites the Include, after a backup of the config.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

// The snapshot and the migration of the former version's files.
class TestConfigStore : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    // Dereferences m_home, so init must have run first.
    SSHEnvironment env() const { return m_home->environment(); }
    QString legacyPath() const { return m_home->sshPath(ConfigStore::legacyManagedFileName); }
    // Gives a path only. No test here writes a key file, so identity paths are compared as text.
    QString key(const QString &name) const { return m_home->sshPath(name); }
    // Each call draws a new id, so a test that needs the same rule twice, to encode it and compare
    // it later, keeps the one object. The pattern has to be valid, because the result of create is
    // dereferenced unchecked.
    Address address(const QString &pattern, const std::optional<QString> &keyName) const {
        return Address(QUuid::createUuid(), *HostPattern::create(pattern),
                       keyName ? std::optional(key(*keyName)) : std::nullopt);
    }
    QByteArray encoded(const ManagedConfig &config) const {
        return ManagedFileCodec::encode(config, env()).toUtf8();
    }
    // The text the installer makes for an account that has no config yet. Put in front of a user's
    // own text, it gives a config whose includeState is installed.
    QByteArray installedTop() const { return IncludeInstaller::installing(std::nullopt, env()).toUtf8(); }
    // Without QDir::Hidden the list leaves out dot files, so a lock file such as .lock in that
    // folder isn't counted as a backup. A folder that doesn't exist gives an empty list.
    QStringList backups() const { return QDir(env().backupsDir).entryList(QDir::Files); }

private Q_SLOTS:
    // QTest calls this before each test function and each data row; a failed check here keeps that
    // test from running.
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }

    void constructionReadsNothing() {
        // With the folder gone, a constructor that created anything in it would show in the last
        // check.
        QDir(m_home->sshDir()).removeRecursively();
        const ConfigStore store(env());
        QCOMPARE(store.env(), env());
        QCOMPARE(store.backups().directory(), env().backupsDir);
        QCOMPARE(store.backups().keep(), 30);
        QVERIFY(!QFileInfo::exists(m_home->sshDir()));
    }

    void freshAccount() {
        QDir(m_home->sshDir()).removeRecursively();
        ConfigStore store(env());
        const ConfigSnapshot snapshot = store.load();
        // The same empty config is expected for rules that need repair or can't be read, so only
        // managedState tells those cases from a fresh account.
        QCOMPARE(snapshot.managed, (ManagedConfig{{}, true}));
        QCOMPARE(snapshot.managedState, ManagedState::absent());
        QCOMPARE(snapshot.includeState, IncludeState::of(IncludeState::Kind::noConfigFile));
        QVERIFY(snapshot.externalRules.isEmpty());
        QCOMPARE(snapshot.configError, std::nullopt);
        QVERIFY(snapshot.referencedIdentityPaths.isEmpty());
        // The path of the rules file is listed even though the file doesn't exist, whereas the
        // absent user config is not.
        QCOMPARE(snapshot.configFilePaths, QStringList{env().managedConfigURL});
        QCOMPARE(snapshot.userConfigText, std::nullopt);
        // Reading made nothing.
        QVERIFY(!QFileInfo::exists(m_home->sshDir()));
    }

    // Every field of a full snapshot: rules, Include, the user's rules, the paths.
    void snapshotFields() {
        const Address web = address(u"web"_s, u"k_web"_s);
        const Address free = address(u"free"_s, std::nullopt);
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{web, free}, false}));
        m_home->write(m_home->sshPath(u"conf.d/extra"_s), "Host db\n  IdentityFile ~/.ssh/k_db\n");
        const QByteArray user = "Include conf.d/*\nHost alpha\n  User me\n  IdentityFile ~/.ssh/k_alpha\n";
        m_home->write(env().userConfigURL, installedTop() + '\n' + user);

        ConfigStore store(env());
        const ConfigSnapshot snapshot = store.load();
        QCOMPARE(snapshot.managedState, ManagedState::ok());
        QCOMPARE(snapshot.managed.addresses.size(), 2);
        QCOMPARE(snapshot.includeState, IncludeState::of(IncludeState::Kind::installed));
        QCOMPARE(snapshot.externalRules.size(), 2);
        // The Include stands above "Host alpha", so db comes first. The managed rules web and free
        // are not counted among the external ones.
        QCOMPARE(snapshot.externalRules[0].title(), u"db"_s);
        QCOMPARE(snapshot.externalRules[1].title(), u"alpha"_s);
        QCOMPARE(snapshot.configError, std::nullopt);
        // Keys of the external rules come first, in reading order, then those of the managed
        // rules. "free" has no key and adds nothing, so four rules give three paths, with ~
        // expanded to the home folder.
        QCOMPARE(snapshot.referencedIdentityPaths,
                 (QStringList{key(u"k_db"_s), key(u"k_alpha"_s), key(u"k_web"_s)}));
        QStringList files = snapshot.configFilePaths;
        // Only the rules file has a fixed place, at the end. The others are sorted before the
        // comparison: "conf.d/extra" precedes "config" because '.' sorts before 'i'.
        QCOMPARE(files.takeLast(), env().managedConfigURL);
        files.sort();
        QCOMPARE(files, (QStringList{key(u"conf.d/extra"_s), env().userConfigURL}));
        QCOMPARE(snapshot.userConfigText, QString::fromUtf8(installedTop() + '\n' + user));
    }

    // A damaged rules file and a configuration that ssh refuses each end up in their own field;
    // the rest of the snapshot is read as usual.
    void badInput_data() {
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QByteArray>("userTail");
        QTest::addColumn<QString>("repairMessage"); // empty: the rules decode
        QTest::addColumn<QString>("configError");   // a part of ssh's message; empty: accepted

        const QByteArray header = ManagedFileCodec::headerLines().join(u'\n').toUtf8() + "\n\n";
        const QByteArray badPort = header + "# @address id=6F1E3E9C-3B5A-4E8E-9B8A-1D2C3B4A5F60\nHost web\n"
                                            "  Port x\n  IdentityFile ~/.ssh/k\n  IdentitiesOnly yes\n";
        QTest::newRow("bad port on line 6: needs repair, and ssh refuses it too")
            << badPort << QByteArray() << u"Line 6: Invalid port."_s << u"Bad port"_s;
        const QByteArray duplicate = header +
                                     "# @unassigned id=6F1E3E9C-3B5A-4E8E-9B8A-1D2C3B4A5F60 pattern=a\n"
                                     "# @unassigned id=6F1E3E9C-3B5A-4E8E-9B8A-1D2C3B4A5F60 pattern=b\n";
        QTest::newRow("damaged but acceptable to ssh")
            << duplicate << QByteArray() << u"Line 5: Duplicate id 6F1E3E9C-3B5A-4E8E-9B8A-1D2C3B4A5F60."_s
            << QString();
        QTest::newRow("config ssh rejects")
            << header << QByteArray("Bogus yes\n") << QString() << u"Bad configuration option: bogus"_s;
    }
    void badInput() {
        QFETCH(QByteArray, rules);
        QFETCH(QByteArray, userTail);
        QFETCH(QString, repairMessage);
        QFETCH(QString, configError);
        m_home->write(env().managedConfigURL, rules);
        m_home->write(env().userConfigURL,
                      installedTop() + "\nHost mine\n  IdentityFile ~/.ssh/k_mine\n" + userTail);

        ConfigStore store(env());
        const ConfigSnapshot snapshot = store.load();
        if (repairMessage.isEmpty()) {
            QCOMPARE(snapshot.managedState, ManagedState::ok());
        } else {
            QCOMPARE(snapshot.managedState, ManagedState::needsRepair(repairMessage));
            // None of the rules are kept from a file that doesn't decode, not even those before
            // the bad line.
            QCOMPARE(snapshot.managed, (ManagedConfig{{}, true}));
        }
        if (configError.isEmpty()) {
            QCOMPARE(snapshot.configError, std::nullopt);
        } else {
            QVERIFY(snapshot.configError);
            // Compares a part only, since ssh adds the file and line to its message.
            QVERIFY2(snapshot.configError->contains(configError), qPrintable(*snapshot.configError));
        }
        QCOMPARE(snapshot.includeState, IncludeState::of(IncludeState::Kind::installed));
        QCOMPARE(snapshot.externalRules.size(), 1);
        // In the bad port row the damaged file names ~/.ssh/k, but a key is listed only from rules
        // that were decoded.
        QCOMPARE(snapshot.referencedIdentityPaths, QStringList{key(u"k_mine"_s)});
        QVERIFY(snapshot.userConfigText);
    }

    // Files that exist but can't be used are reported as unreadable, never as absent, and are
    // left exactly as they are; ssh is not started on a configuration that isn't a regular file
    // (on a FIFO it would wait for its whole time-out).
    void unusableFilesAreReportedUnreadable_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("reason");
        QTest::newRow("rules not UTF-8") << u"latin1"_s << u"none"_s << u"(it isn't valid UTF-8 text)"_s;
        QTest::newRow("folder at the rules file") << u"folder"_s << u"none"_s << u"(Is a directory)"_s;
        QTest::newRow("config not UTF-8") << u"none"_s << u"latin1"_s << u"(it isn't valid UTF-8 text)"_s;
        QTest::newRow("FIFO at the config") << u"none"_s << u"fifo"_s << u"(Not a regular file)"_s;
    }
    void unusableFilesAreReportedUnreadable() {
        QFETCH(QString, rules);
        QFETCH(QString, config);
        QFETCH(QString, reason);
        // The byte 0xE9 opens a three-byte sequence in UTF-8, and the line feed after it can't
        // continue one, so the text is invalid. It sits in a comment, where ssh doesn't mind it.
        const QByteArray latin1 = "# caf\xe9\nHost web\n  IdentityFile ~/.ssh/k\n";
        // The kind "none" matches no branch, so that file stays absent.
        const auto make = [&](const QString &kind, const QString &path) {
            if (kind == u"latin1")
                m_home->write(path, latin1, 0640);
            else if (kind == u"folder")
                QVERIFY(QDir().mkpath(path));
            else if (kind == u"fifo")
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        };
        make(rules, env().managedConfigURL);
        make(config, env().userConfigURL);
        // Taken after the files are made and before the load, so a difference can only come from
        // the store.
        const auto before = ConfigStoreTestSupport::captureTree(m_home->homeDir());

        // An ssh that notes each start before running the real one.
        SSHEnvironment counted = env();
        // The log and the wrapper lie outside the home folder; inside it they would count as
        // changes against the captured tree.
        const QString log = m_home->root() + u"/ssh-runs"_s;
        counted.sshPath = m_home->root() + u"/bin/counting-ssh"_s;
        // exec hands over the arguments and the exit status unchanged, so the store sees the real
        // ssh's answer.
        m_home->write(counted.sshPath,
                      "#!/bin/sh\necho run >> '" + log.toUtf8() + "'\nexec '" + env().sshPath.toUtf8() +
                          "' \"$@\"\n",
                      0755);
        ConfigStore store(counted);
        const ConfigSnapshot snapshot = store.load();
        QCOMPARE(ConfigStoreTestSupport::captureTree(m_home->homeDir()), before);
        QCOMPARE(snapshot.managed, (ManagedConfig{{}, true}));
        QCOMPARE(snapshot.userConfigText, std::nullopt);
        QVERIFY(snapshot.externalRules.isEmpty());

        const QString unreadable = u"Keyloft can't read \u201C%1\u201D %2, so it won't change it."_s;
        if (rules != u"none") {
            QCOMPARE(snapshot.managedState,
                     ManagedState::unreadable(unreadable.arg(env().managedConfigURL, reason)));
        } else {
            QCOMPARE(snapshot.managedState, ManagedState::absent());
        }
        if (config != u"none") {
            QCOMPARE(snapshot.includeState, IncludeState::of(IncludeState::Kind::unreadable));
            QCOMPARE(snapshot.userConfigError, unreadable.arg(env().userConfigURL, reason));
        } else {
            QCOMPARE(snapshot.userConfigError, std::nullopt);
        }
        if (config == u"fifo") {
            QCOMPARE(snapshot.configError,
                     u"ssh can't use \u201C%1\u201D: it isn't a regular file."_s.arg(env().userConfigURL));
            // The wrapper writes the log at each start, so a missing log proves that ssh was never
            // run.
            QVERIFY(!QFileInfo::exists(log));
        } else {
            QCOMPARE(snapshot.configError, std::nullopt);
            // ssh accepts these inputs, so configError stays empty even in the row where
            // userConfigError is set.
            QVERIFY(QFileInfo::exists(log));
        }
    }

    void contentHash() {
        m_home->write(m_home->sshPath(u"conf.d/extra"_s), "Host db\n  User one\n");
        m_home->write(env().userConfigURL, "Include conf.d/extra\n");
        ConfigStore store(env());
        const quint64 first = store.load().contentHash;
        QCOMPARE(store.load().contentHash, first);

        // The edit keeps the length, so a hash built on file sizes would miss it.
        m_home->write(m_home->sshPath(u"conf.d/extra"_s), "Host db\n  User onf\n");
        const quint64 edited = store.load().contentHash;
        QVERIFY(edited != first);

        m_home->write(env().managedConfigURL, "");
        const quint64 emptyRules = store.load().contentHash;
        // An empty rules file must differ from an absent one.
        QVERIFY(emptyRules != edited);

        QFile::remove(env().managedConfigURL);
        // Removing the file brings back the earlier value, so the hash depends on what is there
        // now, not on what was loaded before.
        QCOMPARE(store.load().contentHash, edited);

        // A rules file that isn't UTF-8 still counts: mending it is a change.
        m_home->write(env().managedConfigURL, "\xff");
        const quint64 broken = store.load().contentHash;
        QVERIFY(broken != edited && broken != emptyRules);
        // Neither 0xFF nor 0xFE can occur in UTF-8. A lossy decoding turns both into the same
        // replacement character, so only the raw bytes tell them apart.
        m_home->write(env().managedConfigURL, "\xfe");
        const quint64 mended = store.load().contentHash;
        QVERIFY(mended != broken);

        // The bytes as read count, not the text rendered back: a mixed line ending that renders
        // the same, and a config that isn't UTF-8, both change it.
        m_home->write(m_home->sshPath(u"conf.d/extra"_s), "Host db\r\n  User onf\n");
        const quint64 mixed = store.load().contentHash;
        m_home->write(m_home->sshPath(u"conf.d/extra"_s), "Host db\r\n  User onf\r\n");
        QVERIFY(store.load().contentHash != mixed);
        // This config no longer includes conf.d/extra, so the next two hashes differ by one byte
        // of the config alone.
        m_home->write(env().userConfigURL, "# \xe9\n");
        const quint64 latin1 = store.load().contentHash;
        m_home->write(env().userConfigURL, "# \xe8\n");
        QVERIFY(store.load().contentHash != latin1);
    }

    // As root everything is writable, so the checks run as "nobody" there.
    void canWrite() {
        const QString locked = m_home->root() + u"/locked"_s;
        // Both folders are made before the parent loses its write permission. Afterwards the
        // parent refuses new entries, while sub, with its own 0777, still takes them.
        QDir().mkpath(locked + u"/sub"_s);
        m_home->write(locked + u"/file"_s, "x", 0444);
        QFile::link(locked + u"/file"_s, m_home->sshPath(u"link"_s));
        ::chmod(QFile::encodeName(locked + u"/sub"_s).constData(), 0777);
        ::chmod(QFile::encodeName(locked).constData(), 0555);

        const SSHEnvironment environment = env();
        const auto checks = [&] {
            // Written inside the lambda so that the file belongs to the user who runs the checks;
            // one made by root with 0600 would be closed to "nobody".
            m_home->write(environment.sshDir + u"/mine"_s, "x", 0600);
            // A path that doesn't exist is judged by its nearest existing folder, so newfolder/new
            // is writable under the SSH folder but not under locked. The link is judged by its
            // target, which is read-only, although the folder that holds the link is writable.
            const QList<std::pair<QString, bool>> expected{
                {environment.sshDir + u"/mine"_s, true},
                {environment.sshDir + u"/new"_s, true},
                {environment.sshDir + u"/newfolder/new"_s, true},
                {locked + u"/file"_s, false},
                {environment.sshDir + u"/link"_s, false},
                {locked + u"/new"_s, false},
                {locked + u"/newfolder/new"_s, false},
                {locked + u"/sub/new"_s, true},
            };
            // Returns the position of the first wrong row counted from 1, since 0 means that all
            // agree: a failure on the link row gives 5.
            for (qsizetype i = 0; i < expected.size(); ++i) {
                if (ConfigStore::canWrite(expected[i].first) != expected[i].second)
                    return int(i + 1);
            }
            return 0;
        };
        // The result is kept rather than compared at once, because a failing QCOMPARE returns from
        // the test and would leave the folder locked, with entries that can't be deleted.
        const int failed = ::geteuid() == 0 ? ConfigStoreTestSupport::runAsNobody(*m_home, checks) : checks();
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        QCOMPARE(failed, 0);
    }

    // MARK: - Migration of the former version's files

    void legacyRulesFileMoves() {
        const Address web = address(u"web"_s, u"k_web"_s);
        // The mode 0640 makes the move visible: the file at the new path has to keep it.
        m_home->write(legacyPath(), encoded(ManagedConfig{{web}, false}), 0640);
        ConfigStore store(env());
        const ConfigSnapshot snapshot = store.load();
        QVERIFY(!QFileInfo::exists(legacyPath()));
        QCOMPARE(ConfigStoreTestSupport::fileMode(env().managedConfigURL), 0640u);
        QCOMPARE(snapshot.managedState, ManagedState::ok());
        QCOMPARE(snapshot.managed.addresses, QList<Address>{web});
    }

    void bothRulesFilesStay() {
        const Address web = address(u"web"_s, u"k_web"_s);
        const Address old = address(u"old"_s, u"k_old"_s);
        m_home->write(legacyPath(), encoded(ManagedConfig{{old}, false}));
        m_home->write(env().managedConfigURL, encoded(ManagedConfig{{web}, false}));
        ConfigStore store(env());
        const ConfigSnapshot snapshot = store.load();
        // With a file at both paths, the old one is neither moved over the new one nor merged into
        // it.
        QCOMPARE(TestHome::read(legacyPath()), encoded(ManagedConfig{{old}, false}));
        QCOMPARE(snapshot.managed.addresses, QList<Address>{web});
    }

    void legacyConfigLines_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("expected"); // empty: left as it was, no backup

        const QByteArray marker = ConfigStore::legacyMarker.toUtf8();
        const QByteArray ours = IncludeInstaller::marker().toUtf8();
        const QByteArray include = IncludeInstaller::includeLine(env()).toUtf8();
        QTest::newRow("marker and Include of the old file")
            << marker + "\nInclude ~/.ssh/portolan-managed.conf\n\nHost a\n  User b\n"
            << ours + '\n' + include + "\n\nHost a\n  User b\n";
        // The indentation, quotes and trailing comment go with the old line, but its CR LF ending
        // stays, and no marker is added where there was none.
        QTest::newRow("indented Include with a comment, absolute path, CR LF")
            << QByteArray("Host a\r\n  include   \"@LEGACY@\"  # old\r\n") << "Host a\r\n" + include + "\r\n";
        // Replacing the whole line would lose other.conf.
        QTest::newRow("Include with two arguments stays")
            << QByteArray("Include ~/.ssh/portolan-managed.conf other.conf\n") << QByteArray();
        QTest::newRow("marker with a different dash stays")
            << QByteArray("# Added by Portolan.app - keep this first. Delete this line to turn off "
                          "app-managed rules.\n")
            << QByteArray();
        QTest::newRow("not UTF-8: untouched")
            << marker + "\n# caf\xe9\nInclude ~/.ssh/portolan-managed.conf\n"
            << QByteArray();
    }
    void legacyConfigLines() {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, expected);
        // The absolute path lies in this row's own home, which init makes only after the data
        // function has run, so it is filled in here.
        config.replace("@LEGACY@", legacyPath().toUtf8());
        m_home->write(env().userConfigURL, config, 0644);
        ConfigStore store(env());
        const ConfigSnapshot snapshot = store.load();
        if (expected.isEmpty()) {
            QCOMPARE(TestHome::read(env().userConfigURL), config);
            QVERIFY(backups().isEmpty());
            return;
        }
        QCOMPARE(TestHome::read(env().userConfigURL), expected);
        QCOMPARE(ConfigStoreTestSupport::fileMode(env().userConfigURL), 0644u);
        QCOMPARE(backups().size(), 1);
        // The backup holds the bytes from before the rewrite.
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups().first()), config);
        // Skipped for the CR LF row, whose expected text starts with "Host a" and has no marker.
        if (expected.startsWith(IncludeInstaller::marker().toUtf8()))
            QCOMPARE(snapshot.includeState, IncludeState::of(IncludeState::Kind::installed));
        // Nothing more to do on the next run.
        store.load();
        QCOMPARE(backups().size(), 1);
    }

    // A config that can't be backed up is not rewritten either.
    void migrationWithoutBackupWritesNothing() {
        const QByteArray config =
            ConfigStore::legacyMarker.toUtf8() + "\nInclude ~/.ssh/portolan-managed.conf\n";
        m_home->write(env().userConfigURL, config);
        // A plain file here stops folders from being made below it, even for root, whom
        // permissions wouldn't stop.
        m_home->write(m_home->homeDir() + u"/.local/share"_s, "a file where a folder belongs");
        ConfigStore store(env());
        // The failed backup must not surface as an exception, which would fail the test.
        store.load();
        QCOMPARE(TestHome::read(env().userConfigURL), config);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; without it
// the Q_OBJECT members would have no definition.
QTEST_GUILESS_MAIN(TestConfigStore)
#include "TestConfigStore.moc"
