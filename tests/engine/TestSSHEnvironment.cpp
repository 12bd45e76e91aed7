/*
 * Checks how SSHEnvironment converts between paths as written in an ssh configuration and absolute
 * paths, what it passes on to child processes, and how resolvingSymlinks treats links and missing
 * files. The path tables use the made-up home /Users/a, while the link tests build real folders
 * and links in a temporary directory. Such a directory is itself passed through resolvingSymlinks
 * first, because it may lie behind a link and every expected path would then start differently.
 * The last test runs ssh through TestHome to check that harness itself.
 */
#include <QProcess>
#include <QTest>

#include "SSHEnvironment.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

class TestSSHEnvironment : public QObject {
    Q_OBJECT

    static SSHEnvironment withHome(const QString &home) {
        // This helper stands outside the slots section, so Qt Test doesn't run it as a test.
        SSHEnvironment env = SSHEnvironment::standard(u"/bin/false"_s);
        env.homeDir = home;
        env.sshDir = home + u"/.ssh"_s;
        return env;
    }

private Q_SLOTS:
    // Where base is a null string, relative paths start from sshDir.
    void expandPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tilde alone") << u"~"_s << QString() << u"/Users/a"_s;
        QTest::newRow("tilde slash") << u"~/.ssh/k"_s << QString() << u"/Users/a/.ssh/k"_s;
        // %d and ${HOME} are ssh's own ways of writing the home directory in an IdentityFile.
        QTest::newRow("percent d") << u"%d/.ssh/k"_s << QString() << u"/Users/a/.ssh/k"_s;
        QTest::newRow("HOME variable") << u"${HOME}/.ssh/k"_s << QString() << u"/Users/a/.ssh/k"_s;
        QTest::newRow("absolute is standardised") << u"/tmp/../etc/k"_s << QString() << u"/etc/k"_s;
        QTest::newRow("relative to .ssh") << u"k"_s << QString() << u"/Users/a/.ssh/k"_s;
        QTest::newRow("relative with dot dot") << u"conf.d/../k"_s << QString() << u"/Users/a/.ssh/k"_s;
        QTest::newRow("relative to a base") << u"k"_s << u"/opt/x"_s << u"/opt/x/k"_s;
        // The root is its own parent: no ".." may survive standardisation.
        QTest::newRow("dot dot above the root") << u"/../etc/k"_s << QString() << u"/etc/k"_s;
        // /Users/a/.ssh is three levels deep and the path climbs four, so the last step stays at
        // the root.
        QTest::newRow("relative dot dots above the root") << u"../../../../k"_s << QString() << u"/k"_s;
        // Another user's home comes from the user database, as ssh expands it.
        QTest::newRow("other user's tilde") << u"~root/.ssh/k"_s << QString() << u"/root/.ssh/k"_s;
        // This row and the one before it expect the system's root account to live in /root.
        QTest::newRow("other user's tilde alone") << u"~root"_s << QString() << u"/root"_s;
        // With no such user the tilde loses its meaning, and the text becomes an ordinary file
        // name in .ssh.
        QTest::newRow("unknown user's tilde stays relative")
            << u"~no-such-keyloft-user/k"_s << QString() << u"/Users/a/.ssh/~no-such-keyloft-user/k"_s;
    }
    void expandPath() {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(withHome(u"/Users/a"_s).expandPath(path, base), expected);
    }

    // The reverse of expandPath: an absolute path becomes what is written into a configuration,
    // shortened with "~" and quoted if it holds a blank or tab.
    void configPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("under home") << u"/Users/a/.ssh/id_ed25519"_s << u"~/.ssh/id_ed25519"_s;
        QTest::newRow("blank quoted") << u"/Users/a/My Keys/id"_s << u"\"~/My Keys/id\""_s;
        QTest::newRow("tab quoted") << u"/opt/a\tb"_s << u"\"/opt/a\tb\""_s;
        // /Users/ab starts with the letters of /Users/a but is another directory, so a slash has
        // to follow the home.
        QTest::newRow("home prefix without slash") << u"/Users/ab/k"_s << u"/Users/ab/k"_s;
        QTest::newRow("home itself") << u"/Users/a"_s << u"/Users/a"_s;
    }
    void configPath() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(withHome(u"/Users/a"_s).configPath(path), expected);
    }

    void fixtureLayout() {
        QTemporaryDir dir;
        const QString root = resolvingSymlinks(dir.path());
        const auto env = SSHEnvironment::fixture(dir.path(), u"/bin/false"_s);
        QVERIFY(env.isFixture);
        // A fixture uses the given directory itself as sshDir, with no .ssh folder inside it.
        QCOMPARE(env.sshDir, root);
        QCOMPARE(env.managedConfigURL, root + u"/keyloft-managed.conf"_s);
        QCOMPARE(env.backupsDir, root + u"/.keyloft-backups"_s);
        // In a fixture, a path under the home is not shortened to "~".
        QCOMPARE(env.configPath(env.homeDir + u"/x"_s), env.homeDir + u"/x"_s);
    }

    void childEnvironmentHasOnlyTheFixedVariables() {
        // The session running the tests may have an agent, so the variable is cleared to make the
        // first check mean something.
        qunsetenv("SSH_AUTH_SOCK");
        auto env = withHome(u"/Users/a"_s).baseProcessEnvironment();
        QVERIFY(!env.contains(u"SSH_AUTH_SOCK"_s));
        QCOMPARE(env.value(u"LC_ALL"_s), u"C"_s);
        QCOMPARE(env.value(u"HOME"_s), u"/Users/a"_s);
        qputenv("SSH_AUTH_SOCK", "/tmp/agent.sock");
        // Built afresh, because the agent socket is taken from this process's environment when the
        // map is made.
        env = withHome(u"/Users/a"_s).baseProcessEnvironment();
        QCOMPARE(env.value(u"SSH_AUTH_SOCK"_s), u"/tmp/agent.sock"_s);
        qunsetenv("SSH_AUTH_SOCK");
    }

    void currentExecutableIsCanonical() {
        const QString path = SSHEnvironment::currentExecutablePath();
        QCOMPARE(path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        // canonicalFilePath is empty for a missing file, so this also rules out two empty strings
        // comparing equal.
        QVERIFY(QDir::isAbsolutePath(path));
    }

    void resolvesLinksOfMissingPaths() {
        QTemporaryDir dir;
        const QString root = resolvingSymlinks(dir.path());
        // The target is never created: the link must be followed even though it leads nowhere.
        QVERIFY(QFile::link(root + u"/real"_s, root + u"/dangling"_s));
        QDir(root).mkdir(u"folder"_s);
        QVERIFY(QFile::link(root + u"/folder"_s, root + u"/alias"_s));
        QCOMPARE(resolvingSymlinks(root + u"/dangling"_s), root + u"/real"_s);
        // Only alias exists; it is replaced by its target, and the missing rest is appended
        // unchanged.
        QCOMPARE(resolvingSymlinks(root + u"/alias/new/file"_s), root + u"/folder/new/file"_s);
        // A missing folder followed by ".." cancels out.
        QCOMPARE(resolvingSymlinks(root + u"/missing/../x"_s), root + u"/x"_s);
        // ".." after a link leaves the link's target, as the kernel reads the path.
        QDir(root).mkpath(u"deep/inner"_s);
        // A relative target counts from the folder that holds the link, so this one leads to
        // deep/inner under root.
        QVERIFY(QFile::link(u"deep/inner"_s, root + u"/relative"_s));
        QCOMPARE(resolvingSymlinks(root + u"/alias/../x"_s), root + u"/x"_s);
        QCOMPARE(resolvingSymlinks(root + u"/relative/../x"_s), root + u"/deep/x"_s);
        // Step by step: relative leads to deep/inner, "." stays, two ".." climb to root, relative
        // leads to deep/inner again, and the last ".." ends in deep.
        QCOMPARE(resolvingSymlinks(root + u"/relative/./../../relative/.."_s), root + u"/deep"_s);
    }

    // An IdentityFile path with ".." after a linked folder names the file the kernel opens.
    void expandPathTakesDotDotAfterALinkFromItsTarget() {
        QTemporaryDir dir;
        const QString root = resolvingSymlinks(dir.path());
        QDir(root).mkpath(u"dotfiles/ssh"_s);
        QDir(root).mkpath(u".ssh"_s);
        QVERIFY(QFile::link(root + u"/dotfiles/ssh"_s, root + u"/.ssh/conf.d"_s));
        SSHEnvironment env = SSHEnvironment::fixture(root + u"/.ssh"_s, u"/bin/false"_s);
        // Set by hand so that "~" leads into the temporary directory as well.
        env.homeDir = root;
        // conf.d leads to dotfiles/ssh, whose parent is dotfiles. Cancelling "conf.d/.." as plain
        // text would give .ssh/k, a different file.
        QCOMPARE(env.expandPath(u"conf.d/../k"_s), root + u"/dotfiles/k"_s);
        QCOMPARE(env.expandPath(u"~/.ssh/conf.d/../k"_s), root + u"/dotfiles/k"_s);
        QCOMPARE(env.expandPath(u"~/.ssh/conf.d/../x/./k"_s), root + u"/dotfiles/x/k"_s);
        QCOMPARE(env.expandPath(u"~/.ssh/conf.d/k"_s), root + u"/.ssh/conf.d/k"_s); // no "..": as written
        // This variant only puts the base in front and leaves the ".." standing.
        QCOMPARE(env.expandedPathAsWritten(u"conf.d/../k"_s), root + u"/.ssh/conf.d/../k"_s);
    }

    // The harness itself: the wrapped ssh reads the temporary home's config, never ~/.ssh.
    void wrappedSshSeesTheTemporaryHome() {
        TestHome home;
        QVERIFY(home.isValid());
        home.write(home.sshPath(u"config"_s),
                   "Host probe.test\n  User harness-user\n  IdentityFile ~/.ssh/k\n");
        QProcess ssh;
        // The child gets none of the test's variables, HOME included, so the temporary home has to
        // come from the wrapper.
        ssh.setProcessEnvironment(QProcessEnvironment());
        ssh.start(home.tool(u"ssh"_s), {u"-G"_s, u"probe.test"_s});
        QVERIFY(ssh.waitForFinished(10000));
        const QString out = QString::fromUtf8(ssh.readAllStandardOutput());
        QCOMPARE(ssh.exitCode(), 0);
        QVERIFY2(out.contains(u"user harness-user"_s), qPrintable(out));
        // ssh -G prints the path with its "~" unexpanded, which is why the caller has to expand
        // it.
        QVERIFY2(out.contains(u"identityfile ~/.ssh/k"_s), qPrintable(out));
    }
};

// The QCoreApplication created here is also what applicationFilePath() relies on in the executable
// path test.
QTEST_GUILESS_MAIN(TestSSHEnvironment)
#include "TestSSHEnvironment.moc"
