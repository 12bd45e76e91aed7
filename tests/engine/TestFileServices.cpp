/*
 * Checks the services that change files on disk: time-stamped backups and their pruning, atomic
 * writes, and the clearing of temporaries that a dead process left behind. Each test works in its
 * own TestHome and compares folder listings, contents and modes before and after a call. Backup
 * tests that depend on names pass their own clock to BackupManager, so the time stamps are known
 * in advance. Some tests change state of the whole process, such as the umask, TZ, the file-size
 * limit or a signal's handling, and put it back before their checks. Runs that have to die, or to
 * act as another user, go through helpers.
 */
#include <csignal>
#include <ctime>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "ConfigStore.h"
#include "ConfigStoreTestSupport.h"
#include "FileServices.h"
#include "ProcessRunner.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The result includes the setuid,
// setgid and sticky bits; -1 means the path couldn't be examined.
int modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// True for a dangling link as well, because lstat doesn't follow it.
bool isSymlink(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Hidden is needed because temporaries start with a dot, and System because Qt lists broken links
// only with it. Sorting lets two listings be compared directly.
QStringList entries(const QString &folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Matches temporaries with or without a process number before the eight hex digits, since the
// middle of the pattern accepts anything.
QStringList temporaryFiles(const QString &folder) {
    return entries(folder).filter(QRegularExpression(u"^\\..*\\.[0-9A-F]{8}\\.tmp$"_s));
}

// Asks BackupManager itself what counts as a backup, so foreign entries in the folder drop out.
// The order stays sorted.
QStringList backupNames(const QString &folder) {
    QStringList names;
    for (const QString &name : entries(folder)) {
        if (BackupManager::isBackupName(name))
            names.append(name);
    }
    return names;
}

// A local time that every backup name in these tests starts from.
QDateTime base() {
    // In UTC, the zone that backup names use, this instant reads 20240131-174502-117 whatever the
    // zone of the machine.
    return QDateTime(QDate(2024, 1, 31), QTime(17, 45, 2, 117), Qt::UTC);
}

// Sets the process's file-creation mask for one scope.
class UmaskScope {
public:
    // umask() returns the mask it replaces, which is the one way to read it without a second call.
    // The mask holds for the whole process, so a scope should enclose just the call under test.
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// The ways in which the write test makes AtomicWriter fail. Each one needs its own preparation and
// its own check afterwards.
enum class WriteFailure { targetIsFolder, missingFolder, fileSizeLimit };

} // namespace

// Lets the enum serve as a column type in a QTest data table.
Q_DECLARE_METATYPE(WriteFailure)

class TestFileServices : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    QString backupsDir() const { return m_home->environment().backupsDir; }

private Q_SLOTS:
    void init() {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
    }
    // Qt Test runs this after each test function and data row, also when a check failed, so the
    // home is gone before the next one is made.
    void cleanup() { m_home.reset(); }

    void backupCopiesTheLinkTargetUnderATimeStampedName() {
        const QString target = m_home->homeDir() + u"/dotfiles/ssh_config"_s;
        m_home->write(target, "Host a\n", 0644);
        QVERIFY(QFile::link(target, m_home->sshPath(u"config"_s)));

        // The 30 is the number of backups kept per file, and the function supplies the current
        // time.
        const BackupManager backups(backupsDir(), 30, [] { return base(); });
        std::optional<QString> copy;
        {
            // A mask that would take the owner's write bit from what is created.
            const UmaskScope scope{0277};
            copy = backups.backup(m_home->sshPath(u"config"_s));
        }

        // The name ends in ssh_config, the target's file name, and not in config, the name of the
        // link.
        QCOMPARE(copy, backupsDir() + u"/20240131-174502-117-ssh_config"_s);
        QCOMPARE(TestHome::read(*copy), "Host a\n"_ba);
        // With mask 0277 a file created as 0600 would end up as 0400 and a folder created as 0700
        // as 0500. The full modes can only come from setting them after creation.
        QCOMPARE(modeOf(*copy), 0600);
        // The folder and the parents it needed are private.
        for (const QString &folder : {backupsDir(), m_home->homeDir() + u"/.local"_s})
            QCOMPARE(modeOf(folder), 0700);
    }

    // A missing file is no error: there is nothing to save, so the result is empty. The backups
    // folder isn't created either, nor is its parent .local.
    void backupOfAMissingFileCreatesNothing() {
        const BackupManager backups(backupsDir(), 30);
        QCOMPARE(backups.backup(m_home->sshPath(u"config"_s)), std::nullopt);
        QCOMPARE(backups.backup(m_home->sshPath(u"nowhere/config"_s)), std::nullopt);
        QVERIFY(!QFileInfo::exists(m_home->homeDir() + u"/.local"_s));
    }

    // Private modes are for folders the backup creates. One that exists already keeps the mode its
    // owner chose, here 0755.
    void backupKeepsTheModeOfAnExistingFolder() {
        QVERIFY(QDir().mkpath(backupsDir()));
        QVERIFY(::chmod(QFile::encodeName(backupsDir()).constData(), 0755) == 0);
        m_home->write(m_home->sshPath(u"config"_s), "x");
        QVERIFY(BackupManager(backupsDir(), 30).backup(m_home->sshPath(u"config"_s)));
        QCOMPARE(modeOf(backupsDir()), 0755);
    }

    void backupsInTheSameMillisecondGetNamesOfTheirOwn() {
        const QString config = m_home->sshPath(u"config"_s);
        // The clock stands still, so the second and third copies would get the name of the first.
        const BackupManager backups(backupsDir(), 30, [] { return base(); });
        QStringList copies;
        for (const QByteArray &text : {"one"_ba, "two"_ba, "three"_ba}) {
            m_home->write(config, text);
            const auto copy = backups.backup(config);
            QVERIFY(copy);
            copies.append(*copy);
        }
        QCOMPARE(copies[0], backupsDir() + u"/20240131-174502-117-config"_s);
        // On a collision four hex digits go between the time stamp and the file name. The first
        // copy keeps the plain name and is not overwritten.
        const QRegularExpression unique(u"/20240131-174502-117-[0-9A-F]{4}-config$"_s);
        QVERIFY2(unique.match(copies[1]).hasMatch(), qPrintable(copies[1]));
        QVERIFY2(unique.match(copies[2]).hasMatch(), qPrintable(copies[2]));
        QVERIFY(copies[1] != copies[2]);
        QCOMPARE(TestHome::read(copies[0]), "one"_ba);
        QCOMPARE(TestHome::read(copies[1]), "two"_ba);
        QCOMPARE(TestHome::read(copies[2]), "three"_ba);
    }

    void pruningKeepsTheNewestBackupsAndNoForeignEntryGoes() {
        // The last name is a complete time stamp without a file name after it, so it doesn't count
        // as a backup. Pruning must leave each of these alone.
        const QStringList foreign{u".hidden"_s, u"2024-notes"_s, u"README"_s, u"20240131-174502-117"_s};
        for (const QString &name : foreign)
            m_home->write(backupsDir() + u'/' + name, "mine");
        QVERIFY(QDir().mkpath(backupsDir() + u"/a-folder"_s));

        int tick = 0;
        // Each call moves the clock on by one millisecond, so the names are distinct and sort in
        // the order they were made.
        const BackupManager backups(backupsDir(), 30, [&tick] { return base().addMSecs(tick++); });
        m_home->write(m_home->sshPath(u"config"_s), "c");
        m_home->write(m_home->sshPath(u"keyloft-managed.conf"_s), "r");
        // One copy of config, then 35 of the rules file, then two of config in one millisecond.
        QStringList made;
        for (int index = 0; index < 36; ++index) {
            const auto copy =
                backups.backup(m_home->sshPath(index ? u"keyloft-managed.conf"_s : u"config"_s));
            QVERIFY(copy);
            // The copy just made must survive the pruning that follows its own creation.
            QVERIFY(QFileInfo::exists(*copy));
            made.append(QFileInfo(*copy).fileName());
        }
        // After 36 backups the very first one is still there: the 35 of the other file don't count
        // against config.
        QVERIFY(QFileInfo::exists(backupsDir() + u'/' + made.first()));
        // This manager keeps two backups per file and its clock stands still, so the second copy
        // of config gets hex digits in its name.
        const BackupManager sameInstant(backupsDir(), 2, [] { return base().addSecs(60); });
        QStringList config{made.first()};
        for (int index = 0; index < 2; ++index)
            config.append(QFileInfo(*sameInstant.backup(m_home->sshPath(u"config"_s))).fileName());

        // Each file keeps its own newest: the only copy of config from before the rules
        // file's saves outlived them, until config's own copies (a collision among them)
        // pushed it out.
        QStringList expected = made.mid(6) + config.mid(1);
        // made[0] is the old copy of config and made[1] to made[35] are those of the rules file.
        // Keeping 30 of these 35 drops made[1] to made[5], so mid(6) is what remains;
        // config.mid(1) adds the two newest copies of config. Sorting matches the order of
        // backupNames().
        expected.sort();
        QCOMPARE(backupNames(backupsDir()), expected);
        QVERIFY(config[2].contains(QRegularExpression(u"-[0-9A-F]{4}-config$"_s)));
        for (const QString &name : foreign)
            QCOMPARE(TestHome::read(backupsDir() + u'/' + name), "mine"_ba);
        QVERIFY(QFileInfo(backupsDir() + u"/a-folder"_s).isDir());
    }

    // Names carry UTC: where the clocks go back an hour, local names would sort a newer copy
    // below an older one and prune it first.
    void backupNamesAreInUTC() {
        // qgetenv() returns a null array for an unset variable, which lets the restore below tell
        // unset from empty.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
        QDateTime now;
        // The clock is read through a reference, so each round of the loop sets the time that the
        // next backup sees.
        const BackupManager backups(backupsDir(), 2, [&now] { return now; });
        const QString config = m_home->sshPath(u"config"_s);
        QStringList made;
        // Daylight saving time ends at 01:00 UTC: 02:30 and 02:50 summer time, then 02:10 and
        // 02:20 winter time.
        for (const QTime time : {QTime(0, 30), QTime(0, 50), QTime(1, 10), QTime(1, 20)}) {
            // The manager gets local times, 02:30 first, so it has to convert them to UTC itself.
            now = QDateTime(QDate(2024, 10, 27), time, Qt::UTC).toLocalTime();
            m_home->write(config, time.toString().toUtf8());
            made.append(QFileInfo(*backups.backup(config)).fileName());
        }
        // The zone goes back before the first check, because a failing QCOMPARE returns from the
        // function and would leave Berlin time to the tests that follow.
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();

        // 00:30 UTC was 02:30 on the local clock; the name shows 003000.
        QCOMPARE(made.first(), u"20241027-003000-000-config"_s);
        // Two are kept, and they are the last two made, although their local times were earlier on
        // the clock than those of the first two.
        QCOMPARE(backupNames(backupsDir()), made.mid(2));
    }

    void aBackupMadeAfterTheClockWentBackSurvivesItsPruning() {
        QDateTime now = base();
        const BackupManager backups(backupsDir(), 30, [&now] { return now; });
        const QString config = m_home->sshPath(u"config"_s);
        m_home->write(config, "old");
        QStringList made;
        // Fills the folder up to the limit of 30, so the next backup has to push one out.
        for (int index = 0; index < 30; ++index) {
            now = base().addMSecs(index);
            made.append(QFileInfo(*backups.backup(config)).fileName());
        }

        now = base().addSecs(-3600); // daylight saving time ended
        m_home->write(config, "new");
        const auto copy = backups.backup(config);
        QVERIFY(copy);
        QCOMPARE(QFileInfo(*copy).fileName(), u"20240131-164502-117-config"_s);
        QCOMPARE(TestHome::read(*copy), "new"_ba);
        // The new copy is stamped 16:45:02 and so sorts below all the others. Pruning by name
        // alone would delete it at once; instead the oldest of the earlier ones, made[0], goes and
        // 30 remain.
        QCOMPARE(backupNames(backupsDir()), QStringList{QFileInfo(*copy).fileName()} + made.mid(1));
    }

    void backupFailuresThrowAndPruneNothing() {
        // 31 backups, one more than kept: a pruning would show.
        QVERIFY(QDir().mkpath(backupsDir()));
        // The files are written directly and not through backup(), which would already have pruned
        // the surplus one.
        for (int index = 0; index < 31; ++index)
            m_home->write(backupsDir() + u'/' + base().addSecs(index).toString(u"yyyyMMdd-HHmmss-zzz"_s) +
                              u"-x"_s,
                          "x");
        const QStringList before = entries(backupsDir());

        // The file to back up is a folder: the copy fails and leaves no partial copy.
        QVERIFY(QDir().mkpath(m_home->sshPath(u"config"_s)));
        // QFAIL returns from the test, so a backup that doesn't throw ends it here.
        try {
            BackupManager(backupsDir(), 30).backup(m_home->sshPath(u"config"_s));
            QFAIL("no error");
        } catch (const POSIXError &error) {
            QCOMPARE(error.kind(), POSIXError::Kind::copyFailed);
            // A folder can be opened for reading, but reading bytes from it fails with EISDIR. The
            // error names the source and not the copy.
            QCOMPARE(error.code(), EISDIR);
            QCOMPARE(error.path(), m_home->sshPath(u"config"_s));
            QVERIFY2(error.message().contains(u"“"_s + m_home->sshPath(u"config"_s) + u"”"_s),
                     qPrintable(error.message()));
        }
        // Equal listings show two things: no partial copy was left, and the 31 backups were not
        // cut down to 30.
        QCOMPARE(entries(backupsDir()), before);

        // The backups folder lies below a plain file.
        m_home->write(m_home->sshPath(u"file"_s), "x");
        // A path that runs through a plain file can't become a folder, not even for root, so this
        // failure doesn't depend on who runs the test.
        const QString impossible = m_home->sshPath(u"file/Backups"_s);
        try {
            BackupManager(impossible, 30).backup(m_home->sshPath(u"file"_s));
            QFAIL("no error");
        } catch (const POSIXError &error) {
            QCOMPARE(error.kind(), POSIXError::Kind::folderNotCreated);
            QCOMPARE(error.code(), ENOTDIR);
            QCOMPARE(error.path(), impossible);
            QVERIFY2(error.message().contains(impossible), qPrintable(error.message()));
        }
    }

    // A run killed in the middle of a backup or a write (here by a file-size limit) leaves only
    // a temporary name: never a partial copy under a backup's name that would count toward
    // those kept. Clearing leftovers then takes exactly those whose process is gone: the copy
    // cut short goes, and the write cut short, which neither the file nor a backup holds, is
    // kept in the backups folder.
    void killedRunsLeaveOnlyTemporariesThatAreClearedLater() {
        const QString config = m_home->sshPath(u"config"_s);
        m_home->write(config, QByteArray(256 * 1024, '#'));
        const SSHEnvironment env = m_home->environment();
        // Runs the helper program as a process of its own, because the signal that ends it would
        // end this test too. The result is its exit status.
        const auto killed = [&](const QString &command, const QString &file) {
            return ProcessRunner::run(QStringLiteral(KEYLOFT_STORE_HELPER),
                                      {command, env.homeDir, env.backupsDir, env.sshPath, file},
                                      {{u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s}}, 60)
                .status;
        };
        // Death by a signal is reported as 128 plus the signal's number. SIGXFSZ is what a process
        // gets when it writes past its file-size limit.
        QCOMPARE(killed(u"killed-backup"_s, config), 128 + SIGXFSZ);
        QCOMPARE(killed(u"killed-write"_s, config), 128 + SIGXFSZ);
        QCOMPARE(TestHome::read(config), QByteArray(256 * 1024, '#'));
        QCOMPARE(backupNames(backupsDir()), QStringList());
        // The form that carries an owner: a dot, the file's name, the process number, eight
        // upper-case hex digits and tmp.
        const QRegularExpression temporary(u"^\\..+\\.[0-9]+\\.[0-9A-F]{8}\\.tmp$"_s);
        const QStringList partialBackups = entries(backupsDir()).filter(temporary);
        const QStringList partialWrites = entries(m_home->sshDir()).filter(temporary);
        QCOMPARE(partialBackups.size(), 1);
        QCOMPARE(partialWrites.size(), 1);
        QVERIFY(partialWrites.first().startsWith(u".config."_s));
        // Read now, because clearing removes this file and its bytes are compared with the kept
        // copy below.
        const QByteArray partial = TestHome::read(m_home->sshPath(partialWrites.first()));

        // What must stay: a name of the old form (no owner in it), one whose process runs (this
        // test's parent), one of another pattern, and a folder of the form.
        const QString parent = QString::number(::getppid());
        // Each name misses the form, or the condition, in one point: no process number, a process
        // that runs, lower-case digits, no leading dot, and text after tmp.
        const QStringList staying{u".config.1C9E04B7.tmp"_s, u".config."_s + parent + u".1C9E04B7.tmp"_s,
                                  u".config.123.1c9e04b7.tmp"_s, u"config.123.1C9E04B7.tmp"_s,
                                  u".config.123.1C9E04B7.tmp.bak"_s};
        for (const QString &name : staying)
            m_home->write(m_home->sshPath(name), "x");
        QVERIFY(QDir().mkpath(m_home->sshPath(u".folder.123.1C9E04B7.tmp"_s)));
        const QStringList before = entries(m_home->sshDir());

        const QStringList notes = ConfigStore(env).removeLeftovers();
        QStringList expected = before;
        // Of all the entries in the .ssh folder, just the interrupted write may go.
        expected.removeOne(partialWrites.first());
        QCOMPARE(entries(m_home->sshDir()), expected);
        // The interrupted backup is deleted without being kept: its source still holds everything.
        QCOMPARE(entries(backupsDir()).filter(temporary), QStringList());
        const QStringList kept = backupNames(backupsDir());
        QCOMPARE(kept.size(), 1);
        // The .kept ending marks a rescued version, and isBackupName() accepts it too.
        QVERIFY(kept.first().endsWith(u"-config.kept"_s));
        QCOMPARE(TestHome::read(backupsDir() + u'/' + kept.first()), partial);
        QCOMPARE(modeOf(backupsDir() + u'/' + kept.first()), 0600);
        QCOMPARE(notes,
                 QStringList{ConfigStore::keptLeftoverNote({config, backupsDir() + u'/' + kept.first()})});

        // A write in flight in this very process keeps its temporary.
        QCOMPARE(Leftovers::temporaryOwner(u".config."_s + QString::number(::getpid()) + u".0123ABCD.tmp"_s),
                 ::getpid());
        // A name of the old form has no process number, so no owner can be told from it. That is
        // why the one above stays.
        QCOMPARE(Leftovers::temporaryOwner(u".config.0123ABCD.tmp"_s), std::nullopt);
    }

    // A leftover is deleted only where its bytes are held elsewhere; a file moved aside whose
    // name is free goes back; anything else is kept in the backups folder, where pruning never
    // takes it.
    void leftoversAreDeletedOnlyWhereTheirVersionIsHeld_data() {
        // The leftover holds A in each row. The suffix tmp marks a write cut short, old a file
        // that had been moved aside.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("file");   // empty: no file
        QTest::addColumn<QByteArray>("backup"); // empty: none
        QTest::addColumn<bool>("backupIsKept");
        QTest::addColumn<QString>("outcome"); // "removed", "put back", "kept"
        QTest::newRow("holds what the file holds")
            << u"tmp"_s << "A"_ba << QByteArray() << false << u"removed"_s;
        QTest::newRow("holds what a backup holds") << u"tmp"_s << "B"_ba
                                                   << "A"_ba << false << u"removed"_s;
        // A version rescued earlier counts as a holder just as an ordinary backup does, so nothing
        // is kept twice.
        QTest::newRow("holds what a kept version holds") << u"tmp"_s << "B"_ba
                                                         << "A"_ba << true << u"removed"_s;
        QTest::newRow("held nowhere else") << u"tmp"_s << "B"_ba
                                           << "C"_ba << false << u"kept"_s;
        QTest::newRow("held nowhere else, no file")
            << u"tmp"_s << QByteArray() << QByteArray() << false << u"kept"_s;
        // A backup holds A here too, but putting the file back comes first, since its own name is
        // free.
        QTest::newRow("moved aside, its name free")
            << u"old"_s << QByteArray() << "A"_ba << false << u"put back"_s;
        QTest::newRow("moved aside, another file there")
            << u"old"_s << "B"_ba << QByteArray() << false << u"kept"_s;
        QTest::newRow("moved aside, the same file there")
            << u"old"_s << "A"_ba << QByteArray() << false << u"removed"_s;
    }
    void leftoversAreDeletedOnlyWhereTheirVersionIsHeld() {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, backup);
        QFETCH(bool, backupIsKept);
        QFETCH(QString, outcome);
        // A process that is gone.
        const pid_t gone = ::fork();
        // _exit() ends the child without running the cleanup it inherited from the parent, such as
        // flushing Qt Test's output a second time.
        if (gone == 0)
            ::_exit(0);
        // The wait that follows reaps the child. Until then its process number would still exist,
        // and the leftover's owner could pass for running.
        QVERIFY(gone > 0);
        ::waitpid(gone, nullptr, 0);

        const QString rules = m_home->sshPath(u"keyloft-managed.conf"_s);
        const QString leftover =
            m_home->sshPath(u".keyloft-managed.conf."_s + QString::number(gone) + u".0123ABCD."_s + suffix);
        m_home->write(leftover, "A");
        if (!file.isEmpty())
            m_home->write(rules, file, 0644);
        const BackupManager backups(backupsDir(), 30);
        // keep() takes the bytes from a file and backup() takes them from memory here. Both store
        // them under the name of the rules file, which is where the clearing looks.
        if (!backup.isEmpty()) {
            m_home->write(m_home->sshPath(u"scratch"_s), backup);
            if (backupIsKept)
                backups.keep(rules, m_home->sshPath(u"scratch"_s));
            else
                backups.backup(rules, backup);
        }
        const QStringList copiesBefore = backupNames(backupsDir());

        const Leftovers::Outcome cleared = Leftovers::clearIn(m_home->sshDir(), backups);
        QCOMPARE(cleared.failures, QStringList());
        QVERIFY(!QFileInfo::exists(leftover));
        QStringList copiesAfter = backupNames(backupsDir());
        if (outcome == u"kept"_s) {
            QCOMPARE(copiesAfter.size(), copiesBefore.size() + 1);
            // Taking out the names known before leaves the one new copy.
            for (const QString &name : copiesBefore)
                copiesAfter.removeOne(name);
            const QString copy = backupsDir() + u'/' + copiesAfter.first();
            QCOMPARE(cleared.kept, (QList<Leftovers::Kept>{{rules, copy}}));
            QCOMPARE(TestHome::read(copy), "A"_ba);
            // The kept version now counts as held, so a later leftover with the same bytes could
            // be dropped.
            QVERIFY(backups.holds(u"keyloft-managed.conf"_s, "A"_ba));
            // Pruning keeps 30 backups of the file, and the kept version besides.
            for (int i = 0; i < 31; ++i)
                backups.backup(rules, QByteArray::number(i));
            QVERIFY(QFileInfo::exists(copy));
        } else {
            QCOMPARE(cleared.kept, QList<Leftovers::Kept>());
            QCOMPARE(copiesAfter, copiesBefore);
        }
        // Only a file put back changes what stands under the name. In rows without a file the
        // expected content is empty.
        QCOMPARE(TestHome::read(rules), outcome == u"put back"_s ? "A"_ba : file);
    }

    // A leftover that can't be removed (here in a folder of root's, as another user) is
    // reported by name; the others still go.
    void leftoversThatCantBeRemovedAreReported() {
        // Only root can prepare files and then give up its rights to act as another user.
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        const SSHEnvironment env = m_home->environment();
        m_home->write(env.userConfigURL, "Include conf.d/*\n", 0644);
        m_home->write(m_home->sshPath(u"conf.d/team"_s), "Host team\n", 0644);
        // Linux process numbers stay far below 999999999, so no running process can own this
        // leftover.
        const QString stuck = m_home->sshPath(u"conf.d/.team.999999999.0123ABCD.tmp"_s);
        const QString gone = m_home->sshPath(u".config.999999999.0123ABCD.tmp"_s);
        m_home->write(stuck, "x");
        // What ~/.ssh/config holds: nothing to keep.
        m_home->write(gone, "Include conf.d/*\n", 0644);
        ::chmod(QFile::encodeName(m_home->sshPath(u"conf.d"_s)).constData(), 0755);
        // The function's result comes back as the status: 0 for the expected error, 1 for none and
        // 2 for another kind or text. Checks are made out here, on that number.
        const int status = ConfigStoreTestSupport::runAsNobody(*m_home, [&] {
            try {
                ConfigStore(env).removeLeftovers();
                return 1;
            } catch (const ConfigStoreError &error) {
                // The message names the file that stayed and the system's reason, and leaves out
                // the one that was removed.
                const QString expected =
                    u"Keyloft couldn't remove what an earlier run left behind: \u201C"_s + stuck +
                    u"\u201D (Permission denied)."_s;
                return error.kind() == ConfigStoreError::Kind::leftoversNotRemoved &&
                               error.message() == expected
                           ? 0
                           : 2;
            }
        });
        QCOMPARE(status, 0);
        QVERIFY(QFileInfo::exists(stuck));
        // The failure in conf.d must not stop the work in the .ssh folder.
        QVERIFY(!QFileInfo::exists(gone));
    }

    void writeSetsTheMode_data() {
        // mask is the umask during the write, and newFileMode is the mode asked for, which counts
        // only when the file doesn't exist yet.
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("newFileMode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("existing 0644 stays 0644") << 0644 << 022 << 0600 << u"Host a\n"_s << 0644;
        QTest::newRow("existing 0644 stays 0644 under umask 077")
            << 0644 << 077 << 0600 << u"Host a\n"_s << 0644;
        QTest::newRow("existing 0640 stays 0640") << 0640 << 022 << 0600 << u"Host a\n"_s << 0640;
        QTest::newRow("new file gets 0600 under umask 022") << -1 << 022 << 0600 << u"Host a\n"_s << 0600;
        QTest::newRow("new file gets 0600 under umask 077") << -1 << 077 << 0600 << u"Host a\n"_s << 0600;
        // Mask 077 would cut 0644 down to 0600 at creation, so the requested mode has to be set
        // explicitly.
        QTest::newRow("umask does not narrow a new 0644") << -1 << 077 << 0644 << u"Host a\n"_s << 0644;
        QTest::newRow("empty text gives an empty file") << 0644 << 022 << 0600 << QString() << 0644;
        QTest::newRow("new empty file") << -1 << 022 << 0600 << QString() << 0600;
        QTest::newRow("non-ASCII text as UTF-8") << -1 << 022 << 0600 << u"# Grüße 🔑\n"_s << 0600;
    }
    void writeSetsTheMode() {
        QFETCH(int, existingMode);
        QFETCH(int, mask);
        QFETCH(int, newFileMode);
        QFETCH(QString, text);
        QFETCH(int, expectedMode);
        const QString config = m_home->sshPath(u"config"_s);
        // The old text has 19 bytes and Host a with its line break has 7, so a write that didn't
        // replace the whole file would leave a visible tail.
        if (existingMode >= 0)
            m_home->write(config, "Host old\nHost old2\n", existingMode);
        {
            // The mask covers the write alone; the home's own files are prepared before it.
            const UmaskScope scope{mode_t(mask)};
            AtomicWriter::write(text, config, mode_t(newFileMode));
        }
        QCOMPARE(TestHome::read(config), text.toUtf8());
        QCOMPARE(modeOf(config), expectedMode);
        QCOMPARE(temporaryFiles(m_home->sshDir()), QStringList());
    }

    void writeThroughALinkReplacesItsTarget() {
        const QString dotfiles = m_home->homeDir() + u"/dotfiles"_s;
        const QString config = m_home->sshPath(u"config"_s);
        m_home->write(dotfiles + u"/config"_s, "old", 0640);
        // The link is relative and has to be resolved from the folder it lies in, .ssh, and not
        // from the current directory.
        QVERIFY(::symlink("../dotfiles/config", QFile::encodeName(config).constData()) == 0);

        AtomicWriter::write(u"new"_s, config, 0600);
        // Renaming a new file onto the link's own path would replace the link with a plain file
        // and cut it off from dotfiles.
        QVERIFY(isSymlink(config));
        QCOMPARE(QFile::symLinkTarget(config), dotfiles + u"/config"_s);
        QCOMPARE(TestHome::read(dotfiles + u"/config"_s), "new"_ba);
        // The target existed, so it keeps 0640 and the 0600 passed to write() is not used.
        QCOMPARE(modeOf(dotfiles + u"/config"_s), 0640);
        QCOMPARE(temporaryFiles(m_home->sshDir()), QStringList());
        // Both folders are checked, since a temporary could have been made beside the link or
        // beside its target.
        QCOMPARE(temporaryFiles(dotfiles), QStringList());

        // A dangling link gets its target made, with the new-file mode.
        const QString rules = m_home->sshPath(u"keyloft-managed.conf"_s);
        QVERIFY(QFile::link(dotfiles + u"/rules.conf"_s, rules));
        AtomicWriter::write(u"rules"_s, rules, 0600);
        // The file appears at the target's place, and the link itself stays as it was.
        QVERIFY(isSymlink(rules));
        QCOMPARE(TestHome::read(dotfiles + u"/rules.conf"_s), "rules"_ba);
        QCOMPARE(modeOf(dotfiles + u"/rules.conf"_s), 0600);
    }

    void writeFailureLeavesEverythingAsItWas_data() {
        QTest::addColumn<WriteFailure>("failure");
        QTest::addColumn<int>("code");
        QTest::newRow("target is a folder: the rename fails") << WriteFailure::targetIsFolder << EISDIR;
        QTest::newRow("missing folder: nothing is created") << WriteFailure::missingFolder << ENOENT;
        QTest::newRow("file size limit: the write fails") << WriteFailure::fileSizeLimit << EFBIG;
    }
    void writeFailureLeavesEverythingAsItWas() {
        QFETCH(WriteFailure, failure);
        QFETCH(int, code);
        QString target = m_home->sshPath(u"config"_s);
        switch (failure) {
        // Writing a file below config turns config into a folder, and a file can't be renamed over
        // a folder.
        case WriteFailure::targetIsFolder:
            m_home->write(target + u"/inside"_s, "kept");
            break;
        case WriteFailure::missingFolder:
            // The folder conf.d doesn't exist, and write() is expected to report that and not to
            // create it.
            target = m_home->sshPath(u"conf.d/config"_s);
            break;
        case WriteFailure::fileSizeLimit:
            m_home->write(target, "Host old\n", 0644);
            break;
        }
        const QStringList before = entries(m_home->sshDir());

        // As root no folder is unwritable, so the size limit makes the write itself fail.
        rlimit previous{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
        // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails
        // with EFBIG, which can be caught as an error.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (failure == WriteFailure::fileSizeLimit) {
            // The text is 9 times 100, or 900 bytes, far over the 16 allowed. Only the soft limit
            // is lowered; the hard one stays, so the process may raise it again.
            const rlimit limit{16, previous.rlim_max};
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }
        // The error is stored and checked later, because a failing check returns at once and would
        // leave the limit and the ignored signal in force.
        std::optional<POSIXError> caught;
        try {
            AtomicWriter::write(u"Host new\n"_s.repeated(100), target, 0600);
        } catch (const POSIXError &error) {
            caught = error;
        }
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousSignal);

        QVERIFY(caught);
        // The three failures share one kind and differ in the system code.
        QCOMPARE(caught->kind(), POSIXError::Kind::writeFailed);
        QCOMPARE(caught->code(), code);
        // The error names the path the caller asked for and not that of a temporary.
        QCOMPARE(caught->path(), target);
        QVERIFY2(caught->message().contains(u"“"_s + target + u"”"_s), qPrintable(caught->message()));
        QVERIFY2(caught->message().contains(qt_error_string(code)), qPrintable(caught->message()));

        // The listing covers names in the .ssh folder alone, so the contents are checked case by
        // case below.
        QCOMPARE(entries(m_home->sshDir()), before);
        switch (failure) {
        case WriteFailure::targetIsFolder:
            QCOMPARE(TestHome::read(target + u"/inside"_s), "kept"_ba);
            break;
        case WriteFailure::missingFolder:
            // Unlike a backup, which makes its folder, a write must leave a missing one missing.
            QVERIFY(!QFileInfo::exists(m_home->sshPath(u"conf.d"_s)));
            break;
        case WriteFailure::fileSizeLimit:
            QCOMPARE(TestHome::read(target), "Host old\n"_ba);
            // The old file keeps its mode as well as its text, so the failed write never touched
            // it.
            QCOMPARE(modeOf(target), 0644);
            break;
        }
    }
};

QTEST_GUILESS_MAIN(TestFileServices)
#include "TestFileServices.moc"
