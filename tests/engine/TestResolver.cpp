/*
 * Checks how the text printed by ssh -G becomes a Resolution, and how Resolver builds the ssh
 * command line and reports failures. The parsing, default-identity and argument tests start no
 * process. The later ones write a configuration into a TestHome and run ssh, either the real one
 * or a small script in its place. When ssh fails, resolve() throws while validate() returns the
 * message as an optional that is empty on success, and several tests hold the two against each
 * other.
 */
#include <future>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "OpenSSHTools.h"
#include "ProcessRunner.h"
#include "Resolver.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

// homeDir and sshDir are separate fields and both must move: "~" is expanded from the first,
// relative identity files from the second.
SSHEnvironment withHome(const QString &home) {
    SSHEnvironment env = SSHEnvironment::standard(u"/bin/false"_s);
    env.homeDir = home;
    env.sshDir = home + u"/.ssh"_s;
    return env;
}

// join puts newlines only between the lines, so the last one gets its own.
QByteArray joinedLines(const QStringList &lines) {
    return (lines.join(u'\n') + u'\n').toUtf8();
}

} // namespace

class TestResolver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("identityFiles");
        QTest::addColumn<bool>("identitiesOnly");
        QTest::addColumn<bool>("usesDefaultIdentities");

        // "~/.ssh/id_work" becomes /Users/a/.ssh/id_work. A single configured key doesn't count as
        // ssh's default list.
        QTest::newRow("every field")
            << u"hostname db1.corp.lan\nuser git\nport 2222\nidentityfile ~/.ssh/id_work\nidentitiesonly yes\n"_s
            << u"db1.corp.lan"_s << u"git"_s << 2222 << QStringList{u"/Users/a/.ssh/id_work"_s} << true
            << false;
        // With no output at all, each field takes its fallback: the host that was asked for, an
        // empty user, port 22 and no identity files.
        QTest::newRow("nothing printed keeps the asked host and port 22")
            << u""_s << u"asked"_s << u""_s << 22 << QStringList{} << false << false;
        // An unreadable port falls back to 22 and is not an error.
        QTest::newRow("port that does not read")
            << u"port abc\n"_s << u"asked"_s << u""_s << 22 << QStringList{} << false << false;
        QTest::newRow("empty port") << u"port \n"_s << u"asked"_s << u""_s << 22 << QStringList{} << false
                                    << false;
        // Values are compared with their case, although keywords are not, as the next row shows.
        QTest::newRow("identitiesonly is exactly yes")
            << u"identitiesonly Yes\n"_s << u"asked"_s << u""_s << 22 << QStringList{} << false << false;
        // The bare "hostname" line must not wipe out the x read before it.
        QTest::newRow("key in capitals, line without a value ignored")
            << u"HostName x\nhostname\nUSER bob\n"_s << u"x"_s << u"bob"_s << 22 << QStringList{} << false
            << false;
        QTest::newRow("later lines overwrite, identity files accumulate")
            << u"user a\nuser b\nidentityfile /k/1\nidentityfile /k/2\n"_s << u"asked"_s << u"b"_s << 22
            << QStringList{u"/k/1"_s, u"/k/2"_s} << false << false;
        // The base is sshDir, whatever directory the program was started in.
        QTest::newRow("relative identity file lies in sshDir")
            << u"identityfile keys/k\n"_s << u"asked"_s << u""_s << 22
            << QStringList{u"/Users/a/.ssh/keys/k"_s} << false << false;
        // Just one blank separates keyword and value, so "user  x" yields " x" and the blank
        // inside a path survives.
        QTest::newRow("value is not trimmed, blanks kept")
            << u"user  x\nidentityfile ~/my keys/id\n"_s << u"asked"_s << u" x"_s << 22
            << QStringList{u"/Users/a/my keys/id"_s} << false << false;
        // Three default names are enough; the full set of seven isn't needed.
        QTest::newRow("three defaults")
            << u"identityfile ~/.ssh/id_rsa\nidentityfile ~/.ssh/id_ecdsa\nidentityfile ~/.ssh/id_ed25519\n"_s
            << u"asked"_s << u""_s << 22
            << QStringList{u"/Users/a/.ssh/id_rsa"_s, u"/Users/a/.ssh/id_ecdsa"_s,
                           u"/Users/a/.ssh/id_ed25519"_s}
            << false << true;
    }
    void parse() {
        QFETCH(QString, output);
        QFETCH(QString, hostName);
        QFETCH(QString, user);
        QFETCH(int, port);
        QFETCH(QStringList, identityFiles);
        QFETCH(bool, identitiesOnly);
        QFETCH(bool, usesDefaultIdentities);
        // The host stays "asked" in every row, even where hostName differs: one is the name given
        // to ssh, the other the name it would connect to.
        const Resolution resolution = Resolver::parse(output, u"asked"_s, withHome(u"/Users/a"_s));
        QCOMPARE(resolution.host, u"asked"_s);
        QCOMPARE(resolution.hostName, hostName);
        QCOMPARE(resolution.user, user);
        QCOMPARE(resolution.port, port);
        QCOMPARE(resolution.identityFiles, identityFiles);
        QCOMPARE(resolution.identitiesOnly, identitiesOnly);
        QCOMPARE(resolution.usesDefaultIdentities, usesDefaultIdentities);
    }

    // ssh -G prints its built-in identity files when none is configured, so only the shape of the
    // list tells defaults from chosen keys. These rows fix that shape: enough entries, default
    // names only, all directly in .ssh under the given home.
    void defaultIdentities_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ssh's seven defaults")
            << QStringList{u"/h/.ssh/id_rsa"_s,     u"/h/.ssh/id_ecdsa"_s,      u"/h/.ssh/id_ecdsa_sk"_s,
                           u"/h/.ssh/id_ed25519"_s, u"/h/.ssh/id_ed25519_sk"_s, u"/h/.ssh/id_xmss"_s,
                           u"/h/.ssh/id_dsa"_s}
            << true;
        // Two default names may well have been configured by hand, so they don't count, whereas
        // three do.
        QTest::newRow("only two") << QStringList{u"/h/.ssh/id_rsa"_s, u"/h/.ssh/id_ecdsa"_s} << false;
        // Three entries, but one foreign name spoils the list.
        QTest::newRow("one named key among defaults")
            << QStringList{u"/h/.ssh/id_rsa"_s, u"/h/.ssh/id_ecdsa"_s, u"/h/.ssh/work"_s} << false;
        // The names are right, but the home passed in is /h, so the files would have to lie in
        // /h/.ssh.
        QTest::newRow("defaults under another directory")
            << QStringList{u"/other/.ssh/id_rsa"_s, u"/other/.ssh/id_ecdsa"_s, u"/other/.ssh/id_ed25519"_s}
            << false;
        // Being somewhere below /h/.ssh is not enough; the file's immediate folder has to match.
        QTest::newRow("defaults one level deeper")
            << QStringList{u"/h/.ssh/x/id_rsa"_s, u"/h/.ssh/x/id_ecdsa"_s, u"/h/.ssh/x/id_ed25519"_s}
            << false;
    }
    void defaultIdentities() {
        QFETCH(QStringList, files);
        QFETCH(bool, expected);
        QCOMPARE(Resolver::isDefaultIdentityList(files, u"/h"_s), expected);
    }

    void arguments() {
        QTemporaryDir dir;
        const Resolver user(withHome(u"/Users/a"_s));
        // -G makes ssh print the settings it arrives at and exit without connecting.
        QCOMPARE(user.arguments(u"h"_s, u"/tmp/x.conf"_s),
                 (QStringList{u"-T"_s, u"-G"_s, u"-F"_s, u"/tmp/x.conf"_s, u"--"_s, u"h"_s}));
        // "--" ends the options, so a host that starts with a dash is read as a host name and
        // can't slip in a ProxyCommand. Without a file there is no -F, and ssh reads its usual
        // configuration.
        QCOMPARE(user.arguments(u"-oProxyCommand=x"_s, std::nullopt),
                 (QStringList{u"-T"_s, u"-G"_s, u"--"_s, u"-oProxyCommand=x"_s}));

        const SSHEnvironment fixture = SSHEnvironment::fixture(dir.path(), u"/bin/false"_s);
        // A fixture whose config file doesn't exist yet points ssh at /dev/null, so ssh doesn't
        // fall back on the real user's settings.
        QCOMPARE(Resolver::configArguments(fixture), (QStringList{u"-F"_s, u"/dev/null"_s}));
        QFile config(fixture.userConfigURL);
        // Opening for writing creates the file, and existing is all it has to do; it stays empty.
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.close();
        QCOMPARE(Resolver::configArguments(fixture), (QStringList{u"-F"_s, fixture.userConfigURL}));
        QCOMPARE(Resolver::configArguments(withHome(u"/Users/a"_s)), QStringList{});
    }

    // The .invalid domain is reserved and never belongs to a real host.
    void validationHostIsReserved() { QVERIFY(Resolver::validationHost.endsWith(u".invalid"_s)); }

    // Real ssh -G in a temporary home that ssh takes for the user's.
    void resolvesWithRealSsh() {
        TestHome home;
        QVERIFY(home.isValid());
        home.write(home.sshPath(u"config"_s), joinedLines({
                                                  u"Host db"_s,
                                                  u"  HostName db1.corp.lan"_s,
                                                  u"  User git"_s,
                                                  u"  Port 2222"_s,
                                                  u"  IdentityFile ~/.ssh/id_work"_s,
                                                  u"  IdentityFile keys/second"_s,
                                                  u"  IdentitiesOnly yes"_s,
                                              }));
        const Resolver resolver(home.environment());

        const Resolution db = resolver.resolve(u"db"_s);
        QCOMPARE(db.host, u"db"_s);
        QCOMPARE(db.hostName, u"db1.corp.lan"_s);
        QCOMPARE(db.user, u"git"_s);
        QCOMPARE(db.port, 2222);
        // Both files are kept in the order of the configuration; the relative one is placed in the
        // temporary .ssh folder.
        QCOMPARE(db.identityFiles, (QStringList{home.sshPath(u"id_work"_s), home.sshPath(u"keys/second"_s)}));
        QVERIFY(db.identitiesOnly);
        QVERIFY(!db.usesDefaultIdentities);

        // No IdentityFile applies: ssh lists its defaults under <home>/.ssh.
        const Resolution other = resolver.resolve(u"Other.Example"_s);
        // The asked name keeps its capitals, while ssh reports the host name in lower case.
        QCOMPARE(other.host, u"Other.Example"_s);
        QCOMPARE(other.hostName, u"other.example"_s);
        QCOMPARE(other.port, 22);
        QVERIFY(!other.identitiesOnly);
        // Only one default is looked for, since the full list varies between OpenSSH releases.
        QVERIFY(other.identityFiles.contains(home.sshPath(u"id_ed25519"_s)));
        QVERIFY(other.usesDefaultIdentities);

        // No value means that ssh accepted the configuration.
        QCOMPARE(resolver.validate(), std::nullopt);
    }

    // Several resolves at once, as the conflict and host-use batches run them.
    void concurrentResolves() {
        TestHome home;
        QVERIFY(home.isValid());
        // ssh replaces %h with the host it was asked for, so h2 resolves to h2.lan and each result
        // can be told apart.
        home.write(home.sshPath(u"config"_s), "Host h*\n  HostName %h.lan\n");
        // The tasks share this one object by reference. It is declared before the futures, whose
        // destructors wait for their tasks, so it outlives them all.
        const Resolver resolver(home.environment());
        std::vector<std::future<Resolution>> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(
                std::async(std::launch::async, [&resolver, i] { return resolver.resolve(u"h%1"_s.arg(i)); }));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(runs[size_t(i)].get().hostName, u"h%1.lan"_s.arg(i));
    }

    void rejectedConfiguration_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("sshSays");
        // ssh repeats an unknown keyword in lower case, hence the spelling of the expected text.
        QTest::newRow("unknown keyword")
            << QByteArray("Host x\n  NoSuchOption yes\n") << u"Bad configuration option: nosuchoption"_s;
        // The line number belongs to the expected text: Port is on the second line of the file.
        QTest::newRow("bad port") << QByteArray("Host x\n  Port nope\n") << u"line 2: Bad port 'nope'."_s;
        // The tools contract says this OpenSSH lacks the Keychain keyword; ssh must agree.
        if (!OpenSSHTools::hasKeychainSupport())
            QTest::newRow("UseKeychain without Keychain support")
                << QByteArray("Host *\n  UseKeychain yes\n") << u"Bad configuration option: usekeychain"_s;
    }
    void rejectedConfiguration() {
        QFETCH(QByteArray, config);
        QFETCH(QString, sshSays);
        TestHome home;
        QVERIFY(home.isValid());
        const QString userConfig = home.sshPath(u"config"_s);
        const QString other = home.sshPath(u"other.conf"_s);
        home.write(userConfig, config);
        home.write(other, "Host y\n  User y\n");
        const Resolver resolver(home.environment());

        const std::optional<QString> verdict = resolver.validate();
        // Checked first, because the next line dereferences it.
        QVERIFY(verdict);
        // Only part of the text is compared, since ssh also names the file, whose path changes
        // with each run.
        QVERIFY2(verdict->contains(sshSays), qPrintable(*verdict));
        try {
            resolver.resolve(u"x"_s);
            QFAIL("expected sshFailed");
        } catch (const ResolverError &error) {
            // The message is ssh's own standard error, trimmed and with nothing added, and
            // validate() must give the very same text.
            QCOMPARE(error.kind(), ResolverError::Kind::sshFailed);
            QCOMPARE(error.message(), error.standardError());
            QCOMPARE(error.message(), *verdict);
            QCOMPARE(error.message(), error.message().trimmed());
        }

        // With -F ssh reads that file alone: the broken user config does not count, and the
        // broken file is judged on its own.
        QCOMPARE(resolver.validate(other), std::nullopt);
        const std::optional<QString> alone = resolver.validate(userConfig);
        QVERIFY(alone);
        QVERIFY2(alone->contains(sshSays), qPrintable(*alone));
    }

    // When ssh can't be started at all, validate() turns the ProcessError into text, while
    // resolve() lets it through instead of wrapping it in a ResolverError.
    void missingSsh() {
        SSHEnvironment env = withHome(u"/Users/a"_s);
        env.sshPath = u"/nonexistent/ssh"_s;
        const Resolver resolver(env);
        QCOMPARE(resolver.validate(), u"Couldn't run /nonexistent/ssh: not found"_s);
        try {
            resolver.resolve(u"x"_s);
            QFAIL("expected launchFailed");
        } catch (const ProcessError &error) {
            QCOMPARE(error.kind(), ProcessError::Kind::launchFailed);
            QCOMPARE(error.program(), u"/nonexistent/ssh"_s);
        }
    }

    // An ssh that fails without a word, and a run stopped by the caller, read as unreadable.
    void silentFailure_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("stop");
        // The script exits by itself; the stop source exists in this row too but is never asked to
        // stop.
        QTest::newRow("status 255 without standard error") << QByteArray("exit 255") << false;
        // exec replaces the shell, so the termination signal reaches sleep directly and nothing is
        // left running.
        QTest::newRow("stopped run") << QByteArray("exec sleep 30") << true;
    }
    void silentFailure() {
        QFETCH(QByteArray, script);
        QFETCH(bool, stop);
        TestHome home;
        QVERIFY(home.isValid());
        SSHEnvironment env = home.environment();
        env.sshPath = home.root() + u"/bin/fake-ssh"_s;
        // Mode 0755 matters: without the execute bit the run would end in launchFailed and never
        // reach the case under test.
        home.write(env.sshPath, "#!/bin/sh\n" + script + "\n", 0755);
        std::stop_source source;
        // Requested before the run starts, so the outcome doesn't depend on timing.
        if (stop)
            source.request_stop();
        const Resolver resolver(env);
        try {
            resolver.resolve(u"x"_s, std::nullopt, source.get_token());
            QFAIL("expected sshFailed");
        } catch (const ResolverError &error) {
            // Both rows end with a failing status and nothing on standard error, so a fixed
            // sentence takes the place of the empty message.
            QVERIFY(error.standardError().isEmpty());
            QCOMPARE(error.message(), u"ssh couldn't read the configuration."_s);
        }
        // The same token is passed again, so validate() goes through the same failure and must
        // word it alike.
        QCOMPARE(resolver.validate(std::nullopt, source.get_token()),
                 u"ssh couldn't read the configuration."_s);
    }
};

// The class is defined in a source file, so the code moc generates for it has to be included
// below.
QTEST_GUILESS_MAIN(TestResolver)
#include "TestResolver.moc"
