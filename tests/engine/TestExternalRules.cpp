/*
 * Checks how ssh config text on disk turns into a list of ExternalRule values: which blocks give a
 * rule, which hosts it applies to, and why it may not be imported. Each test writes a config into
 * a fresh TestHome, loads it through rulesFor() and compares the result. The tests with included
 * files write those first and then check fields such as fileURL and the reason. Where ssh's own
 * answer matters, ssh -G is run on the same home and its output decides what applies() must
 * return.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>

#include "ConfigStoreTestSupport.h"
#include "ExternalRules.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

class TestExternalRules : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    // Replaces the config of the current home and loads it from disk in the same call, so a file
    // that the config includes has to be written before this is called.
    QList<ExternalRule> rulesFor(const QByteArray &config) {
        m_home->write(m_home->sshPath(u"config"_s), config);
        return ExternalRules::make(ConfigLoader::load(m_home->environment()), m_home->environment());
    }
    QString configPath() const { return m_home->sshPath(u"config"_s); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Assigning a new home
    // destroys the previous one, so no file carries over.
    void init() { m_home = std::make_unique<TestHome>(); }

    void globalOptions() {
        // NONE in capitals counts as no key too, and a global section without a key gives no rule
        // at all, even though it sets User.
        QVERIFY(rulesFor("User bob\nIdentityFile NONE\n").isEmpty());
        // The options above the first Host line form one rule and the Host a block another,
        // although that block is empty.
        const auto rules = rulesFor("User bob\n# a comment\nIdentityFile ~/.ssh/work\nHost a\n");
        QCOMPARE(rules.size(), 2);
        const ExternalRule &global = rules.first();
        QVERIFY(global.kind.isGlobal());
        QCOMPARE(global.lineNumber, 3);
        QCOMPARE(global.id(), configPath() + u":3"_s);
        QCOMPARE(global.title(), u"All hosts (global options)"_s);
        QCOMPARE(global.identityFiles, QStringList{m_home->sshPath(u"work"_s)});
        QCOMPARE(global.notImportableReason, std::optional(u"Global options can't be imported."_s));
        // A global rule applies to any host while its pattern list is empty, so an empty list must
        // not be taken to mean that nothing matches.
        QVERIFY(global.applies(u"anything"_s));
        QVERIFY(global.positivePatterns().isEmpty());
    }

    // An empty reason stands for an importable rule. Each config holds one block, because the test
    // expects exactly one rule.
    void importability_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("reason");
        QTest::newRow("importable") << QByteArray("Host db web\n  IdentityFile ~/.ssh/k\n") << QString();
        QTest::newRow("IdentitiesOnly is no second key")
            << QByteArray("Host a\n  IdentityFile k\n  IdentitiesOnly yes\n") << QString();
        // A Host block without a key still gives a rule, with a reason, unlike a global section
        // without one.
        QTest::newRow("none is no key")
            << QByteArray("Host a\n  IdentityFile none\n") << u"It doesn't set a key."_s;
        // A@B and !web-old would each prevent the import. The expected text fixes which reason is
        // reported when both are present.
        QTest::newRow("exclusions before bad patterns")
            << QByteArray("Host web A@B !web-old\n  IdentityFile k\n") << u"It has exclusions (!pattern)."_s;
        QTest::newRow("unrepresentable pattern")
            << QByteArray("Host a[1]\n  IdentityFile k\n") << u"It uses a pattern the app can't represent."_s;
        QTest::newRow("two keys") << QByteArray("Host a\n  IdentityFile k1\n  IdentityFile k2\n")
                                  << u"It sets more than one key."_s;
        QTest::newRow("match") << QByteArray("Match host x\n  IdentityFile k\n")
                               << u"Match blocks can't be imported."_s;
    }
    void importability() {
        QFETCH(QByteArray, config);
        QFETCH(QString, reason);
        const auto rules = rulesFor(config);
        QCOMPARE(rules.size(), 1);
        // value_or() turns a missing reason into the empty string that the rows use for
        // importable.
        QCOMPARE(rules.first().notImportableReason.value_or(QString()), reason);
        QCOMPARE(rules.first().isImportable(), reason.isEmpty());
    }

    void hostRule() {
        const auto rules =
            rulesFor("# top\nHost web !web-old\n  HostName first\n  HostName second\n  Port\n"
                     "  Port 22\n  IdentityFile NONE\n  identitiesonly yes\n  IdentityFile keys/k\n");
        QCOMPARE(rules.size(), 1);
        const ExternalRule &rule = rules.first();
        QCOMPARE(rule.lineNumber, 2);
        QCOMPARE(rule.title(), u"web !web-old"_s);
        QCOMPARE(rule.positivePatterns(), QStringList{u"web"_s});
        // Host names match without regard to case.
        QVERIFY(rule.applies(u"WEB"_s));
        QVERIFY(!rule.applies(u"web-old"_s));
        // The first value wins, as in ssh: the second HostName is ignored.
        QCOMPARE(rule.hostName, std::optional(u"first"_s));
        // The Port line without a value comes first and leaves the port unset; the Port 22 after
        // it doesn't fill it in.
        QCOMPARE(rule.port, std::nullopt);
        QCOMPARE(rule.identityFiles, QStringList{m_home->sshPath(u"keys/k"_s)});
        // These numbers count from 0 while lineNumber counts from 1: IdentityFile NONE is the
        // seventh line of the text and has index 6. The lines keep their indentation and spelling,
        // and the NONE line is listed though it names no key.
        QCOMPARE(rule.removableLines, (QList<ExternalRule::Line>{{6, u"  IdentityFile NONE"_s},
                                                                 {7, u"  identitiesonly yes"_s},
                                                                 {8, u"  IdentityFile keys/k"_s}}));
    }

    // Host * would match x in ssh, yet a Match rule reports that it doesn't apply. Its key is
    // still read and its title is the header line as written.
    void matchNeverApplies() {
        const auto rules = rulesFor("Match host *\n  IdentityFile ~/.ssh/m\n");
        QCOMPARE(rules.first().title(), u"Match host *"_s);
        QVERIFY(!rules.first().applies(u"x"_s));
        QCOMPARE(rules.first().identityFiles, QStringList{m_home->sshPath(u"m"_s)});
    }

    void unwritableIncludedFile() {
        if (geteuid() == 0)
            QSKIP("root may write any file, so nothing here is unwritable");
        const QString included = m_home->sshPath(u"conf.d/ro.conf"_s);
        m_home->write(included, "Host ro\n  IdentityFile ~/.ssh/k\n", 0444);
        // The config holds nothing but the Include line, so the single rule comes from the
        // included file and carries that file's path.
        const auto rules = rulesFor("Include conf.d/*.conf\n");
        QCOMPARE(rules.size(), 1);
        QCOMPARE(rules.first().fileURL, included);
        QCOMPARE(rules.first().notImportableReason, std::optional(u"The file isn't writable."_s));
    }

    // ssh reads a file included from a Host block only for hosts that block matches, so a rule
    // there applies, and may be imported, only as ssh -G shows.
    void includedUnderBlock_data() {
        // The text in outer goes right before the Include line, so an empty one leaves the Include
        // at the top level.
        QTest::addColumn<QByteArray>("outer");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("importable");
        QTest::newRow("non-matching Host hides it") << "Host web\n"_ba << u"build"_s << false;
        // Here the rule does apply to build, and it still can't be imported: sitting under another
        // block is enough.
        QTest::newRow("matching Host lets it apply") << "Host web build\n"_ba << u"build"_s << false;
        QTest::newRow("excluded by the outer block") << "Host * !build\n"_ba << u"build"_s << false;
        QTest::newRow("global include is the user's own") << ""_ba << u"build"_s << true;
        QTest::newRow("inner block doesn't match") << "Host *\n"_ba << u"other"_s << false;
    }
    void includedUnderBlock() {
        QFETCH(QByteArray, outer);
        QFETCH(QString, host);
        QFETCH(bool, importable);
        m_home->write(m_home->sshPath(u"extra.conf"_s), "Host build\n  IdentityFile ~/.ssh/buildkey\n");
        const auto rules = rulesFor(outer + "Include extra.conf\n");
        // The outer block can add a rule of its own, so the included one is found by its patterns
        // and not by its position.
        const auto rule = std::find_if(rules.begin(), rules.end(), [](const ExternalRule &r) {
            return r.kind.patterns() == QStringList{u"build"_s};
        });
        QVERIFY(rule != rules.end());
        const QString keyLine = u"identityfile ~/.ssh/buildkey"_s; // ssh -G prints it as written
        const bool sshUsesIt = ConfigStoreTestSupport::sshG(m_home->environment(), host).contains(keyLine);
        // The expected value comes from ssh itself, so the rows don't state whether the rule
        // applies.
        QCOMPARE(rule->applies(host), sshUsesIt);
        QCOMPARE(rule->notImportableReason.value_or(QString()),
                 importable ? QString() : u"It sits in a file included from another block."_s);
    }

    // Match all covers each host and the inner block names build, but a rule below a Match still
    // reports that it doesn't apply.
    void includedUnderMatchNeverApplies() {
        m_home->write(m_home->sshPath(u"extra.conf"_s), "Host build\n  IdentityFile ~/.ssh/buildkey\n");
        const auto rules = rulesFor("Match all\n  Include extra.conf\n");
        QCOMPARE(rules.last().kind.patterns(), QStringList{u"build"_s});
        QVERIFY(!rules.last().applies(u"build"_s));
        QCOMPARE(rules.last().notImportableReason,
                 std::optional(u"It sits in a file included from another block."_s));
    }

    // The top of an included file takes the kind of the block holding the Include line; it is
    // a rule of its own only when it names a key, and no two rules share an id.
    void includedFileHead_data() {
        // head is the whole text of the included file, and extraTitles lists the titles of the
        // rules expected from it, in order.
        QTest::addColumn<QByteArray>("outer");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QStringList>("extraTitles");
        const QByteArray block = "Host deploy.example staging.example\n  IdentityFile ~/.ssh/deploy\n";
        const QStringList one{u"deploy.example staging.example"_s};
        QTest::newRow("under Host *") << "Host *\n  ServerAliveInterval 30\n"_ba << block << one;
        QTest::newRow("under Match") << "Match host x\n"_ba << block << one;
        QTest::newRow("head without a key") << "Host *\n"_ba
                                            << "User deploy\n"_ba + block << one;
        // The key above the first Host line gets a rule titled *, after the outer block, and it
        // comes before the deploy rule.
        QTest::newRow("head naming a key")
            << "Host *\n"_ba
            << "IdentityFile ~/.ssh/head\n"_ba + block << QStringList{u"*"_s, one.first()};
        // The test appends a second Include of the same file, this time under Host *, yet the
        // block must show up once.
        QTest::newRow("included twice") << "Include conf.d/*.conf\nHost *\n"_ba << block << one;
    }
    void includedFileHead() {
        QFETCH(QByteArray, outer);
        QFETCH(QByteArray, head);
        QFETCH(QStringList, extraTitles);
        const QString extra = m_home->sshPath(u"conf.d/extra.conf"_s);
        m_home->write(extra, head);
        const auto rules = rulesFor(outer + "Include conf.d/*.conf\n");

        // The set drops duplicates, so equal sizes mean that no id occurs twice.
        QSet<QString> ids;
        for (const ExternalRule &rule : rules)
            ids.insert(rule.id());
        QCOMPARE(ids.size(), rules.size());
        QStringList titles;
        for (const ExternalRule &rule : rules) {
            if (rule.fileURL == extra)
                titles << rule.title();
        }
        QCOMPARE(titles, extraTitles);

        const auto deploy = std::find_if(rules.begin(), rules.end(), [](const ExternalRule &r) {
            return r.kind.patterns().contains(u"deploy.example"_s);
        });
        QVERIFY(deploy != rules.end());
        QCOMPARE(deploy->identityFiles, QStringList{m_home->sshPath(u"deploy"_s)});
        // The expected line is one more than the line breaks before the block: 1 when the block
        // opens the file, 2 when a User or IdentityFile line precedes it.
        QCOMPARE(deploy->lineNumber, int(head.left(head.indexOf("Host deploy")).count('\n')) + 1);
        // ssh -G is the judge of where the block takes effect.
        const QStringList resolved = ConfigStoreTestSupport::sshG(m_home->environment(), u"deploy.example"_s);
        QCOMPARE(deploy->applies(u"deploy.example"_s), resolved.contains(u"identityfile ~/.ssh/deploy"_s));
        // The comparison above would also hold if both sides were false. Outside the Match row the
        // block must really apply.
        if (!outer.startsWith("Match"))
            QVERIFY(deploy->applies(u"deploy.example"_s));
    }

    // Two blocks with the same content differ by line, 1 and 3, and so do their ids. Loading the
    // same text again gives equal rules.
    void idsAreStablePerLine() {
        const auto rules = rulesFor("Host a\n  IdentityFile k\nHost b\n  IdentityFile k\n");
        QCOMPARE(rules.size(), 2);
        QVERIFY(rules[0].id() != rules[1].id());
        QCOMPARE(rulesFor("Host a\n  IdentityFile k\nHost b\n  IdentityFile k\n"), rules);
    }
};

QTEST_GUILESS_MAIN(TestExternalRules)
#include "TestExternalRules.moc"
