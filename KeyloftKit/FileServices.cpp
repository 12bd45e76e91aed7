#include "FileServices.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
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

QString timeStamp(const QDateTime &when) {
    const QDateTime local = when.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return QString::asprintf("%04d%02d%02d-%02d%02d%02d-%03d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second(), time.msec());
}

QString describe(int code) {
    return qt_error_string(code);
}

int knownCode(int code) {
    return code > 0 ? code : EIO;
}

} // namespace

POSIXError::POSIXError(Kind kind, const QString &path, int code, const QString &message)
    : KeyloftError(message), m_kind(kind), m_path(path), m_code(code) {}

POSIXError POSIXError::writeFailed(const QString &path, int code) {
    code = knownCode(code);
    return POSIXError(Kind::writeFailed, path, code,
                      QStringLiteral("Couldn't save “%1”: %2.").arg(path, describe(code)));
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

    const auto now = [this] { return m_clock ? m_clock() : QDateTime::currentDateTime(); };
    const QString name = lastComponent(resolved);
    // Exclusive creation: a second backup in the same millisecond gets a name of its own
    // instead of overwriting the first.
    QString copyName = timeStamp(now()) + u'-' + name;
    QString copyPath = joined(m_directory, copyName);
    int copy = -1;
    for (int attempt = 0;; ++attempt) {
        copy = ::open(QFile::encodeName(copyPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (copy >= 0)
            break;
        const int error = errno;
        if (error != EEXIST || attempt == 15) {
            ::close(source);
            throw POSIXError::copyFailed(file, error);
        }
        copyName = timeStamp(now()) + u'-' + randomHex(4) + u'-' + name;
        copyPath = joined(m_directory, copyName);
    }

    int error = copyAll(source, copy);
    ::close(source);
    // open() gave 0600 less the umask; a failure here leaves a copy that is, if anything,
    // more private, so it is ignored.
    ::fchmod(copy, 0600);
    if (const int closeError = closeFile(copy); !error)
        error = closeError;
    if (error) {
        ::unlink(QFile::encodeName(copyPath).constData());
        throw POSIXError::copyFailed(file, error);
    }

    prune(copyName);
    return copyPath;
}

void BackupManager::prune(const QString &justMade) const {
    // Only names of the backup form take part, so a foreign file in the folder is never
    // removed; the copy just made always stays, even when the clock went back and its name
    // sorts below older ones.
    const QStringList entries =
        QDir(m_directory)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList others;
    for (const QString &entry : entries) {
        if (entry != justMade && isBackupName(entry))
            others.append(entry);
    }
    std::sort(others.begin(), others.end(), std::greater<>());
    for (qsizetype index = std::max(0, m_keep - 1); index < others.size(); ++index)
        ::unlink(QFile::encodeName(joined(m_directory, others[index])).constData());
}

void AtomicWriter::write(const QString &text, const QString &path, mode_t newFileMode) {
    const QString resolved = resolvingSymlinks(path);
    const QByteArray resolvedBytes = QFile::encodeName(resolved);
    const QString folder = PosixIO::folderOf(resolved);

    mode_t mode = newFileMode & 07777;
    if (struct stat info{}; ::stat(resolvedBytes.constData(), &info) == 0)
        mode = info.st_mode & 07777;

    const QString temporary =
        joined(folder, u'.' + lastComponent(resolved) + u'.' + randomHex(8) + QStringLiteral(".tmp"));
    const QByteArray temporaryBytes = QFile::encodeName(temporary);
    const int fd = ::open(temporaryBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw POSIXError::writeFailed(path, errno);

    const QByteArray bytes = text.toUtf8();
    int error = PosixIO::writeAll(fd, bytes.constData(), size_t(bytes.size()));
    // fchmod because open() applied the umask to the mode.
    if (!error && ::fchmod(fd, mode) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (const int closeError = closeFile(fd); !error)
        error = closeError;
    if (!error && ::rename(temporaryBytes.constData(), resolvedBytes.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporaryBytes.constData());
        throw POSIXError::writeFailed(path, error);
    }

    // Makes the rename itself durable. The new content is in place by now, so a folder that
    // refuses fsync (some file systems do) does not turn the write into a failure.
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
