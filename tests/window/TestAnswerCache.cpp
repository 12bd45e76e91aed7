#include <QTest>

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
    QString cacheFile() const { return m_harness->env().cacheDir + u'/' + AnswerCache::fileName; }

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
        const quint64 key = AnswerCache::keyFor(h().env(), truth.contentHash);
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
};

QTEST_MAIN(TestAnswerCache)
#include "TestAnswerCache.moc"
