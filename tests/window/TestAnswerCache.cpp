#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "AnswerCache.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"

using namespace Qt::StringLiterals;

namespace {

// What a start shows of ssh's answers about one configuration.
struct Answers {
    quint64 contentHash = 0;
    std::optional<QString> configError;
    QList<ConfigHostUse> hosts;
    QHash<QUuid, Conflict> conflicts;

    bool operator==(const Answers &) const = default;
};

// A fresh store (so nothing is in memory), as the model uses one at start.
Answers analyse(const SSHEnvironment &env) {
    ConfigStore store(env);
    const ConfigSnapshot snapshot = store.load();
    return Answers{snapshot.contentHash, snapshot.configError,
                   store.resolveConfigHosts(snapshot.externalRules),
                   store.detectConflicts(snapshot.managed, snapshot.externalRules)};
}

// What stands at a path, not followed: its kind, owner and mode, a link's target, a regular
// file's bytes (never a FIFO's: opening one would wait for a writer).
QByteArray stateOf(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return "missing";
    QByteArray state = QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_uid);
    if (S_ISLNK(info.st_mode))
        state += " -> " + QFile::symLinkTarget(path).toUtf8();
    else if (S_ISREG(info.st_mode))
        state += ' ' + QCryptographicHash::hash(TestHome::read(path), QCryptographicHash::Sha256).toHex();
    return state;
}

// A user the tests can give files to, when they may.
constexpr uid_t nobody = 65534;

} // namespace

class TestAnswerCache : public QObject {
    Q_OBJECT

    std::unique_ptr<AppModelHarness> m_harness;
    QList<Address> m_addresses;

    AppModelHarness &h() { return *m_harness; }
    SSHEnvironment uncached() const {
        SSHEnvironment env = m_harness->env();
        env.cacheDir.clear();
        return env;
    }
    QString cacheFolder() const { return m_harness->env().cacheDir; }
    QString cacheFile() const { return cacheFolder() + u'/' + AnswerCache::fileName; }
    quint64 keyOf(const Answers &answers) const {
        return AnswerCache::keyFor(m_harness->env(), ConfigLoader::load(m_harness->env()),
                                   answers.contentHash)
            .value_or(0);
    }

    // A cache file of the right form for the configuration whose every answer names a key
    // ssh never gave: believed, it would show.
    QByteArray doctoredFile() {
        const Answers truth = analyse(h().env());
        const quint64 key = keyOf(truth);
        auto answers = AnswerCache::decode(TestHome::read(cacheFile()), key);
        if (!answers)
            return {};
        for (SSHAnswer &answer : *answers) {
            if (answer.resolution)
                answer.resolution->identityFiles = {h().home().sshPath(u"doctored"_s)};
        }
        return AnswerCache::encode(key, *answers);
    }

    // A config that includes the rules file, an included folder and a Host block of its own;
    // the addresses of the rules have keys that the user's blocks add to.
    void writeHome() {
        const QString key = h().home().sshPath(u"k_"_s);
        m_addresses = {testAddress(u"db.work"_s, key + u"db"_s), testAddress(u"*.lab"_s, key + u"lab"_s),
                       testAddress(u"plain.example"_s, key + u"plain"_s)};
        h().writeSSHFile(u"conf.d/work"_s, "Host *.work\n  IdentityFile ~/.ssh/k_work\n");
        h().writeSSHFile(u"config"_s, "Include conf.d/*\nHost *.lab bastion\n  IdentityFile ~/.ssh/k_user\n"
                                      "Host !skip *\n  IdentitiesOnly yes\n");
        h().writeRules(m_addresses, true);
    }

private Q_SLOTS:
    void init() {
        m_harness = std::make_unique<AppModelHarness>();
        QVERIFY(h().isValid());
        h().keepSSHAnswers();
        writeHome();
    }
    void cleanup() { m_harness.reset(); }

    // Each file ssh reads is part of the key: an edit of any of them asks ssh again, and the
    // answers are the ones ssh gives without a cache; an unchanged configuration asks nothing.
    void editsAskSSHAgain_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("appended");
        QTest::newRow("included file")
            << u"conf.d/work"_s << QByteArray("Host db.work\n  IdentityFile ~/.ssh/k_w2\n");
        QTest::newRow("~/.ssh/config")
            << u"config"_s << QByteArray("Host plain.example\n  IdentityFile ~/.ssh/k_p2\n");
        QTest::newRow("rules file") << QString() << QByteArray();
    }
    void editsAskSSHAgain() {
        QFETCH(QString, file);
        QFETCH(QByteArray, appended);

        const Answers cold = analyse(h().env());
        QVERIFY(h().sshRuns() > 0);
        QCOMPARE(cold, analyse(uncached()));
        QVERIFY(!cold.hosts.isEmpty());
        QVERIFY(!cold.conflicts.isEmpty());

        h().resetRuns();
        QCOMPARE(analyse(h().env()), cold);
        QCOMPARE(h().sshRuns(), 0);

        if (file.isEmpty()) {
            // The rules file: another address with a key, whose sample host the user's blocks add to.
            QList<Address> more = m_addresses;
            more.append(testAddress(u"api.work"_s, h().home().sshPath(u"k_api"_s)));
            const ConfigText rules = ConfigFile::readText(h().env().managedConfigURL);
            h().home().write(h().env().managedConfigURL,
                             ManagedFileCodec::encode(ManagedConfig{more, true}, h().env()).toUtf8());
            QVERIFY(rules.bytes != TestHome::read(h().env().managedConfigURL));
        } else {
            h().writeSSHFile(file, TestHome::read(h().home().sshPath(file)) + appended);
        }

        h().resetRuns();
        const Answers edited = analyse(h().env());
        QVERIFY(h().sshRuns() > 0);
        QVERIFY(edited.contentHash != cold.contentHash);
        QVERIFY(edited != cold);
        QCOMPARE(edited, analyse(uncached()));
    }

    // A cache file the application did not write for this configuration is never read as
    // answers: ssh is asked, and the file is replaced with the right answers.
    void unusableFilesAreReplaced_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fromGood"); // the good file's bytes, damaged as said below
        QTest::addColumn<int>("cut");       // bytes cut off the end
        QTest::addColumn<int>("flipAt");    // a byte changed there; -1: none

        QTest::newRow("empty") << QByteArray() << false << 0 << -1;
        QTest::newRow("other program's") << QByteArray("not ours at all\n").repeated(40) << false << 0 << -1;
        QTest::newRow("truncated") << QByteArray() << true << 20 << -1;
        QTest::newRow("damaged answer") << QByteArray() << true << 0 << 60;
        QTest::newRow("other version") << QByteArray() << true << 0 << 7;
        QTest::newRow("other configuration") << QByteArray() << true << 0 << 12;
    }
    void unusableFilesAreReplaced() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fromGood);
        QFETCH(int, cut);
        QFETCH(int, flipAt);

        const Answers truth = analyse(h().env());
        const QByteArray good = TestHome::read(cacheFile());
        QVERIFY(!good.isEmpty());
        const quint64 key = keyOf(truth);
        QVERIFY(AnswerCache::decode(good, key));

        if (fromGood) {
            bytes = good;
            bytes.chop(cut);
            if (flipAt >= 0)
                bytes[flipAt] = char(bytes[flipAt] ^ 0x5a);
        }
        h().home().write(cacheFile(), bytes);
        QVERIFY(!AnswerCache::decode(bytes, key));

        h().resetRuns();
        QCOMPARE(analyse(h().env()), truth);
        QVERIFY(h().sshRuns() > 0);
        QCOMPARE(AnswerCache::decode(TestHome::read(cacheFile()), key), AnswerCache::decode(good, key));
    }

    // A refused configuration is an answer too: kept with ssh's message, shown again unasked.
    void refusalsAreKept() {
        h().writeSSHFile(u"config"_s,
                         TestHome::read(h().env().userConfigURL) + "Host broken\n  Port notanumber\n");
        const Answers refused = analyse(h().env());
        QVERIFY(refused.configError);
        QVERIFY(refused.hosts.isEmpty());
        h().resetRuns();
        QCOMPARE(analyse(h().env()), refused);
        QCOMPARE(h().sshRuns(), 0);
    }

    // The application at start: a second start over unchanged files runs no ssh -G at all and
    // shows the same analyses.
    void warmStartRunsNoSSH() {
        QVERIFY(h().startAndWait());
        QVERIFY(h().sshRuns() > 0);
        const auto hosts = h().model().configHosts();
        const auto conflicts = h().model().conflicts();
        QVERIFY(!hosts.isEmpty());
        QVERIFY(!conflicts.isEmpty());

        h().rebuildModel();
        h().resetRuns();
        QVERIFY(h().startAndWait());
        QCOMPARE(h().sshRuns(), 0);
        QCOMPARE(h().model().configHosts(), hosts);
        QCOMPARE(h().model().conflicts(), conflicts);
        QVERIFY(!h().model().configError());

        // An edit while running: the reload asks ssh about the new files only.
        h().writeSSHFile(u"conf.d/work"_s, "Host *.work\n  IdentityFile ~/.ssh/k_other\n");
        h().resetRuns();
        h().model().scheduleRefresh(true);
        QTRY_VERIFY_WITH_TIMEOUT(h().sshRuns() > 0, 60000);
        QVERIFY(h().waitUntilIdle());
        QVERIFY(h().model().configHosts() != hosts);
    }

    // Nothing but the user's own regular file in the user's own private folder is read or
    // written: a link (to a doctored cache file or to a private key), a linked folder, a FIFO,
    // another user's file or folder, or a folder others can write leaves the cache unused. The
    // start finishes with ssh's own answers, and what was planted is as it was.
    void plantedCacheIsNotUsed_data() {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("needsRoot"); // giving a file away takes root
        QTest::newRow("link to a doctored cache file") << u"link"_s << false;
        QTest::newRow("link to a private key") << u"key link"_s << false;
        QTest::newRow("folder a link to one holding a doctored file") << u"folder link"_s << false;
        QTest::newRow("FIFO") << u"fifo"_s << false;
        QTest::newRow("doctored file of another user") << u"other owner"_s << true;
        QTest::newRow("folder of another user") << u"other folder"_s << true;
        QTest::newRow("doctored file in a folder anyone can write") << u"open folder"_s << false;
        QTest::newRow("doctored file anyone can write") << u"open file"_s << false;
    }
    void plantedCacheIsNotUsed() {
        QFETCH(QString, plant);
        QFETCH(bool, needsRoot);
        if (needsRoot && ::geteuid() != 0)
            QSKIP("Giving a file to another user takes root.");

        const QByteArray doctored = doctoredFile();
        QVERIFY(!doctored.isEmpty());
        QVERIFY(QFile::remove(cacheFile()));
        const QString elsewhere = h().home().homeDir() + u"/elsewhere"_s;
        QVERIFY(QDir().mkpath(elsewhere));
        const QString target = elsewhere + u'/' + AnswerCache::fileName;
        h().home().write(target, doctored);
        const QByteArray file = QFile::encodeName(cacheFile());
        const QByteArray folder = QFile::encodeName(cacheFolder());

        if (plant == u"link") {
            QVERIFY(QFile::link(target, cacheFile()));
        } else if (plant == u"key link") {
            const QString key = h().makeKey(u"id_a"_s);
            QVERIFY(QFile::link(key, cacheFile()));
        } else if (plant == u"folder link") {
            QVERIFY(QDir(cacheFolder()).removeRecursively());
            QVERIFY(QFile::link(elsewhere, cacheFolder()));
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        } else if (plant == u"fifo") {
            QVERIFY(::mkfifo(file.constData(), 0600) == 0);
        } else if (plant == u"other owner") {
            h().home().write(cacheFile(), doctored);
            QVERIFY(::chown(file.constData(), nobody, nobody) == 0);
        } else if (plant == u"other folder") {
            h().home().write(cacheFile(), doctored);
            QVERIFY(::chown(folder.constData(), nobody, nobody) == 0);
        } else if (plant == u"open folder") {
            h().home().write(cacheFile(), doctored);
            QVERIFY(::chmod(folder.constData(), 0777) == 0);
        } else if (plant == u"open file") {
            h().home().write(cacheFile(), doctored, 0666);
            QVERIFY(::chmod(file.constData(), 0666) == 0);
        }
        const QStringList watched = {cacheFolder(), cacheFile(), target, h().home().sshPath(u"id_a"_s)};
        QList<QByteArray> before;
        for (const QString &path : watched)
            before.append(stateOf(path));

        for (int start = 0; start < 2; ++start) {
            h().resetRuns();
            const Answers seen = analyse(h().env());
            QVERIFY(h().sshRuns() > 0);
            QCOMPARE(seen, analyse(uncached()));
            for (const ConfigHostUse &use : seen.hosts)
                QVERIFY(!use.identityFiles.contains(h().home().sshPath(u"doctored"_s)));
        }
        for (qsizetype index = 0; index < watched.size(); ++index)
            QCOMPARE(stateOf(watched[index]), before[index]);
    }

    // The folder is made for the user alone, the file readable by the user alone; a folder
    // of the user's that others may read (an earlier version's) is narrowed and kept using.
    void cacheIsPrivate() {
        analyse(h().env());
        struct stat info {};
        QVERIFY(::lstat(QFile::encodeName(cacheFolder()).constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QVERIFY(::lstat(QFile::encodeName(cacheFile()).constData(), &info) == 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        QVERIFY(::chmod(QFile::encodeName(cacheFolder()).constData(), 0755) == 0);
        h().resetRuns();
        analyse(h().env());
        QCOMPARE(h().sshRuns(), 0);
        QVERIFY(::stat(QFile::encodeName(cacheFolder()).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }

    // A configuration whose answers can change while no file does (a command's result, DNS,
    // the local host name) is asked live at every start; one that can't is answered from the
    // cache. Either way the answers are ssh's own.
    void changingAnswersAreAskedLive_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("appended");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Match exec") << u"config"_s
                                    << QByteArray("Match host db.work exec true\n  IdentityFile ~/.ssh/k_x\n")
                                    << false;
        QTest::newRow("Match exec in an included file")
            << u"conf.d/work"_s << QByteArray("Match exec \"test -e /nonexistent\"\n  User someone\n")
            << false;
        QTest::newRow("negated, upper-case EXEC")
            << u"config"_s << QByteArray("Match host x !EXEC false\n  User someone\n") << false;
        QTest::newRow("exec joined by =")
            << u"config"_s << QByteArray("Match exec=true\n  User someone\n") << false;
        QTest::newRow("CanonicalizeHostname yes")
            << u"conf.d/work"_s << QByteArray("CanonicalizeHostname yes\n") << false;
        QTest::newRow("CanonicalizeHostname always")
            << u"config"_s << QByteArray("Host db.work\n  CanonicalizeHostname Always\n") << false;
        QTest::newRow("User of the local host name")
            << u"config"_s << QByteArray("Host *.lab\n  User u-%l\n") << false;
        QTest::newRow("CanonicalizeHostname no")
            << u"config"_s << QByteArray("CanonicalizeHostname no\n") << true;
        QTest::newRow("a literal %l") << u"config"_s << QByteArray("Host *.lab\n  User u-%%l\n") << true;
        QTest::newRow("Match without a command")
            << u"config"_s << QByteArray("Match host db.work user root\n  User someone\n") << true;
    }
    void changingAnswersAreAskedLive() {
        QFETCH(QString, file);
        QFETCH(QByteArray, appended);
        QFETCH(bool, kept);

        const QString path = h().home().sshPath(file);
        h().writeSSHFile(file, appended + TestHome::read(path));
        analyse(h().env());
        h().resetRuns();
        const Answers second = analyse(h().env());
        QCOMPARE(h().sshRuns() == 0, kept);
        QCOMPARE(second, analyse(uncached()));
    }

    // A Match exec on a flag file: each start and each Sync shows what ssh says now, with the
    // flag set and cleared between them.
    void matchExecFollowsItsCommand() {
        const QString flag = h().home().homeDir() + u"/vpn-up"_s;
        // After the rules' Include, which must stay first.
        h().writeSSHFile(u"config"_s, TestHome::read(h().env().userConfigURL) +
                                          "Match host build.lan exec \"test -e " + flag.toUtf8() +
                                          "\"\n  IdentityFile ~/.ssh/id_b\nHost build.lan\n"
                                          "  IdentityFile ~/.ssh/id_a\n");
        const auto shown = [this] {
            return Answers{0, h().model().configError(), h().model().configHosts(), h().model().conflicts()};
        };
        const auto live = [this] {
            Answers answers = analyse(uncached());
            answers.contentHash = 0;
            return answers;
        };

        QVERIFY(h().startAndWait());
        const Answers down = live();
        QCOMPARE(shown(), down);

        h().home().write(flag, "up\n");
        h().rebuildModel();
        h().resetRuns();
        QVERIFY(h().startAndWait());
        QVERIFY(h().sshRuns() > 0);
        const Answers up = live();
        QVERIFY(up != down);
        QCOMPARE(shown(), up);

        QVERIFY(QFile::remove(flag));
        h().model().scheduleRefresh(true);
        QVERIFY(h().waitUntilIdle());
        QCOMPARE(shown(), down);
    }

    // Sync asks ssh again even over unchanged files and kept answers, and keeps what it says:
    // a kept answer that is no longer ssh's (here a doctored one) is replaced.
    void syncAsksSSHAgain() {
        const QByteArray doctored = doctoredFile();
        QVERIFY(!doctored.isEmpty());
        const QByteArray good = TestHome::read(cacheFile());
        h().home().write(cacheFile(), doctored);

        QVERIFY(h().startAndWait());
        const QList<ConfigHostUse> truth = analyse(uncached()).hosts;
        QVERIFY(h().model().configHosts() != truth);

        h().resetRuns();
        h().model().scheduleRefresh(true);
        QVERIFY(h().waitUntilIdle());
        QVERIFY(h().sshRuns() > 0);
        QCOMPARE(h().model().configHosts(), truth);
        const quint64 key = keyOf(analyse(uncached()));
        QCOMPARE(AnswerCache::decode(TestHome::read(cacheFile()), key), AnswerCache::decode(good, key));
    }
};

QTEST_MAIN(TestAnswerCache)
#include "TestAnswerCache.moc"
