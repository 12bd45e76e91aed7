/*
 * Checks which config lines LineRemoval::plan wants to drop when one key file goes away. A test
 * writes a config into a fresh temporary home, asks for a plan, and compares the edits, which pair
 * a file with zero-based line indexes and the text at them. The plan is only inspected here, not
 * applied. A flag decides whether a block that would be left with nothing useful goes along with
 * its key line.
 */
#include <QTest>

#include "IncludeInstaller.h"
#include "LineRemoval.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

using Lines = QList<ExternalRule::Line>;

class TestLineRemoval : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    SSHEnvironment env() const { return m_home->environment(); }
    QString old() const { return m_home->sshPath(u"old"_s); }
    QString config() const { return env().userConfigURL; }

    // The config has to be on disk before planning, because plan receives only the key path and
    // the environment, not the text.
    LineRemovalPlan planFor(const QByteArray &text, bool deleteEmptyBlocks) {
        m_home->write(config(), text);
        return LineRemoval::plan(old(), deleteEmptyBlocks, env());
    }

private Q_SLOTS:
    // QTest runs this before each test function and each data row, so files written by one case
    // can't leak into the next.
    void init() { m_home = std::make_unique<TestHome>(); }

    void nothingNamesTheKey() {
        const auto plan = planFor("Host a\n  IdentityFile ~/.ssh/other\n", true);
        QVERIFY(plan.edits.isEmpty());
        QVERIFY(plan.isEmpty());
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
        // Index 0 is the Host line and 1 to 5 are the accepted spellings: tilde, %d, ${HOME}, bare
        // name and quoted absolute path. The .pub file at 6 and the differently cased directory at
        // 7 must stay.
        QCOMPARE(indices, (QList<qsizetype>{1, 2, 3, 4, 5}));
    }

    // HostName keeps the block meaningful, so the flag must make no difference here.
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
        // IdentitiesOnly at 7 doesn't keep the block alive. The blank at 1 goes with the comment
        // at 2, while the blank at 8 stays and still separates "User me" from "Host next".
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
        // The marker at index 0 must survive although it directly touches the comment that goes
        // with the block.
        const QByteArray marked =
            IncludeInstaller::marker().toUtf8() + "\n# about\nHost a\n  IdentityFile old\n";
        QCOMPARE(planFor(marked, true).edits.first().lines,
                 (Lines{{1, u"# about"_s}, {2, u"Host a"_s}, {3, u"  IdentityFile old"_s}}));
        // With no line above the block there is no leading blank to take, and the trailing blank
        // at index 2 is left alone.
        QCOMPARE(planFor("Host a\n  IdentityFile old\n\n", true).edits.first().lines,
                 (Lines{{0, u"Host a"_s}, {1, u"  IdentityFile old"_s}}));
    }

    // Even with the flag set, the Match line at index 1 stays although its block ends up empty.
    void matchAndGlobalLoseOnlyTheirKeyLines() {
        const auto plan = planFor("IdentityFile old\nMatch all\n  IdentityFile old\n", true);
        QCOMPARE(plan.edits.first().lines, (Lines{{0, u"IdentityFile old"_s}, {2, u"  IdentityFile old"_s}}));
    }

    void filesInOrderOfTheirFirstBlock() {
        const QString included = m_home->sshPath(u"conf.d/x.conf"_s);
        m_home->write(included, "Host inc\n  IdentityFile old\n");
        const auto plan =
            planFor("Host a\n  IdentityFile old\nInclude conf.d/*.conf\nHost b\n  IdentityFile old\n", false);
        // Two edits, not three: the key line after the Include joins the config's first edit,
        // which comes first because its block precedes the Include.
        QCOMPARE(plan.edits.size(), 2);
        QCOMPARE(plan.edits[0].fileURL, config());
        QCOMPARE(plan.edits[0].lines, (Lines{{1, u"  IdentityFile old"_s}, {4, u"  IdentityFile old"_s}}));
        QCOMPARE(plan.edits[1].fileURL, included);
    }
};

QTEST_GUILESS_MAIN(TestLineRemoval)
#include "TestLineRemoval.moc"
