#include "FileServices.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include "PosixIO.h"
#include "SSHEnvironment.h"

namespace {

QString joined(const QString &directory, const QString &name) {
    return directory.endsWith(u'/') ? directory + name : directory + u'/' + name;
}

QString lastComponent(const QString &path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The leading characters of a fresh random UUID, upper-case hexadecimal.
QString randomHex(int length) {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(length).toUpper();
}

// Linux closes the descriptor even when close() reports EINTR, so that is no failure.
int closeFile(int fd) {
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// Copies from one descriptor to another. Returns 0 or the error number.
int copyAll(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return 0;
        if (const int error = PosixIO::writeAll(to, buffer, size_t(count)))
            return error;
    }
}

// In UTC: local names would sort an hour wrong around the end of daylight saving time.
QString timeStamp(const QDateTime &when) {
    const QDateTime utc = when.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d%02d%02d-%02d%02d%02d-%03d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second(), time.msec());
}

QString describe(int code) {
    return qt_error_string(code);
}

int knownCode(int code) {
    return code > 0 ? code : EIO;
}

// The temporary files this process is writing right now, so that removing leftovers never
// takes one of ours whose name carries our own pid.
std::mutex inFlightMutex;
std::set<QString> inFlight;

// Holds a temporary name of this process from before its creation until it is renamed or
// removed: ".<name>.<pid>.<8 hex>.tmp" for a new file, ".old" for one moved aside.
class TemporaryName {
public:
    TemporaryName(const QString &folder, const QString &name, QStringView suffix = u".tmp")
        : m_path(joined(folder, u'.' + name + u'.' + QString::number(::getpid()) + u'.' + randomHex(8) +
                                    suffix.toString())),
          m_bytes(QFile::encodeName(m_path)) {
        const std::lock_guard lock(inFlightMutex);
        inFlight.insert(m_path);
    }
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;
    ~TemporaryName() {
        const std::lock_guard lock(inFlightMutex);
        inFlight.erase(m_path);
    }

    const QString &path() const { return m_path; }
    const char *bytes() const { return m_bytes.constData(); }

private:
    QString m_path;
    QByteArray m_bytes;
};

// The file a name stands for, as lstat sees it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &) const = default;
};

std::optional<Identity> identityOf(const char *path) {
    struct stat info {};
    if (::lstat(path, &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The file system has no hard links (some FUSE and CIFS mounts).
bool noHardLinks(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Gives the file `from` the name `to` only while no file stands there, then drops `from`:
// link(2) fails with EEXIST on every file system that has it. Without hard links, a rename
// right after a look that finds the name free, the smallest gap such a file system leaves.
int linkInPlace(const char *from, const char *to) {
    if (::link(from, to) != 0) {
        const int error = errno;
        // NFS may report EEXIST for a link it made when its first reply was lost.
        if (error == EEXIST && identityOf(from) && identityOf(from) == identityOf(to)) {
            ::unlink(from);
            return 0;
        }
        if (!noHardLinks(error))
            return error;
        struct stat info {};
        if (::lstat(to, &info) == 0)
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        return ::rename(from, to) == 0 ? 0 : errno;
    }
    ::unlink(from);
    return 0;
}

// Moves a file to a name that must not exist yet; EEXIST when it does.
int renameWithoutReplacing(const char *from, const char *to) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
#endif
    return linkInPlace(from, to);
}

// A file as it was read: which one, its size and its last change of content. A rename
// changes none of these; a write in place changes the time.
struct Version {
    Identity identity;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Version &other) const {
        return identity == other.identity && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

Version versionOf(const struct stat &info) {
    return Version{Identity{info.st_dev, info.st_ino}, info.st_size, info.st_mtim};
}

std::optional<Version> lstatVersion(const char *path) {
    struct stat info {};
    if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return versionOf(info);
}

// The version of a regular file whose bytes are `expected`, unchanged while they were read; none
// when it holds anything else or can't be read.
std::optional<Version> versionHolding(const char *path, const QByteArray &expected) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat before {};
    struct stat after {};
    std::optional<Version> version;
    if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && before.st_size == expected.size()) {
        QByteArray bytes(expected.size() + 1, Qt::Uninitialized);
        qsizetype done = 0;
        for (;;) {
            const ssize_t count = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            done += count;
            if (done == bytes.size())
                break;
        }
        bytes.truncate(done);
        if (bytes == expected && ::fstat(fd, &after) == 0 && versionOf(after) == versionOf(before))
            version = versionOf(before);
    }
    ::close(fd);
    return version;
}

// A regular file's bytes, read without following a link or waiting on a FIFO; none for
// anything else or when it can't be read (`error`, when given, then says why).
std::optional<QByteArray> readRegular(const char *path, int *error = nullptr) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        if (error)
            *error = statted ? EINVAL : errno;
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        bytes.append(buffer, count);
    }
    ::close(fd);
    return bytes;
}

// Swaps two names in one step. Returns 0 or the error number; EINVAL where there is no such call.
int exchange(const char *a, const char *b) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
#else
    (void)a;
    (void)b;
    return EINVAL;
#endif
}

// The file system (or the kernel) has no exchange.
bool noExchange(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// `temporary` holds what was taken from `target` by mistake (another program's save), and
// `ours` is what now stands at `target`. Swaps back until what comes out is ours: a save made
// on top of ours meanwhile is newer than the one just put back, so it goes back in its turn.
// Returns 0, the temporary gone, or the error number.
int putBack(const char *temporary, const char *target, std::optional<Identity> ours) {
    for (int round = 0; round < 16; ++round) {
        const std::optional<Identity> held = identityOf(temporary);
        int error = exchange(temporary, target);
        if (error == ENOENT) {
            // The target went away meanwhile: the save goes back under its name.
            error = renameWithoutReplacing(temporary, target);
            if (error == EEXIST)
                continue;
            return error;
        }
        if (error)
            return error;
        const std::optional<Identity> out = identityOf(temporary);
        if (!out || out == ours) {
            ::unlink(temporary);
            return 0;
        }
        ours = held;
    }
    return EAGAIN;
}

void syncFolder(const QString &folder) {
    // Makes a rename durable. The new content is in place by now, so a folder that refuses
    // fsync (some file systems do) does not turn the write into a failure.
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

POSIXError::POSIXError(Kind kind, const QString &path, int code, const QString &message)
    : KeyloftError(message), m_kind(kind), m_path(path), m_code(code) {}

POSIXError POSIXError::writeFailed(const QString &path, int code) {
    code = knownCode(code);
    return POSIXError(Kind::writeFailed, path, code,
                      QStringLiteral("Couldn't save “%1”: %2.").arg(path, describe(code)));
}

POSIXError POSIXError::lockFailed(const QString &path, int code) {
    code = knownCode(code);
    return POSIXError(Kind::lockFailed, path, code,
                      QStringLiteral("Couldn't lock “%1”: %2.").arg(path, describe(code)));
}

POSIXError POSIXError::folderNotCreated(const QString &path, int code) {
    code = knownCode(code);
    return POSIXError(
        Kind::folderNotCreated, path, code,
        QStringLiteral("Couldn't create the backups folder “%1”: %2.").arg(path, describe(code)));
}

POSIXError POSIXError::copyFailed(const QString &path, int code) {
    code = knownCode(code);
    return POSIXError(Kind::copyFailed, path, code,
                      QStringLiteral("Couldn't back up “%1”: %2.").arg(path, describe(code)));
}

BackupManager::BackupManager(QString directory, int keep, Clock clock)
    : m_directory(std::move(directory)), m_keep(keep), m_clock(std::move(clock)) {}

bool BackupManager::isBackupName(const QString &name) {
    static const QRegularExpression form(QStringLiteral("^[0-9]{8}-[0-9]{6}-[0-9]{3}-."));
    return form.match(name).hasMatch();
}

std::optional<QString> BackupManager::backup(const QString &file) const {
    const QString resolved = resolvingSymlinks(file);
    const QByteArray resolvedBytes = QFile::encodeName(resolved);
    struct stat info {};
    if (::stat(resolvedBytes.constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;

    if (const int error = PosixIO::makeFolders(m_directory, 0700))
        throw POSIXError::folderNotCreated(m_directory, error);
    const int source = ::open(resolvedBytes.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        throw POSIXError::copyFailed(file, errno);
    const PosixIO::FileDescriptor sourceFile(source);
    const QString name = lastComponent(resolved);
    const QString copy = place(file, name, [source](int to) { return copyAll(source, to); });
    prune(lastComponent(copy), name);
    return copy;
}

QString BackupManager::backup(const QString &file, QByteArrayView bytes) const {
    const QString name = lastComponent(resolvingSymlinks(file));
    const QString copy = place(
        file, name, [bytes](int to) { return PosixIO::writeAll(to, bytes.data(), size_t(bytes.size())); });
    prune(lastComponent(copy), name);
    return copy;
}

QString BackupManager::keep(const QString &file, const QString &from) const {
    const QByteArray fromBytes = QFile::encodeName(from);
    const int source = ::open(fromBytes.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (source < 0)
        throw POSIXError::copyFailed(from, errno);
    const PosixIO::FileDescriptor sourceFile(source);
    const QString copy = place(from, lastComponent(file) + QStringLiteral(".kept"),
                               [source](int to) { return copyAll(source, to); });
    // The copy is durable by now. Where `from` can't go, it stays the only one: it is named
    // where it is, and the copy would only say the same twice.
    if (::unlink(fromBytes.constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        ::unlink(QFile::encodeName(copy).constData());
        throw POSIXError::copyFailed(from, error);
    }
    return copy;
}

bool BackupManager::holds(const QString &fileName, const QByteArray &bytes) const {
    const QStringList entries =
        QDir(m_directory)
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort);
    for (const QString &entry : entries) {
        if (!isCopyOf(entry, fileName, true))
            continue;
        const QByteArray path = QFile::encodeName(joined(m_directory, entry));
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && info.st_size == bytes.size() &&
            readRegular(path.constData()) == bytes)
            return true;
    }
    return false;
}

bool BackupManager::isCopyOf(const QString &entry, const QString &fileName, bool orKept) {
    if (!isBackupName(entry))
        return false;
    // After "yyyyMMdd-HHmmss-SSS-": the file's name, or a collision tag and the name.
    QStringView rest = QStringView(entry).mid(20);
    if (orKept && rest.endsWith(u".kept"))
        rest.chop(5);
    const auto isCollisionTag = [](QStringView tag) {
        return tag.size() == 5 && tag[4] == u'-' && std::all_of(tag.begin(), tag.end() - 1, [](QChar c) {
                   return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
               });
    };
    return rest == fileName ||
           (rest.size() == fileName.size() + 5 && rest.endsWith(fileName) && isCollisionTag(rest.left(5)));
}

QString BackupManager::place(const QString &file, const QString &name,
                             const std::function<int(int)> &fill) const {
    if (const int error = PosixIO::makeFolders(m_directory, 0700))
        throw POSIXError::folderNotCreated(m_directory, error);

    const auto now = [this] { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); };
    QString copyName = timeStamp(now()) + u'-' + name;

    const TemporaryName temporary(m_directory, copyName);
    const int copy = ::open(temporary.bytes(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0)
        throw POSIXError::copyFailed(file, errno);
    int error = fill(copy);
    // open() gave 0600 less the umask; a failure here leaves a copy that is, if anything,
    // more private, so it is ignored.
    ::fchmod(copy, 0600);
    if (!error && ::fsync(copy) != 0)
        error = errno;
    if (const int closeError = closeFile(copy); !error)
        error = closeError;

    // The name is taken only when free: a second backup in the same millisecond gets a name
    // of its own instead of overwriting the first.
    QString copyPath = joined(m_directory, copyName);
    for (int attempt = 0; !error; ++attempt) {
        error = renameWithoutReplacing(temporary.bytes(), QFile::encodeName(copyPath).constData());
        if (error != EEXIST || attempt == 15)
            break;
        error = 0;
        copyName = timeStamp(now()) + u'-' + randomHex(4) + u'-' + name;
        copyPath = joined(m_directory, copyName);
    }
    if (error) {
        ::unlink(temporary.bytes());
        throw POSIXError::copyFailed(file, error);
    }
    // The copy stands for a file about to be replaced, so it must outlast a crash as well.
    syncFolder(m_directory);
    return copyPath;
}

void BackupManager::prune(const QString &justMade, const QString &fileName) const {
    // Only copies of the same file take part, so one file's saves never push out the only
    // copy of another, and a foreign entry or a kept version is never removed; the copy just
    // made always stays, even when the clock went back and its name sorts below older ones.
    const QStringList entries =
        QDir(m_directory)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList others;
    for (const QString &entry : entries) {
        if (entry != justMade && isCopyOf(entry, fileName, false))
            others.append(entry);
    }
    std::sort(others.begin(), others.end(), std::greater<>());
    for (qsizetype index = std::max(0, m_keep - 1); index < others.size(); ++index)
        ::unlink(QFile::encodeName(joined(m_directory, others[index])).constData());
}

void AtomicWriter::write(const QString &text, const QString &path, mode_t newFileMode) {
    writeBytes(text.toUtf8(), path, newFileMode);
}

// Where a write lands (a link's target, so links stay links) and the mode the new file gets: the
// existing file's, else the given one.
struct WriteTarget {
    QString resolved;
    QByteArray resolvedBytes;
    QString folder;
    mode_t mode;
};

static WriteTarget writeTarget(const QString &path, mode_t newFileMode) {
    WriteTarget target;
    target.resolved = resolvingSymlinks(path);
    target.resolvedBytes = QFile::encodeName(target.resolved);
    target.folder = PosixIO::folderOf(target.resolved);
    target.mode = newFileMode & 07777;
    if (struct stat info{}; ::stat(target.resolvedBytes.constData(), &info) == 0)
        target.mode = info.st_mode & 07777;
    return target;
}

// Creates the temporary and fills it, synced and with the mode; throws when it can't be created,
// and gives the errno of a later failure (0 when all is written).
static int fillTemporary(const char *temporaryBytes, QByteArrayView bytes, mode_t mode, const QString &path) {
    const int fd = ::open(temporaryBytes, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw POSIXError::writeFailed(path, errno);
    int error = PosixIO::writeAll(fd, bytes.data(), size_t(bytes.size()));
    // fchmod because open() applied the umask to the mode.
    if (!error && ::fchmod(fd, mode) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (const int closeError = closeFile(fd); !error)
        error = closeError;
    return error;
}

void AtomicWriter::writeBytes(QByteArrayView bytes, const QString &path, mode_t newFileMode) {
    const auto [resolved, resolvedBytes, folder, mode] = writeTarget(path, newFileMode);
    const TemporaryName temporary(folder, lastComponent(resolved));
    const char *temporaryBytes = temporary.bytes();
    int error = fillTemporary(temporaryBytes, bytes, mode, path);
    if (!error && ::rename(temporaryBytes, resolvedBytes.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporaryBytes);
        throw POSIXError::writeFailed(path, error);
    }

    syncFolder(folder);
}

namespace {

// The new file at `temporary` takes the place of the one at `target`, on a file system without
// the exchange: the file is moved aside (a rename takes whichever version stands there), checked
// against the version the write was based on and put back when it is another, and the new file
// takes the name only while it is free. Between moving aside and putting either file in place,
// the one call that checks: a reader finds no file only that long.
bool replaceAside(const char *temporary, const char *target, const QString &path, const QString &folder,
                  const std::function<bool(const char *)> &isBase, const AtomicWriter::Steps &steps) {
    const TemporaryName aside(folder, lastComponent(QFile::decodeName(target)), u".old");
    if (::rename(target, aside.bytes()) != 0) {
        const int error = errno;
        // NFS may report ENOENT for a rename it made when its first reply was lost.
        if (error != ENOENT || !identityOf(aside.bytes())) {
            ::unlink(temporary);
            if (error == ENOENT)
                return false; // removed since it was read
            throw POSIXError::writeFailed(path, error);
        }
    }
    if (steps.swapped)
        steps.swapped();
    if (!isBase(aside.bytes())) {
        // Another program's save: back in place at once. When a still newer one took the name
        // meanwhile, that one would have replaced it all the same.
        const int error = linkInPlace(aside.bytes(), target);
        ::unlink(temporary);
        if (error == EEXIST)
            ::unlink(aside.bytes());
        else if (error)
            throw POSIXError::writeFailed(path, error);
        return false;
    }
    const int error = linkInPlace(temporary, target);
    if (error == 0) {
        // Its content was kept before it was moved aside.
        ::unlink(aside.bytes());
        syncFolder(folder);
        return true;
    }
    ::unlink(temporary);
    if (error == EEXIST) {
        // Another program saved in that instant, on a free name: its save stays, as it would
        // have over the version moved aside.
        ::unlink(aside.bytes());
        return false;
    }
    linkInPlace(aside.bytes(), target);
    throw POSIXError::writeFailed(path, error);
}

} // namespace

bool AtomicWriter::replaceIf(QByteArrayView bytes, const QString &path, mode_t newFileMode,
                             const std::optional<QByteArray> &expected, const Steps &steps) {
    const auto [resolved, resolvedBytes, folder, mode] = writeTarget(path, newFileMode);
    const TemporaryName temporary(folder, lastComponent(resolved));
    const char *temporaryBytes = temporary.bytes();
    int error = fillTemporary(temporaryBytes, bytes, mode, path);
    const auto fail = [&](int code) {
        ::unlink(temporaryBytes);
        throw POSIXError::writeFailed(path, code);
    };
    if (error)
        fail(error);
    const std::optional<Identity> ours = identityOf(temporaryBytes);

    if (!expected) {
        if (steps.swapping)
            steps.swapping();
        error = renameWithoutReplacing(temporaryBytes, resolvedBytes.constData());
        if (error == EEXIST) {
            ::unlink(temporaryBytes);
            return false;
        }
        if (error)
            fail(error);
        if (steps.swapped)
            steps.swapped();
        syncFolder(folder);
        return true;
    }

    // The file the swap may replace, known by its version rather than read again after the
    // swap: the moment that our file stands in place of another program's save, before it is
    // swapped back, is then only as long as one lstat, too short for a reader to take it.
    const std::optional<Version> based = versionHolding(resolvedBytes.constData(), *expected);
    if (!based && readRegular(resolvedBytes.constData()) != expected) {
        ::unlink(temporaryBytes);
        return false;
    }
    const auto isBase = [&](const char *replaced) {
        return based ? lstatVersion(replaced) == based : readRegular(replaced) == expected;
    };
    // What is replaced is kept before it leaves its name, so no moment stands between the
    // replace and a copy of it that a killed process could leave without one.
    if (steps.keep) {
        try {
            steps.keep(*expected);
        } catch (...) {
            ::unlink(temporaryBytes);
            throw;
        }
    }
    if (steps.swapping)
        steps.swapping();
    error = exchange(temporaryBytes, resolvedBytes.constData());
    if (error == 0) {
        // The replaced file now lies at the temporary's name.
        if (steps.swapped)
            steps.swapped();
        if (isBase(temporaryBytes)) {
            ::unlink(temporaryBytes);
            syncFolder(folder);
            return true;
        }
        if (const int putError = putBack(temporaryBytes, resolvedBytes.constData(), ours))
            throw POSIXError::writeFailed(path, putError);
        return false;
    }
    if (error == ENOENT && !PosixIO::existsWithoutFollowing(resolved)) {
        // Removed since it was read.
        ::unlink(temporaryBytes);
        return false;
    }
    if (!noExchange(error))
        fail(error);
    return replaceAside(temporaryBytes, resolvedBytes.constData(), path, folder, isBase, steps);
}

bool AtomicWriter::removeIf(const QString &path, const QByteArray &expected, const Steps &steps) {
    const QString resolved = resolvingSymlinks(path);
    const QByteArray resolvedBytes = QFile::encodeName(resolved);
    const TemporaryName aside(PosixIO::folderOf(resolved), lastComponent(resolved), u".old");
    if (steps.swapping)
        steps.swapping();
    if (::rename(resolvedBytes.constData(), aside.bytes()) != 0)
        return errno == ENOENT;
    if (steps.swapped)
        steps.swapped();
    if (readRegular(aside.bytes()) == expected) {
        ::unlink(aside.bytes());
        return true;
    }
    // Back under its name, unless a newer save took the name meanwhile (which would have
    // replaced it all the same).
    if (renameWithoutReplacing(aside.bytes(), resolvedBytes.constData()) == EEXIST)
        ::unlink(aside.bytes());
    return false;
}

std::optional<pid_t> Leftovers::temporaryOwner(const QString &entryName) {
    static const QRegularExpression form(
        QStringLiteral("^\\..+\\.([1-9][0-9]{0,9})\\.[0-9A-F]{8}\\.(?:tmp|old)$"));
    const QRegularExpressionMatch match = form.match(entryName);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

Leftovers::Outcome Leftovers::clearIn(const QString &folder, const BackupManager &backups) {
    Outcome outcome;
    const bool inBackups = QDir::cleanPath(folder) == QDir::cleanPath(backups.directory());
    QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    // Files moved aside first: once back in place, the new files beside them compare with them.
    std::stable_partition(names.begin(), names.end(),
                          [](const QString &name) { return name.endsWith(u".old"); });
    for (const QString &name : std::as_const(names)) {
        const std::optional<pid_t> owner = temporaryOwner(name);
        if (!owner)
            continue;
        const QString path = joined(folder, name);
        if (*owner == ::getpid()) {
            const std::lock_guard lock(inFlightMutex);
            if (inFlight.count(path))
                continue;
        } else if (::kill(*owner, 0) == 0 || errno == EPERM) {
            // Running, or a process of another user under a reused pid: not ours to judge.
            continue;
        }
        const QByteArray bytes = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(bytes.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto failed = [&](int error) {
            outcome.failures.append(QStringLiteral("“%1” (%2)").arg(path, describe(error)));
        };
        const auto remove = [&] {
            if (::unlink(bytes.constData()) != 0 && errno != ENOENT)
                failed(errno);
        };
        if (inBackups) {
            remove();
            continue;
        }

        // ".<name>.<pid>.<8 hex>.tmp": the file it was written for lies beside it.
        const QString fileName = name.mid(1, name.size() - 1 - QString::number(*owner).size() - 14);
        const QString file = joined(folder, fileName);
        const QByteArray fileBytes = QFile::encodeName(file);
        // ENOENT below: another start cleared it meanwhile.
        if (name.endsWith(u".old")) {
            const int error = renameWithoutReplacing(bytes.constData(), fileBytes.constData());
            if (error == 0 || error == ENOENT)
                continue;
            if (error != EEXIST) {
                failed(error);
                continue;
            }
        }
        int readError = 0;
        const std::optional<QByteArray> held = readRegular(bytes.constData(), &readError);
        if (!held) {
            if (readError != ENOENT)
                failed(readError);
            continue;
        }
        if (readRegular(fileBytes.constData()) == held || backups.holds(fileName, *held)) {
            remove();
            continue;
        }
        try {
            outcome.kept.append(Kept{file, backups.keep(file, path)});
        } catch (const POSIXError &error) {
            if (error.code() != ENOENT)
                failed(error.code());
        }
    }
    return outcome;
}
