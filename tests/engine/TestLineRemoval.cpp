/*
 * Tests how the lines naming one SSH key are found in ssh config files and then taken out. The
 * planning tests write config text into a temporary home, ask LineRemoval::plan for the edits and
 * compare zero-based line indices and texts. The apply tests pass a plan to ConfigStore::apply and
 * check the files left on disk, the backups, and ssh's own view of the hosts, or the error thrown.
 * The tests share m_home, which init() replaces before each one, so no config text carries over
 * from one test to the next.
 */
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "IncludeInstaller.h"
#include "LineRemoval.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

using Lines = QList<ExternalRule::Line>;

class TestLineRemoval : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // The three helpers read through m_home, so they are valid only once init() has run.
    SSHEnvironment env() const { return m_home->environment(); }
    QString old() const { return m_home->sshPath(u"old"_s); }
    QString config() const { return env().userConfigURL; }

    // Writes the user config first because the plan is made from what is on disk. Each call
    // replaces that config, so one test can plan several texts in turn, but an included file has
    // to be written separately beforehand.
    LineRemovalPlan planFor(const QByteArray &text, bool deleteEmptyBlocks) {
        m_home->write(config(), text);
        return LineRemoval::plan(old(), deleteEmptyBlocks, env());
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so both rows of a
    // data-driven test start with a new home.
    void init() { m_home = std::make_unique<TestHome>(); }

    void nothingNamesTheKey() {
        const auto plan = planFor("Host a\n  IdentityFile ~/.ssh/other\n", true);
        QVERIFY(plan.edits.isEmpty());
        QVERIFY(plan.isEmpty());
        // The key's path is filled in even when there is nothing to edit.
        QCOMPARE(plan.identityPath, old());
    }

    void everyWrittenFormMatches() {
        const auto plan =
            planFor("Host a\n  IdentityFile ~/.ssh/old\n  IdentityFile %d/.ssh/old\n"
                    "  IdentityFile ${HOME}/.ssh/old\n  IdentityFile old\n  IdentityFile \"" +
                        old().toUtf8() + "\"\n  IdentityFile ~/.ssh/old.pub\n  IdentityFile ~/.SSH/old\n",
                    false);
        QCOMPARE(plan.edits.size(), 1);
        QList<qsizetype> indices;
        for (const auto &line : plan.edits.first().lines)
            indices << line.index;
        QCOMPARE(indices, (QList<qsizetype>{1, 2, 3, 4, 5}));
    }

    // HostName gives the block a purpose beyond the key, so both flag values must plan the same
    // single line, index 2, and leave the Host line alone.
    void blockWithOtherOptionsLosesOnlyTheKey() {
        for (bool deleteEmpty : {false, true}) {
            const auto plan = planFor("Host a\n  HostName h\n  IdentityFile ~/.ssh/old\n", deleteEmpty);
            QCOMPARE(plan.edits.first().lines, (Lines{{2, u"  IdentityFile ~/.ssh/old"_s}}));
        }
    }

    void emptyBlockGoesWithItsComments_data() {
        QTest::addColumn<bool>("deleteEmpty");
        QTest::addColumn<QList<qsizetype>>("expected");
        QTest::newRow("only the key line") << false << QList<qsizetype>{5};
        // Index 1 is the blank above the comment, 2 the comment, 3 the Host line and 7
        // IdentitiesOnly, which does not keep a block alive. The blank at 8 stays, so "User me"
        // and "Host next" are still separated.
        QTest::newRow("the whole block, its comment and one blank")
            << true << QList<qsizetype>{1, 2, 3, 4, 5, 6, 7};
    }
    void emptyBlockGoesWithItsComments() {
        QFETCH(bool, deleteEmpty);
        QFETCH(QList<qsizetype>, expected);
        const auto plan =
            planFor("User me\n\n# my old key\nHost gone\n  # inside\n  IdentityFile ~/.ssh/old\n\n"
                    "  IdentitiesOnly yes\n\nHost next\n",
                    deleteEmpty);
        QList<qsizetype> indices;
        for (const auto &line : plan.edits.first().lines)
            indices << line.index;
        QCOMPARE(indices, expected);
    }

    void markerAndTopOfFileStop() {
        const QByteArray marked =
            IncludeInstaller::marker().toUtf8() + "\n# about\nHost a\n  IdentityFile old\n";
        QCOMPARE(planFor(marked, true).edits.first().lines,
                 (Lines{{1, u"# about"_s}, {2, u"Host a"_s}, {3, u"  IdentityFile old"_s}}));
        // With no line above the block there is no leading blank to take, and the trailing blank
        // at index 2 is left in place.
        QCOMPARE(planFor("Host a\n  IdentityFile old\n\n", true).edits.first().lines,
                 (Lines{{0, u"Host a"_s}, {1, u"  IdentityFile old"_s}}));
    }

    // Even with deleteEmptyBlocks set, "Match all" at index 1 stays although its key line was all
    // it held. Lines above the first block belong to no Host and lose just the key line at 0.
    void matchAndGlobalLoseOnlyTheirKeyLines() {
        const auto plan = planFor("IdentityFile old\nMatch all\n  IdentityFile old\n", true);
        QCOMPARE(plan.edits.first().lines, (Lines{{0, u"IdentityFile old"_s}, {2, u"  IdentityFile old"_s}}));
    }

    void filesInOrderOfTheirFirstBlock() {
        const QString included = m_home->sshPath(u"conf.d/x.conf"_s);
        m_home->write(included, "Host inc\n  IdentityFile old\n");
        const auto plan =
            planFor("Host a\n  IdentityFile old\nInclude conf.d/*.conf\nHost b\n  IdentityFile old\n", false);
        QCOMPARE(plan.edits.size(), 2);
        QCOMPARE(plan.edits[0].fileURL, config());
        QCOMPARE(plan.edits[0].lines, (Lines{{1, u"  IdentityFile old"_s}, {4, u"  IdentityFile old"_s}}));
        QCOMPARE(plan.edits[1].fileURL, included);
    }

    // Only the key's lines leave: ssh's view of every affected host is the same but for its
    // identity lines, and each file equals its backup less exactly the planned lines.
    void applyRemovesExactlyThePlannedLines() {
        const QString included = m_home->sshPath(u"conf.d/a.conf"_s);
        m_home->write(included,
                      "# the old key\nHost legacy\n  IdentityFile old\n  IdentitiesOnly yes\n\nHost kept\n"
                      "  User k\n");
        m_home->write(config(),
                      "Include conf.d/*.conf\nHost gone\n  HostName gone.example\n  IdentityFile ~/.ssh/old\n"
                      "  IdentitiesOnly yes\n  Port 2200\nHost *\n  User me\n  IdentityFile ~/.ssh/other\n");
        ConfigStore store(env());
        // With the flag true, "legacy" loses its whole block, as it holds only the key and
        // IdentitiesOnly, while "gone" keeps its Host line, HostName and Port.
        const LineRemovalPlan plan = store.planRemoval(old(), true);
        QCOMPARE(plan.edits.size(), 2);
        const QStringList hosts{u"gone"_s, u"legacy"_s, u"kept"_s, u"x"_s};
        // Both the ssh output and the file texts must be captured before apply, which rewrites the
        // files.
        QMap<QString, QStringList> before;
        for (const QString &host : hosts)
            before[host] = ConfigStoreTestSupport::sshG(env(), host);
        QMap<QString, QByteArray> texts{{config(), TestHome::read(config())},
                                        {included, TestHome::read(included)}};

        store.apply(plan);

        // identitiesonly is filtered too, because deleting the "legacy" block also drops its
        // IdentitiesOnly line and so may change that value.
        const auto withoutIdentities = [](QStringList lines) {
            lines.removeIf([](const QString &line) {
                return line.startsWith(u"identityfile "_s) || line.startsWith(u"identitiesonly "_s);
            });
            return lines;
        };
        for (const QString &host : hosts) {
            const QStringList after = ConfigStoreTestSupport::sshG(env(), host);
            QCOMPARE(withoutIdentities(after), withoutIdentities(before[host]));
            QVERIFY(!after.contains(u"identityfile "_s + old()));
        }
        // Covers the tilde spelling used in the config, which the absolute path compared in the
        // loop would not match.
        QVERIFY(!ConfigStoreTestSupport::sshG(env(), u"gone"_s).contains(u"identityfile ~/.ssh/old"_s));

        const QStringList backups = QDir(env().backupsDir).entryList(QDir::Files);
        QCOMPARE(backups.size(), 2);
        for (const LineRemovalPlan::FileEdit &edit : plan.edits) {
            const QString name = QFileInfo(edit.fileURL).fileName();
            const QString backup = backups.filter(u'-' + name).first();
            QCOMPARE(TestHome::read(env().backupsDir + u'/' + backup), texts[edit.fileURL]);
            QStringList expected = QString::fromUtf8(texts[edit.fileURL]).split(u'\n');
            // Walks from the last planned line to the first so that each removal leaves the
            // smaller indices valid. This relies on the plan listing its lines in ascending order.
            for (auto line = edit.lines.crbegin(); line != edit.lines.crend(); ++line) {
                QCOMPARE(expected[line->index], line->text);
                expected.removeAt(line->index);
            }
            QCOMPARE(QString::fromUtf8(TestHome::read(edit.fileURL)), expected.join(u'\n'));
        }
    }

    void applyRefusesAChangedFile() {
        m_home->write(config(), "Host a\n  IdentityFile old\n");
        ConfigStore store(env());
        const LineRemovalPlan plan = store.planRemoval(old(), false);
        // The added line shifts everything down by one, so the planned index 1 now holds "Host a".
        // Applying by index alone would delete the wrong line.
        m_home->write(config(), "# added above\nHost a\n  IdentityFile old\n");
        try {
            store.apply(plan);
            QFAIL("applied");
        } catch (const ConfigStoreError &error) {
            QCOMPARE(error.kind(), ConfigStoreError::Kind::changedOnDisk);
            QCOMPARE(error.message(), u"The file changed on disk. Refresh and try again."_s);
        }
        QCOMPARE(TestHome::read(config()), QByteArray("# added above\nHost a\n  IdentityFile old\n"));
        // The refusal has to come before any backup is made; a missing backup folder and an empty
        // one both count.
        QVERIFY(!QDir(env().backupsDir).exists() || QDir(env().backupsDir).isEmpty());
    }

    // A plan made by hand, out of order and with a line twice, still removes just its lines.
    void applyTakesEachPlannedLineOnce() {
        m_home->write(config(), "Host a\n  IdentityFile old\n  User u\nHost b\n  IdentityFile old\n");
        ConfigStore store(env());
        const LineRemovalPlan plan{
            old(),
            {{config(),
              {{4, u"  IdentityFile old"_s}, {1, u"  IdentityFile old"_s}, {4, u"  IdentityFile old"_s}}}}};
        // Indices refer to the file as planned: 1 and 4 go, and the repeated 4 must not take
        // another line. "Host b" stays although it is now empty, since apply removes what is
        // listed and does not judge blocks itself.
        store.apply(plan);
        QCOMPARE(TestHome::read(config()), QByteArray("Host a\n  User u\nHost b\n"));
    }

    void applyPutsEveryFileBackWhenSshRejects() {
        // The bad Port is not a planned line, so it is still there after the removal and makes ssh
        // reject the result. With two files in the plan, both have to be put back.
        m_home->write(m_home->sshPath(u"conf.d/a.conf"_s), "Host b\n  IdentityFile old\n  Port notaport\n");
        m_home->write(config(), "Include conf.d/*.conf\nHost a\n  IdentityFile old\n", 0640);
        ConfigStore store(env());
        const LineRemovalPlan plan = store.planRemoval(old(), false);
        QCOMPARE(plan.edits.size(), 2);
        // Taken after planning, so any difference found later comes from apply.
        const auto before = ConfigStoreTestSupport::captureTree(env().sshDir);
        try {
            store.apply(plan);
            QFAIL("applied");
        } catch (const ConfigStoreError &error) {
            QCOMPARE(error.kind(), ConfigStoreError::Kind::validationFailed);
            QVERIFY2(error.message().startsWith(u"SSH rejected the change, so nothing was saved. "_s),
                     qPrintable(error.message()));
        }
        const auto after = ConfigStoreTestSupport::captureTree(env().sshDir);
        QVERIFY2(before == after, qPrintable(ConfigStoreTestSupport::describeDifferences(before, after)));
    }

    // The config never names the key, so nothing would be removed, but apply still has ssh check
    // it and throws on the bad Port.
    void emptyPlanOnlyValidates() {
        m_home->write(config(), "Host a\n  Port bad\n");
        ConfigStore store(env());
        const LineRemovalPlan plan = store.planRemoval(old(), true);
        QVERIFY(plan.isEmpty());
        QVERIFY_THROWS_EXCEPTION(ConfigStoreError, store.apply(plan));
    }
};

QTEST_GUILESS_MAIN(TestLineRemoval)
#include "TestLineRemoval.moc"
