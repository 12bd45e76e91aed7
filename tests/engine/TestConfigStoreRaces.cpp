#include <cerrno>
#include <future>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include "ConfigLoader.h"
#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "OpenSSHTools.h"
#include "ProcessRunner.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

template<typename Operation> std::optional<ConfigStoreError> storeError(Operation &&operation) {
    try {
        operation();
    } catch (const ConfigStoreError &error) {
        return error;
    }
    return std::nullopt;
}

QByteArray shellQuoted(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

// Two writers at once, files edited while ssh judges a write, and rollbacks that can't finish:
// no write of one store or process is lost to another's, and the error says what is true.
class TestConfigStoreRaces : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    SSHEnvironment env() const { return m_home->environment(); }
    QString key(const QString &name) const { return m_home->sshPath(name); }
    Address address(const QString &pattern, const QString &keyName) const {
        return Address(QUuid::createUuid(), *HostPattern::create(pattern), key(keyName));
    }
    QByteArray encoded(const ManagedConfig &config) const {
        return ManagedFileCodec::encode(config, env()).toUtf8();
    }
    QByteArray installedTop() const { return IncludeInstaller::installing(std::nullopt, env()).toUtf8(); }
    QString marker(const QString &name) const { return m_home->root() + u'/' + name; }
    QString lockPath() const { return env().backupsDir + u"/.lock"_s; }

    // An ssh that says it started, waits while the "hold" file exists, then runs the real one,
    // or, with `reject`, fails as ssh does on a bad configuration.
    SSHEnvironment pausing(bool reject) const {
        const QString script = m_home->root() + u"/bin/pausing-ssh"_s;
        QByteArray text = "#!/bin/sh\ntouch " + shellQuoted(marker(u"started"_s)) + "\nwhile [ -e " +
                          shellQuoted(marker(u"hold"_s)) + " ]; do sleep 0.02; done\n";
        text += reject ? QByteArray("echo 'wrapped: rejected' >&2\nexit 255\n")
                       : "exec " + shellQuoted(env().sshPath) + " \"$@\"\n";
        m_home->write(script, text, 0755);
        SSHEnvironment paused = env();
        paused.sshPath = script;
        return paused;
    }
    // Holds the next ssh run until release().
    void hold() const {
        m_home->write(marker(u"hold"_s), "");
        QFile::remove(marker(u"started"_s));
    }
    bool waitUntilStarted() const {
        for (int i = 0; i < 3000 && !QFileInfo::exists(marker(u"started"_s)); ++i)
            QThread::msleep(10);
        return QFileInfo::exists(marker(u"started"_s));
    }
    void release() const { QFile::remove(marker(u"hold"_s)); }

    ProcessResult helper(const QStringList &arguments, const SSHEnvironment &environment,
                         const QString &launcher = {}) const {
        QStringList all{environment.homeDir, environment.backupsDir, environment.sshPath};
        all = arguments.mid(0, 1) + all + arguments.mid(1);
        ProcessEnvironment variables = environment.baseProcessEnvironment();
        variables.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        if (launcher.isEmpty())
            return ProcessRunner::run(QStringLiteral(KEYLOFT_STORE_HELPER), all, variables, 60);
        return ProcessRunner::run(
            launcher,
            QStringList{u"-m"_s, u"--propagation"_s, u"private"_s, QStringLiteral(KEYLOFT_STORE_HELPER)} +
                all,
            variables, 60);
    }

    enum class Operation { save, enable, disable, importRule, apply };

private Q_SLOTS:
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }

    void messages() {
        QCOMPARE(ConfigStoreError::rulesChangedOnDisk().message(),
                 u"The rules file changed on disk. Refresh and try again."_s);
        QVERIFY(ConfigStoreError::rulesChangedOnDisk().kind() != ConfigStoreError::changedOnDisk().kind());
    }

    // Each write refuses, writing nothing, once another store has changed the rules file
    // since this one read it; after a reload it goes ahead.
    void writesRefuseRulesChangedByAnotherStore_data() {
        QTest::addColumn<int>("operation");
        QTest::newRow("save") << int(Operation::save);
        QTest::newRow("enable") << int(Operation::enable);
        QTest::newRow("disable") << int(Operation::disable);
        QTest::newRow("import") << int(Operation::importRule);
        QTest::newRow("apply") << int(Operation::apply);
    }
    void writesRefuseRulesChangedByAnotherStore() {
        QFETCH(int, operation);
        const ManagedConfig base{{address(u"base"_s, u"k_base"_s)}, false};
        m_home->write(env().managedConfigURL, encoded(base));
        m_home->write(env().userConfigURL, installedTop() + "\nHost team\n  IdentityFile ~/.ssh/k_team\n");
        ConfigStore mine(env());
        ConfigStore theirs(env());
        const ConfigSnapshot snapshot = mine.load();
        theirs.load();

        const ManagedConfig their{{address(u"base"_s, u"k_base"_s), address(u"theirs"_s, u"k_t"_s)}, false};
        theirs.save(their);
        const auto before = ConfigStoreTestSupport::captureTree(m_home->homeDir(), {u".local"_s});

        const auto perform = [&](ConfigStore &store) {
            switch (Operation(operation)) {
            case Operation::save:
                store.save(ManagedConfig{{address(u"mine"_s, u"k_m"_s)}, false});
                break;
            case Operation::enable:
                store.enable(ManagedConfig{});
                break;
            case Operation::disable:
                store.disable();
                break;
            case Operation::importRule:
                store.importRule(snapshot.externalRules.first(), snapshot.managed);
                break;
            case Operation::apply:
                store.apply(store.planRemoval(key(u"k_team"_s), true));
                break;
            }
        };
        const auto error = storeError([&] { perform(mine); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::rulesChangedOnDisk);
        const QString differences = ConfigStoreTestSupport::describeDifferences(
            before, ConfigStoreTestSupport::captureTree(m_home->homeDir(), {u".local"_s}));
        QVERIFY2(differences.isEmpty(), qPrintable(differences));

        mine.load();
        perform(mine);
    }

    // A second process saving while this store's snapshot is older: its write waits for the
    // lock held through the other's verdict, and this store's save refuses afterwards.
    void aSecondProcessHoldsTheLockThroughItsVerdict() {
        m_home->write(env().userConfigURL, installedTop());
        m_home->write(env().managedConfigURL,
                      encoded(ManagedConfig{{address(u"base"_s, u"k_base"_s)}, false}));
        ConfigStore mine(env());
        mine.load();

        hold();
        auto other = std::async(std::launch::async, [&, paused = pausing(false)] {
            return helper({u"save"_s, u"theirs"_s, key(u"k_theirs"_s)}, paused);
        });
        QVERIFY(waitUntilStarted());
        // The other process is waiting for ssh's verdict on its write: the lock is taken.
        const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
        const int lockError = errno;
        ::close(fd);
        release();
        const ProcessResult result = other.get();
        QCOMPARE(locked, -1);
        QCOMPARE(lockError, EWOULDBLOCK);
        QCOMPARE(result.standardOutput().trimmed(), u"ok"_s);

        const QByteArray theirs = TestHome::read(env().managedConfigURL);
        QVERIFY(theirs.contains("Host theirs"));
        const auto error = storeError([&] {
            mine.save(ManagedConfig{{address(u"mine"_s, u"k_m"_s)}, false});
        });
        QVERIFY(error && error->kind() == ConfigStoreError::Kind::rulesChangedOnDisk);
        QCOMPARE(TestHome::read(env().managedConfigURL), theirs);
    }

    // A file saved by someone else while ssh judged our write stays as they saved it, and the
    // error says so; the other files of the operation go back.
    void aRollbackLeavesAnEditMadeDuringTheVerdict_data() {
        QTest::addColumn<bool>("rulesFile"); // else ~/.ssh/config, through disable
        QTest::newRow("save: the rules file") << true;
        QTest::newRow("disable: the user's config") << false;
    }
    void aRollbackLeavesAnEditMadeDuringTheVerdict() {
        QFETCH(bool, rulesFile);
        const QByteArray config = installedTop() + "\nHost a\n  User b\n";
        m_home->write(env().userConfigURL, config);
        const QByteArray rules = encoded(ManagedConfig{{address(u"old"_s, u"k_old"_s)}, false});
        m_home->write(env().managedConfigURL, rules);
        const QString edited = rulesFile ? env().managedConfigURL : env().userConfigURL;
        const QByteArray edit = "# the user's own edit\n";

        ConfigStore store(pausing(true));
        hold();
        auto writing = std::async(std::launch::async, [&] {
            return storeError([&] {
                if (rulesFile)
                    store.save(ManagedConfig{{address(u"new"_s, u"k_new"_s)}, false});
                else
                    store.disable();
            });
        });
        QVERIFY(waitUntilStarted());
        m_home->write(edited, edit);
        release();
        const auto error = writing.get();

        QVERIFY(error);
        QCOMPARE(error->kind(), ConfigStoreError::Kind::validationFailed);
        const QString note = u"\u201C%1\u201D changed while SSH checked it, so Keyloft left it as it is. "
                             u"A backup is in %2."_s.arg(edited, env().backupsDir);
        QCOMPARE(error->rollbackNotes(), QStringList{note});
        QCOMPARE(error->message(),
                 u"SSH rejected the change, so nothing was saved. wrapped: rejected "_s + note);
        QCOMPARE(TestHome::read(edited), edit);
        QCOMPARE(TestHome::read(rulesFile ? env().userConfigURL : env().managedConfigURL),
                 rulesFile ? config : rules);
        // The text it had before our write is in that backup.
        const QStringList backups = QDir(env().backupsDir).entryList(QDir::Files);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(TestHome::read(env().backupsDir + u'/' + backups.first()), rulesFile ? rules : config);
    }

    // The disk fills while ssh judges the write: the rules file can't be put back, and the
    // error names it and the backup that holds its old text. A small tmpfs in a private mount
    // namespace (where the system allows one: root in CI), and a file-size limit that the
    // wrapped ssh sets on the writing process (EFBIG in place of ENOSPC). When ssh then runs
    // past its limit instead of answering, the error says so, not that ssh rejected the change.
    void aRollbackThatCantWriteIsReported_data() {
        QTest::addColumn<bool>("mountNamespace");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("tmpfs full (unshare -m)") << true << false;
        QTest::newRow("RLIMIT_FSIZE") << false << false;
        QTest::newRow("RLIMIT_FSIZE, ssh past its limit") << false << true;
    }
    void aRollbackThatCantWriteIsReported() {
        QFETCH(bool, mountNamespace);
        QFETCH(bool, timedOut);
        if (mountNamespace &&
            (!QFileInfo::exists(u"/usr/bin/unshare"_s) ||
             ProcessRunner::run(u"/usr/bin/unshare"_s, {u"-m"_s, u"--propagation"_s, u"private"_s, u"true"_s},
                                {{u"PATH"_s, u"/usr/bin:/bin"_s}}, 10)
                     .status != 0))
            QSKIP("no private mount namespace here; the RLIMIT_FSIZE row covers the fault");

        const QString script = m_home->root() + u"/bin/filling-ssh"_s;
        m_home->write(script,
                      "#!/bin/sh\n" +
                          (mountNamespace ? "cat /dev/zero > " + shellQuoted(m_home->sshPath(u"filler"_s)) +
                                                " 2>/dev/null\n"
                                          : QByteArray("prlimit --pid $PPID --fsize=1:1\n")) +
                          (timedOut ? QByteArray("exec sleep 60\n")
                                    : QByteArray("echo 'wrapped: rejected' >&2\nexit 255\n")),
                      0755);
        SSHEnvironment filling = env();
        filling.sshPath = script;
        const ProcessResult result = helper({u"rejected-save"_s, mountNamespace ? u"tmpfs"_s : u"fsize"_s},
                                            filling, mountNamespace ? u"/usr/bin/unshare"_s : QString());
        const QStringList lines = result.standardOutput().trimmed().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].toInt(), int(ConfigStoreError::Kind::rollbackIncomplete));

        const QStringList backups = QDir(env().backupsDir).entryList(QDir::Files);
        QCOMPARE(backups.size(), 1);
        const QString backup = env().backupsDir + u'/' + backups.first();
        QVERIFY(TestHome::read(backup).contains("Host old\n"));
        const QString reason = qt_error_string(mountNamespace ? ENOSPC : EFBIG);
        const QString cause =
            timedOut
                ? u"ssh took longer than %1 s to check the change, and Keyloft couldn't put everything back."_s
                      .arg(OpenSSHTools::effectiveConfigTimeout)
                : u"SSH rejected the change, and Keyloft couldn't put everything back. wrapped: rejected"_s;
        QCOMPARE(
            lines[1],
            cause +
                u" \u201C%1\u201D couldn't be put back (%2). Its earlier text is in \u201C%3\u201D."_s.arg(
                    env().managedConfigURL, reason, backup));
    }
};

QTEST_GUILESS_MAIN(TestConfigStoreRaces)
#include "TestConfigStoreRaces.moc"
