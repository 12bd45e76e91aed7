#include <cerrno>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSet>
#include <QTest>

#include "ConfigAnalysis.h"
#include "ConfigStoreTestSupport.h"
#include "IncludeInstaller.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

class TestConfigAnalysis : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    SSHEnvironment env() const { return m_home->environment(); }
    QString key(const QString &name) const { return m_home->sshPath(name); }
    Address address(const QString &pattern, const std::optional<QString> &keyName) const {
        return Address(QUuid::createUuid(), *HostPattern::create(pattern),
                       keyName ? std::optional(key(*keyName)) : std::nullopt);
    }
    // Writes the rules file and a user config that includes it first, then `userLines`.
    QList<ExternalRule> setUp(const ManagedConfig &managed, const QByteArray &userLines) {
        m_home->write(env().managedConfigURL, ManagedFileCodec::encode(managed, env()).toUtf8());
        const QString top = IncludeInstaller::installing(std::nullopt, env());
        m_home->write(env().userConfigURL, top.toUtf8() + '\n' + userLines);
        return ExternalRules::make(ConfigLoader::load(env()), env());
    }
    // An ssh that counts its runs and then does the real thing.
    Resolver countingResolver(const QString &log) const {
        const QString script = m_home->root() + u"/bin/counting-ssh"_s;
        m_home->write(script,
                      "#!/bin/sh\necho run >> '" + log.toUtf8() + "'\nexec '" + env().sshPath.toUtf8() +
                          "' \"$@\"\n",
                      0755);
        SSHEnvironment counted = env();
        counted.sshPath = script;
        return Resolver(counted);
    }
    static int lines(const QString &path) { return int(TestHome::read(path).count('\n')); }

private Q_SLOTS:
    void init() { m_home = std::make_unique<TestHome>(); }

    // The rules file's key first, then the user's keys in ssh's order, each from a rule that
    // applies to the host; a rule whose exclusion matches is never a source.
    void conflictsNameTheUsersRules() {
        const Address web = address(u"web.example.com"_s, u"k_web"_s);
        const Address db = address(u"db.example.com"_s, u"k_db"_s);
        const Address keyless = address(u"free.example.com"_s, std::nullopt);
        const auto rules = setUp(ManagedConfig{{web, db, keyless}, false},
                                 "Host *.example.com !db.example.com\n  IdentityFile ~/.ssh/k_user\n"
                                 "Host *\n  IdentityFile %d/.ssh/k_all\n");
        QCOMPARE(rules.size(), 2);
        const auto conflicts =
            ConfigAnalysis::detectConflicts(Resolver(env()), ManagedConfig{{web, db, keyless}, false}, rules);
        QCOMPARE(conflicts.size(), 2);
        QCOMPARE(conflicts.value(web.id), (Conflict{{key(u"k_user"_s), key(u"k_all"_s)},
                                                    {rules[0].id(), rules[1].id()},
                                                    u"web.example.com"_s}));
        QCOMPARE(conflicts.value(db.id), (Conflict{{key(u"k_all"_s)}, {rules[1].id()}, u"db.example.com"_s}));
    }

    void noConflictWithoutFurtherKeys() {
        const Address lan = address(u"*.lan"_s, u"k_lan"_s);
        const Address db1 = address(u"db1.lan"_s, u"k_db"_s);
        const Address dbs = address(u"db*.lan"_s, u"k_dbs"_s);
        // x.lan is lan's own sample host; dbx.lan (db*.lan's) is won by db*.lan itself, and
        // "Match all" adds a key no rule of the user's names as a Host block.
        const auto rules =
            setUp(ManagedConfig{{lan, db1, dbs}, false},
                  "Host db1.lan\n  IdentityFile ~/.ssh/k_db\nMatch host dbx.lan\n  IdentityFile ~/.ssh/m\n");
        const auto conflicts =
            ConfigAnalysis::detectConflicts(Resolver(env()), ManagedConfig{{lan, db1, dbs}, false}, rules);
        QVERIFY(!conflicts.contains(lan.id));
        QVERIFY(!conflicts.contains(db1.id)); // the user's line names the address's own key
        QCOMPARE(conflicts.value(dbs.id), (Conflict{{key(u"m"_s)}, {}, u"dbx.lan"_s}));
    }

    void capturedWildcardIsNotResolved() {
        const Address wide = address(u"db*"_s, u"k1"_s);
        const Address exact = address(u"dbx"_s, u"k2"_s);
        const auto rules =
            setUp(ManagedConfig{{wide, exact}, false}, "Host *\n  IdentityFile ~/.ssh/extra\n");
        const QString log = m_home->root() + u"/runs"_s;
        const auto conflicts = ConfigAnalysis::detectConflicts(countingResolver(log),
                                                               ManagedConfig{{wide, exact}, false}, rules);
        QCOMPARE(conflicts.keys(), QList<QUuid>{exact.id});
        QCOMPARE(lines(log), 1);
        QVERIFY(ConfigAnalysis::detectConflicts(countingResolver(log),
                                                ManagedConfig{{address(u"a"_s, {})}, false}, rules)
                    .isEmpty());
        QCOMPARE(lines(log), 1);
    }

    void hostUses() {
        const auto rules =
            setUp(ManagedConfig{}, "Host a !b c\n  IdentityFile ~/.ssh/k_ac\nHost plain\n  User u\n"
                                   "Host *.Corp\n  User u\nHost *.corp\n  IdentityFile ~/.ssh/k_corp\n");
        const QString log = m_home->root() + u"/runs"_s;
        const auto uses = ConfigAnalysis::resolveConfigHosts(countingResolver(log), rules);
        QCOMPARE(lines(log), 5); // a, c, plain, *.Corp, *.corp: nine runs would be 4 + 4 + 1
        QStringList ids;
        for (const ConfigHostUse &use : uses)
            ids << use.id();
        // plain falls back to ssh's default keys and yields no use.
        QCOMPARE(ids, (QStringList{rules[0].id() + u"|a"_s, rules[0].id() + u"|c"_s,
                                   rules[2].id() + u"|*.corp"_s, rules[3].id() + u"|*.corp"_s}));
        QCOMPARE(uses[0].identityFiles, QStringList{key(u"k_ac"_s)});
        QVERIFY(uses[0].setsKeyItself);
        QVERIFY(!uses[0].isImportable); // it has an exclusion
        QCOMPARE(uses[2].identityFiles, QStringList{key(u"k_corp"_s)});
        QVERIFY(!uses[2].setsKeyItself);
        QCOMPARE(uses[2].lineNumber, rules[2].lineNumber);
    }

    // Results keep work-item order whatever order the runs end in, and a failed run drops
    // only its own item. The nine runs go as batches of 4, 4 and 1: a batch starts only when
    // every run of the one before it has ended.
    void batchesKeepOrder() {
        QByteArray config;
        for (int i = 0; i < 9; ++i)
            config +=
                "Host h" + QByteArray::number(i) + "\n  IdentityFile ~/.ssh/k" + QByteArray::number(i) + "\n";
        const auto rules = setUp(ManagedConfig{}, config);
        const QString script = m_home->root() + u"/bin/slow-ssh"_s;
        const QByteArray log = m_home->root().toUtf8() + "/runs";
        // h0 answers last, h4 fails.
        m_home->write(script,
                      "#!/bin/sh\nfor a; do host=$a; done\necho \"start $host\" >> '" + log +
                          "'\n"
                          "[ \"$host\" = h0 ] && sleep 0.5\n"
                          "if [ \"$host\" = h4 ]; then status=255; else '" +
                          env().sshPath.toUtf8() +
                          "' \"$@\"; status=$?; fi\n"
                          "echo \"end $host\" >> '" +
                          log + "'\nexit $status\n",
                      0755);
        SSHEnvironment slow = env();
        slow.sshPath = script;
        const auto uses = ConfigAnalysis::resolveConfigHosts(Resolver(slow), rules);
        QStringList patterns;
        for (const ConfigHostUse &use : uses)
            patterns << use.pattern;
        QCOMPARE(patterns,
                 (QStringList{u"h0"_s, u"h1"_s, u"h2"_s, u"h3"_s, u"h5"_s, u"h6"_s, u"h7"_s, u"h8"_s}));

        QSet<int> ended;
        int started = 0;
        for (const QString &line : QString::fromUtf8(TestHome::read(QString::fromUtf8(log))).split(u'\n')) {
            if (line.isEmpty())
                continue;
            const int item = line.section(u" h"_s, 1).toInt();
            if (line.startsWith(u"end "_s)) {
                ended.insert(item);
                continue;
            }
            ++started;
            for (int earlier = 0; earlier < item / ConfigAnalysis::batchSize * ConfigAnalysis::batchSize;
                 ++earlier)
                QVERIFY2(ended.contains(earlier),
                         qPrintable(u"h%1 started before h%2 ended"_s.arg(item).arg(earlier)));
        }
        QCOMPARE(started, 9);
        QCOMPARE(ended.size(), 9);
    }

    // Out of threads and processes (the user's process limit reached), the analyses still
    // return, with nothing found. Root ignores the limit, so there the check runs as "nobody".
    void noThreadsLeftYieldsNothing() {
        const Address a = address(u"a"_s, u"k"_s);
        const auto rules = setUp(ManagedConfig{{a}, false}, "Host h1 h2\n  IdentityFile ~/.ssh/x\n");
        const Resolver resolver(env());
        const auto job = [&] {
            const struct rlimit none { 0, 0 };
            if (::setrlimit(RLIMIT_NPROC, &none) != 0)
                return 3;
            try {
                const bool empty =
                    ConfigAnalysis::detectConflicts(resolver, ManagedConfig{{a}, false}, rules).isEmpty() &&
                    ConfigAnalysis::resolveConfigHosts(resolver, rules).isEmpty();
                return empty ? 0 : 1;
            } catch (...) {
                return 2;
            }
        };
        int status = -1;
        if (::geteuid() == 0) {
            status = ConfigStoreTestSupport::runAsNobody(*m_home, job);
        } else if (const pid_t child = ::fork(); child == 0) {
            ::_exit(job());
        } else if (child > 0) {
            int raw = 0;
            while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        QCOMPARE(status, 0);
    }

    void rejectedConfigurationYieldsNothing() {
        const Address a = address(u"a"_s, u"k"_s);
        const auto rules =
            setUp(ManagedConfig{{a}, false}, "Host *\n  IdentityFile ~/.ssh/x\nBogusOption yes\n");
        QVERIFY(ConfigAnalysis::detectConflicts(Resolver(env()), ManagedConfig{{a}, false}, rules).isEmpty());
        QVERIFY(ConfigAnalysis::resolveConfigHosts(Resolver(env()), rules).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConfigAnalysis)
#include "TestConfigAnalysis.moc"
