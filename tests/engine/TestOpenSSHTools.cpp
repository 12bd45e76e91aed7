/*
 * Runs the argument lists that OpenSSHTools builds through the installed ssh programs and checks
 * their status and output. initTestCase() starts an ssh-agent on a socket in the test home, and
 * run() passes that socket to each tool, so the tests never touch the agent of the person running
 * them. Tests that need a key make one with makeKey() first.
 */
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include "OpenSSHTools.h"
#include "ProcessRunner.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

// The tools contract checked against the real OpenSSH of this system.
class TestOpenSSHTools : public QObject {
    Q_OBJECT

    TestHome m_home;
    QProcess m_agent;
    // Set in initTestCase(), before the agent starts; environment() reads it on each call.
    QString m_socket;

    ProcessEnvironment environment() const {
        ProcessEnvironment env = m_home.environment().baseProcessEnvironment();
        env.insert(u"SSH_AUTH_SOCK"_s, m_socket);
        return env;
    }

    ProcessResult run(const QString &tool, const QStringList &arguments) const {
        return ProcessRunner::run(m_home.tool(tool), arguments, environment(), 30);
    }

    // Returns the path, or an empty string if ssh-keygen fails, so callers check for that first.
    // Use a new name for each key: ssh-keygen asks before it overwrites a file. An empty
    // passphrase leaves the key unencrypted.
    QString makeKey(const QString &name, const QString &passphrase) const {
        const QString path = m_home.sshPath(name);
        const ProcessResult made = run(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, passphrase,
                                                         u"-C"_s, name, u"-f"_s, path});
        return made.status == 0 ? path : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        m_socket = m_home.root() + u"/agent.sock"_s;
        m_agent.setProcessEnvironment(QProcessEnvironment());
        // "-D" keeps the agent in the foreground. Without it the agent would fork, and
        // cleanupTestCase() could not stop it through m_agent.
        m_agent.start(m_home.tool(u"ssh-agent"_s), {u"-D"_s, u"-a"_s, m_socket});
        QVERIFY(m_agent.waitForStarted());
        // A started process need not have made its socket yet, so this waits for the file, up to
        // 500 times 10 ms, or 5 seconds.
        for (int i = 0; i < 500 && !QFileInfo::exists(m_socket); ++i)
            QThread::msleep(10);
        QVERIFY(QFileInfo::exists(m_socket));
    }
    void cleanupTestCase() {
        m_agent.terminate();
        m_agent.waitForFinished();
    }

    // ssh prints its version on standard error, so a caller that reads standard output would find
    // nothing.
    void versionOnStandardError() {
        const ProcessResult result = run(u"ssh"_s, OpenSSHTools::versionArguments());
        QCOMPARE(result.status, 0);
        QVERIFY2(result.standardError().startsWith(u"OpenSSH_"_s), qPrintable(result.standardError()));
    }

    // The agent arguments pass the Keychain option only where ssh-add knows it.
    void addToAgentAndList() {
        const QString key = makeKey(u"id_agent"_s, {});
        QVERIFY(!key.isEmpty());

        const QStringList arguments = OpenSSHTools::addToAgentArguments(key, true);
        QCOMPARE(arguments.contains(OpenSSHTools::appleUseKeychainOption.toString()),
                 OpenSSHTools::hasKeychainSupport());
        QCOMPARE(arguments.last(), key);
        // Proves that leaving the option out is needed: an ssh-add without Keychain support
        // refuses it and adds no key.
        if (!OpenSSHTools::hasKeychainSupport()) {
            const ProcessResult rejected =
                run(u"ssh-add"_s, {OpenSSHTools::appleUseKeychainOption.toString(), key});
            QVERIFY(rejected.status != 0);
        }
        const ProcessResult added = run(u"ssh-add"_s, arguments);
        QVERIFY2(added.status == 0, qPrintable(added.standardError()));

        const ProcessResult listed = run(u"ssh-add"_s, OpenSSHTools::listAgentArguments());
        QCOMPARE(listed.status, 0);
        // A listed key reads as size, fingerprint, comment and type, so the fingerprint is the
        // second field.
        const QStringList fields = listed.standardOutput().split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(fields.size() >= 2 && fields[1].startsWith(u"SHA256:"_s),
                 qPrintable(listed.standardOutput()));
    }

    void derivePublicKey() {
        const QString key = makeKey(u"id_derive"_s, {});
        QVERIFY(!key.isEmpty());
        const ProcessResult result = run(u"ssh-keygen"_s, OpenSSHTools::derivePublicKeyArguments(key));
        QCOMPARE(result.status, 0);
        QVERIFY(result.standardOutput().startsWith(u"ssh-ed25519 "_s));
    }

    // ssh-keygen's own words for a wrong passphrase carry one of the marks.
    void wrongPassphraseIsRecognised() {
        const QString key = makeKey(u"id_locked"_s, u"right horse"_s);
        QVERIFY(!key.isEmpty());
        // "-P" gives the passphrase as an argument, so ssh-keygen fails at once and does not
        // prompt.
        const ProcessResult result = run(u"ssh-keygen"_s, {u"-y"_s, u"-P"_s, u"wrong"_s, u"-f"_s, key});
        QVERIFY(result.status != 0);
        QVERIFY2(OpenSSHTools::reportsBadPassphrase(result.standardError()),
                 qPrintable(result.standardError()));
    }

    // The marks are found anywhere in the text and in any case; other failures and empty output
    // must not count as a wrong passphrase.
    void badPassphraseMarks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ssh-add's retry line") << u"Bad passphrase, try again for k:"_s << true;
        QTest::newRow("mark in capitals") << u"INCORRECT PASSPHRASE supplied"_s << true;
        QTest::newRow("other failure") << u"Load key \"k\": invalid format"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void badPassphraseMarks() {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(OpenSSHTools::reportsBadPassphrase(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestOpenSSHTools)
#include "TestOpenSSHTools.moc"
