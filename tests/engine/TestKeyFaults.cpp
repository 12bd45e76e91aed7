#include <algorithm>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTest>

#include "DiskFaults.h"
#include "KeyOperations.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using namespace KeyToolsTestSupport;

namespace {

// What a step hook throws to stop an operation where a kill would.
struct Killed {};

// The error of the given family that an operation throws; any other error fails the test.
template<typename Error, typename Operation> std::optional<Error> failure(Operation operation) {
    try {
        operation();
    } catch (const Error &expected) {
        return expected;
    } catch (const std::exception &error) {
        qWarning("unexpected error: %s", error.what());
    }
    return std::nullopt;
}

// The pid of a process that has ended.
pid_t deadPid() {
    QProcess process;
    process.start(u"/bin/sh"_s, {u"-c"_s, u"echo $$"_s});
    process.waitForFinished();
    return pid_t(process.readAllStandardOutput().trimmed().toInt());
}

// The processes below `root` (itself excluded) that have not ended, zombies counted as ended.
QList<pid_t> liveDescendants(pid_t root) {
    QHash<pid_t, pid_t> parents;
    QHash<pid_t, QString> names;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        QFile file(u"/proc/"_s + entry + u"/stat"_s);
        if (!ok || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 2 || rest[0] == "Z")
            continue;
        parents.insert(pid, pid_t(rest[1].toInt()));
    }
    QList<pid_t> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        for (pid_t up = it.value(); up > 1; up = parents.value(up, 0)) {
            if (up == root) {
                found.append(it.key());
                break;
            }
        }
    }
    return found;
}

QString commandOf(pid_t pid) {
    QFile file(u"/proc/"_s + QString::number(pid) + u"/cmdline"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).replace(u'\0', u' ').trimmed()
                                          : QString();
}

} // namespace

// Key operations under faults: full disks, killed tools, stopped renames, a second process
// racing for the askpass socket, leftovers of killed runs. Real tools, real files in a test
// home. A full disk is a small tmpfs in the test's own mount namespace where that can be had
// (root), else a file-size limit that fails writes with EFBIG.
class TestKeyFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DiskFaults::SmallDisk> m_disk;
    QByteArray m_savedHome;
    QByteArray m_savedDataHome;
    QByteArray m_savedRuntime;

    KeyOperations operations() const { return KeyOperations(m_home->environment()); }
    KeyOperations operationsWithKeygen(const QString &keygen) const {
        SSHEnvironment env = m_home->environment();
        env.sshKeygenPath = keygen;
        return KeyOperations(env);
    }
    SSHKey key(const QString &name, bool withPrivate = true, bool withPublic = true) const {
        const QString path = m_home->sshPath(name);
        return KeyStore::makeKey(name, withPrivate ? std::optional(path) : std::nullopt,
                                 withPublic ? std::optional(path + u".pub"_s) : std::nullopt, false);
    }
    QString runtimeFolder() const { return m_home->root() + u"/run"_s; }

    // Puts ~/.ssh on a small tmpfs; false where no mount namespace could be had.
    bool smallSSHDisk() {
        if (!DiskFaults::hasPrivateMountNamespace())
            return false;
        m_disk = std::make_unique<DiskFaults::SmallDisk>(m_home->sshDir(), 256 * 1024);
        return m_disk->isMounted();
    }

    // A wrapped ssh-keygen under a file-size limit of 0: with SIGXFSZ ignored its writes fail
    // with EFBIG, else the first write kills it.
    QString limitedKeygen(bool ignoreSignal) const {
        return writeScript(*m_home, u"limited-ssh-keygen"_s,
                           QByteArray("ulimit -f 0\n") + (ignoreSignal ? "trap '' XFSZ\n" : "") + "exec '" +
                               QFile::encodeName(m_home->tool(u"ssh-keygen"_s)) + "' \"$@\"\n");
    }

    // Files and folders Keyloft made in ~/.ssh besides the keys: none may be left.
    QStringList leftovers() const {
        QStringList found;
        for (const QString &name : entries(m_home->sshDir())) {
            if (name.startsWith(u".keyloft-new-"_s))
                found << name;
        }
        return found;
    }

    // An RSA key without passphrase whose file fills its last page: protecting it makes it
    // longer than a page, so a disk with no page to spare can hold it but not its new form.
    QString pageFillingKey(const QString &path) const {
        if (makeKey(*m_home, path, u"rsa"_s, {}, u"x"_s, {u"-b"_s, u"4096"_s}).isEmpty())
            return {};
        for (int round = 0; round < 8; ++round) {
            const qint64 size = QFileInfo(path).size();
            if (size >= 4050 && size <= 4096)
                return path;
            const qint64 comment = std::max<qint64>(1, qint64(m_comment.size()) + (4080 - size) * 3 / 4);
            m_comment = QString(comment, u'c');
            if (runTool(*m_home, u"ssh-keygen"_s, {u"-c"_s, u"-P"_s, {}, u"-C"_s, m_comment, u"-f"_s, path})
                    .status != 0)
                return {};
        }
        return {};
    }
    mutable QString m_comment = u"x"_s;

private Q_SLOTS:
    void initTestCase() {
        m_savedHome = qgetenv("HOME");
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qInfo("full disks: %s", DiskFaults::hasPrivateMountNamespace()
                                    ? "a small tmpfs in a private mount namespace"
                                    : "RLIMIT_FSIZE with SIGXFSZ ignored (EFBIG)");
    }
    void init() {
        qunsetenv("SSH_AUTH_SOCK");
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        m_comment = u"x"_s;
        // The Trash and the askpass folders of this home only.
        qputenv("HOME", QFile::encodeName(m_home->homeDir()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->homeDir() + u"/.local/share"_s));
        QVERIFY(QDir().mkpath(runtimeFolder()));
        QVERIFY(::chmod(QFile::encodeName(runtimeFolder()).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder()));
    }
    void cleanup() {
        m_disk.reset();
        m_home.reset();
    }
    void cleanupTestCase() {
        for (const auto &[name, value] :
             {std::pair{"HOME", m_savedHome}, std::pair{"XDG_DATA_HOME", m_savedDataHome},
              std::pair{"XDG_RUNTIME_DIR", m_savedRuntime}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    // ssh-keygen -p truncates the key and deletes it when the write fails; killed mid-write it
    // leaves it cut short. Either way the key itself must stay as it was.
    void passphraseChangeNeverDestroysTheKey_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("sparePages");
        QTest::newRow("disk full") << u"full"_s << 0;
        // The tool's own write fails: its message must come through.
        QTest::newRow("room for a copy, not for its protected form") << u"full"_s << 1;
        QTest::newRow("killed by the file-size limit") << u"killed"_s << 0;
    }
    void passphraseChangeNeverDestroysTheKey() {
        QFETCH(QString, fault);
        QFETCH(int, sparePages);
        std::optional<KeyOperations> keyOperations;
        QString key;
        QString cause;
        if (fault == u"full" && smallSSHDisk()) {
            key = pageFillingKey(m_home->sshPath(u"id_rsa"_s));
            QVERIFY(!key.isEmpty());
            QVERIFY(DiskFaults::fill(m_home->sshDir(), 4096 * sparePages));
            keyOperations.emplace(operations());
            cause = qt_error_string(ENOSPC);
        } else {
            key = makeKey(*m_home, m_home->sshPath(u"id_ed25519"_s), u"ed25519"_s, {});
            QVERIFY(!key.isEmpty());
            keyOperations.emplace(operationsWithKeygen(limitedKeygen(fault == u"full")));
            // Killed, the tool says nothing: the message names the signal.
            cause = fault == u"full" ? qt_error_string(EFBIG)
                                     : u"ssh-keygen was stopped (File size limit exceeded)."_s;
        }
        const QByteArray before = TestHome::read(key);

        std::optional<QString> error;
        try {
            keyOperations->changePassphrase(key, {}, u"new secret"_s);
        } catch (const KeyloftError &failed) {
            error = failed.message();
        }
        QVERIFY(error);
        QVERIFY2(error->contains(cause), qPrintable(*error));
        QCOMPARE(TestHome::read(key), before);
        QCOMPARE(modeOf(key), 0600);
        QVERIFY(opensWith(*m_home, key, {}));
        QCOMPARE(leftovers(), QStringList());
    }

    // The key's mode is kept and a link stays a link to the changed file.
    void passphraseChangeKeepsModeAndLink() {
        QVERIFY(QDir().mkpath(m_home->root() + u"/keys"_s));
        const QString target =
            makeKey(*m_home, m_home->root() + u"/keys/id_target"_s, u"ed25519"_s, u"old"_s);
        QVERIFY(!target.isEmpty());
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0400) == 0);
        const QString link = m_home->sshPath(u"id_link"_s);
        QVERIFY(QFile::link(target, link));

        operations().changePassphrase(link, u"old"_s, u"new"_s);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QCOMPARE(modeOf(target), 0400);
        QVERIFY(opensWith(*m_home, target, u"new"_s));
        QCOMPARE(entries(m_home->sshDir()), QStringList{u"id_link"_s});
        QCOMPARE(entries(m_home->root() + u"/keys"_s), (QStringList{u"id_target"_s, u"id_target.pub"_s}));
    }

    // A tool that reports success but leaves a key that doesn't open with the new passphrase
    // (as ssh's reader did with a passphrase cut at a line break) doesn't replace the key.
    void passphraseChangeChecksTheResult() {
        const QString key = makeKey(*m_home, m_home->sshPath(u"id_checked"_s), u"ed25519"_s, u"old"_s);
        QVERIFY(!key.isEmpty());
        const QByteArray before = TestHome::read(key);
        const QByteArray real = QFile::encodeName(m_home->tool(u"ssh-keygen"_s));
        // For -p it sets another passphrase than the one asked for; -y runs the real tool.
        const QString liar = writeScript(*m_home, u"lying-ssh-keygen"_s,
                                         "if [ \"$1\" = -p ]; then\n"
                                         "  for last; do :; done\n"
                                         "  exec '" +
                                             real +
                                             "' -p -P old -N other -f \"$last\" >/dev/null\n"
                                             "fi\n"
                                             "exec '" +
                                             real + "' \"$@\"\n");
        const auto error = failure<KeyOperationError>(
            [&] { operationsWithKeygen(liar).changePassphrase(key, u"old"_s, u"new"_s); });
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyOperationError::Kind::toolFailed);
        QCOMPARE(TestHome::read(key), before);
        QCOMPARE(leftovers(), QStringList());
    }

    // Another process of the same user connects first and asks for the passphrase: it gets
    // nothing, and the tool that was started still gets its answer.
    void askpassAnswersOnlyTheStartedTool() {
        const QString marker = m_home->root() + u"/raced"_s;
        QProcess intruder;
        intruder.start(QStringLiteral(KEYLOFT_ASKPASS_INTRUDER), {runtimeFolder(), marker});
        QVERIFY(intruder.waitForStarted());
        // The tool waits until the intruder has had its try, then asks.
        const QString tool = writeScript(*m_home, u"patient-tool"_s,
                                         "i=0\n"
                                         "while [ ! -e '" +
                                             QFile::encodeName(marker) +
                                             "' ] && [ $i -lt 1200 ]; do\n"
                                             "  sleep 0.05; i=$((i+1))\n"
                                             "done\n"
                                             "answer=$(\"$SSH_ASKPASS\" 'Enter new passphrase: ') || exit 3\n"
                                             "echo \"tool got: $answer\"\n");
        ProcessResult result;
        QString error;
        try {
            result =
                operations().runTool(tool, {}, AskpassSession::changeRules(u"old"_s, u"Secret-4711"_s), 120);
        } catch (const KeyloftError &failed) {
            error = failed.message();
        }
        QVERIFY(intruder.waitForFinished(60000));
        const QByteArray taken = intruder.readAllStandardOutput();
        QCOMPARE(taken, QByteArray("reply:"));
        QCOMPARE(error, QString());
        QCOMPARE(result.status, 0);
        QCOMPARE(result.standardOutput().trimmed(), u"tool got: Secret-4711"_s);
    }

    // A full disk while writing the new .pub leaves the old one where it was.
    void regenerateOnAFullDiskKeepsTheOldPublicKey() {
        const bool small = smallSSHDisk();
        const QString path = makeKey(*m_home, m_home->sshPath(u"id_pub"_s), u"ed25519"_s, {}, u"new"_s);
        QVERIFY(!path.isEmpty());
        const QByteArray old = "ssh-ed25519 AAAAold kept\n";
        m_home->write(path + u".pub"_s, old, 0644);
        std::optional<KeyFileError> error;
        if (small) {
            QVERIFY(DiskFaults::fill(m_home->sshDir()));
            error = failure<KeyFileError>(
                [&] { operations().regeneratePublicKey(key(u"id_pub"_s), std::nullopt); });
        } else {
            const DiskFaults::FileSizeLimit limit(0);
            error = failure<KeyFileError>(
                [&] { operations().regeneratePublicKey(key(u"id_pub"_s), std::nullopt); });
        }
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyFileError::Kind::writeFailed);
        QCOMPARE(error->code(), small ? ENOSPC : EFBIG);
        QCOMPARE(TestHome::read(path + u".pub"_s), old);
        QCOMPARE(leftovers(), QStringList());
    }

    // A move to the Trash whose record came out empty is undone and reported.
    void trashWithoutItsRecordIsUndone() {
        const bool small = smallSSHDisk();
        const QString path = makeKey(*m_home, m_home->sshPath(u"id_trash"_s), u"ed25519"_s, {});
        QVERIFY(!path.isEmpty());
        const QByteArray before = TestHome::read(path);
        std::optional<KeyFileError> error;
        if (small) {
            QVERIFY(DiskFaults::fill(m_home->sshDir()));
            error = failure<KeyFileError>([&] { operations().trash(key(u"id_trash"_s)); });
        } else {
            const DiskFaults::FileSizeLimit limit(0);
            error = failure<KeyFileError>([&] { operations().trash(key(u"id_trash"_s)); });
        }
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyFileError::Kind::trashFailed);
        QVERIFY2(error->message().contains(u"couldn't record where the file came from"_s) &&
                     error->message().endsWith(u"the file was left where it was."_s),
                 qPrintable(error->message()));
        QCOMPARE(TestHome::read(path), before);
        QVERIFY(QFileInfo::exists(path + u".pub"_s));
    }

    // When the .pub copy fails, the private copy of this import goes too: a retry works.
    void importRemovesItsPrivateCopyWhenThePublicCopyFails() {
        const QString folder = m_home->root() + u"/import"_s;
        QVERIFY(QDir().mkpath(folder));
        const QString source = makeKey(*m_home, folder + u"/id_imported"_s, u"ed25519"_s, {});
        QVERIFY(!source.isEmpty());
        const QByteArray publicKey = TestHome::read(source + u".pub"_s);
        QVERIFY(QFile::remove(source + u".pub"_s));
        QVERIFY(QDir().mkpath(source + u".pub"_s)); // a folder can't be copied as a file

        const auto error = failure<KeyFileError>([&] { operations().importKey(source); });
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyFileError::Kind::copyFailed);
        QCOMPARE(entries(m_home->sshDir()), QStringList());

        QVERIFY(QDir(source + u".pub"_s).removeRecursively());
        m_home->write(source + u".pub"_s, publicKey, 0644);
        QCOMPARE(operations().importKey(source), m_home->sshPath(u"id_imported"_s));
        QCOMPARE(entries(m_home->sshDir()), (QStringList{u"id_imported"_s, u"id_imported.pub"_s}));
    }

    // Stopped after any step, a rename leaves a complete pair under the old or the new name.
    void renameStoppedAtEachStepLeavesAPair_data() {
        QTest::addColumn<QString>("stopAt");
        QTest::newRow("after linking the private key") << u"linked private key"_s;
        QTest::newRow("after linking the public key") << u"linked public key"_s;
        QTest::newRow("after removing the old public key") << u"removed old public key"_s;
    }
    void renameStoppedAtEachStepLeavesAPair() {
        QFETCH(QString, stopAt);
        const QString path = makeKey(*m_home, m_home->sshPath(u"id_old"_s), u"ed25519"_s, {});
        QVERIFY(!path.isEmpty());
        const QByteArray privateKey = TestHome::read(path);
        const QByteArray publicKey = TestHome::read(path + u".pub"_s);

        KeyOperations stopping = operations();
        bool stopped = false;
        stopping.setStepHook([&](const char *step) {
            if (stopAt == QLatin1String(step)) {
                stopped = true;
                throw Killed{};
            }
        });
        QVERIFY_THROWS_EXCEPTION(Killed, stopping.rename(key(u"id_old"_s), u"id_new"_s));
        QVERIFY(stopped);

        const auto completePair = [&](const QString &name) {
            return TestHome::read(m_home->sshPath(name)) == privateKey &&
                   TestHome::read(m_home->sshPath(name + u".pub"_s)) == publicKey;
        };
        QVERIFY2(completePair(u"id_old"_s) || completePair(u"id_new"_s),
                 qPrintable(entries(m_home->sshDir()).join(u", "_s)));
    }

    // Only folders of exactly the leftover forms, and only those whose process is gone.
    void removeLeftovers() {
        const QString dead = QString::number(deadPid());
        const QString alive = QString::number(::getpid());
        const auto folder = [](const QString &path) {
            QVERIFY(QDir().mkpath(path));
            QFile file(path + u"/id_new"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        const QStringList removed{u".keyloft-new-"_s + dead + u"-aB3dE9"_s};
        const QStringList kept{
            u".keyloft-new-"_s + alive + u"-aB3dE9"_s, // a live run's
            u".keyloft-new-aB3dE9"_s,                  // no owner in the name
            u".keyloft-new-"_s + dead + u"-aB3"_s,     // not the form
            u"keyloft-new-"_s + dead + u"-aB3dE9"_s,   // not the form
            u"id_ed25519"_s,
        };
        for (const QString &name : removed + kept)
            folder(m_home->sshPath(name));
        m_home->write(m_home->sshPath(u".keyloft-new-"_s + dead + u"-fiLeXx"_s), "a file, not a folder");

        const QStringList runtimeRemoved{u"quillo."_s + dead + u".Zz9yY8"_s};
        const QStringList runtimeKept{u"quillo."_s + alive + u".Zz9yY8"_s, u"quillo.Zz9yY8"_s};
        for (const QString &name : runtimeRemoved + runtimeKept)
            folder(runtimeFolder() + u'/' + name);
        const AskpassSession live(m_home->environment().askpassExecutable, {});
        // Another user's folder of the same form, in a shared temporary folder.
        const QString foreign = u"quillo."_s + dead + u".Foreig"_s;
        folder(runtimeFolder() + u'/' + foreign);
        // (Without root it can't be made another user's, and is removed as ours.)
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(runtimeFolder() + u'/' + foreign).constData(), 65534, 65534) ==
                    0);

        // Copies of dragged keys in the temporary folder.
        const QString temporary = m_home->root() + u"/tmp"_s;
        const QStringList dragRemoved{u"keyloft-drag-"_s + dead + u"-Zz9yY8"_s};
        const QStringList dragKept{u"keyloft-drag-"_s + alive + u"-Zz9yY8"_s, u"keyloft-drag-Zz9yY8"_s,
                                   u"keyloft-drag-"_s + dead + u"-Zz9"_s};
        for (const QString &name : dragRemoved + dragKept)
            folder(temporary + u'/' + name);
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary));
        KeyOperations::removeLeftovers(m_home->environment());
        qputenv("TMPDIR", savedTemporary);
        QStringList expectedDrag = dragKept;
        expectedDrag.sort();
        QCOMPARE(entries(temporary), expectedDrag);

        QStringList expected = kept;
        expected << u".keyloft-new-"_s + dead + u"-fiLeXx"_s;
        expected.sort();
        QCOMPARE(entries(m_home->sshDir()), expected);
        QStringList expectedRuntime = runtimeKept;
        expectedRuntime << QFileInfo(QFileInfo(live.socketPath()).path()).fileName();
        if (::geteuid() == 0)
            expectedRuntime << foreign;
        expectedRuntime.sort();
        QCOMPARE(entries(runtimeFolder()), expectedRuntime);
        QVERIFY(QFileInfo::exists(live.socketPath()));
    }

    // A window killed with SIGKILL during an analysis whose ssh -G waits on a Match exec
    // command, after a drag: none of the tools it started goes on, and the next start removes
    // the drag folder.
    void killedWindowLeavesNoToolsAndItsDragFolderGoes() {
        m_home->write(m_home->sshPath(u"config"_s), "Match exec \"sleep 300\"\n  User nobody\n");
        const QString temporary = m_home->root() + u"/tmp"_s;
        QVERIFY(QDir().mkpath(temporary));
        const SSHEnvironment env = m_home->environment();
        QProcess window;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(u"TMPDIR"_s, temporary);
        variables.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        window.setProcessEnvironment(variables);
        window.start(QStringLiteral(KEYLOFT_STORE_HELPER),
                     {u"analyse"_s, env.homeDir, env.backupsDir, env.sshPath});
        QVERIFY(window.waitForStarted());
        QVERIFY(window.waitForReadyRead(60000));
        const QString drag = QString::fromUtf8(window.readLine()).trimmed();
        QVERIFY2(drag.startsWith(temporary + u"/keyloft-drag-"_s + QString::number(window.processId())),
                 qPrintable(drag));
        const pid_t root = pid_t(window.processId());
        const auto sleeping = [&] {
            const QList<pid_t> live = liveDescendants(root);
            return std::any_of(live.cbegin(), live.cend(),
                               [](pid_t pid) { return commandOf(pid).startsWith(u"sleep 300"_s); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(sleeping(), 60000);
        const QList<pid_t> started = liveDescendants(root);

        QCOMPARE(::kill(root, SIGKILL), 0);
        QVERIFY(window.waitForFinished(10000));
        const auto stillRunning = [&] {
            QStringList running;
            for (const pid_t pid : started) {
                QFile file(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
                if (file.open(QIODevice::ReadOnly) && !file.readAll().contains(") Z "))
                    running << QString::number(pid) + u": "_s + commandOf(pid);
            }
            return running;
        };
        QTRY_COMPARE_WITH_TIMEOUT(stillRunning(), QStringList(), 10000);

        QVERIFY(QFileInfo::exists(drag));
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary));
        KeyOperations::removeLeftovers(env);
        qputenv("TMPDIR", savedTemporary);
        QVERIFY(!QFileInfo::exists(drag));
    }

    void removeLeftoversReportsWhatItCouldNotRemove() {
        if (!DiskFaults::hasPrivateMountNamespace())
            QSKIP("a folder that can't be removed needs a mount point, so a mount namespace of our own");
        const QString dead = QString::number(deadPid());
        const QString stuck = m_home->sshPath(u".keyloft-new-"_s + dead + u"-Stuck1"_s);
        const QString loose = m_home->sshPath(u".keyloft-new-"_s + dead + u"-Loose1"_s);
        QVERIFY(QDir().mkpath(stuck) && QDir().mkpath(loose));
        const DiskFaults::SmallDisk busy(stuck, 64 * 1024); // a mount point can't be removed
        QVERIFY(busy.isMounted());
        const auto error =
            failure<KeyFileError>([&] { KeyOperations::removeLeftovers(m_home->environment()); });
        QVERIFY(error);
        QCOMPARE(error->kind(), KeyFileError::Kind::removeFailed);
        QCOMPARE(error->path(), stuck);
        QCOMPARE(error->message(), u"Couldn't remove \u201C"_s + stuck +
                                       u"\u201D, left over from an earlier run: "_s + qt_error_string(EBUSY));
        QVERIFY(!QFileInfo::exists(loose));
    }
};

int main(int argc, char **argv) {
    // Before any thread exists: the namespace must hold the whole process.
    DiskFaults::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestKeyFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestKeyFaults.moc"
