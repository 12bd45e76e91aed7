/*
 * Wraps POSIX calls for writing, folder creation, wiping and descriptor ownership. writeAll and
 * makeFolders hand back an error number, 0 for success, so callers need not read errno afterwards.
 */
#include "PosixIO.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace PosixIO {

bool existsWithoutFollowing(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString folderOf(const QString &path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/a/b" gives "/a", while "/a" and "/" both give "/"; that fixed point ends the recursion in
    // makeFolders.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

int makeFolders(const QString &path, mode_t mode) {
    const QByteArray bytes = QFile::encodeName(path);
    struct stat info {};
    if (::stat(bytes.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    if (const QString parent = folderOf(path); parent != path) {
        if (const int error = makeFolders(parent, mode))
            return error;
    }
    if (::mkdir(bytes.constData(), mode) != 0) {
        // Someone else may have created the entry since the stat above; a folder counts as success
        // and keeps its mode.
        if (errno != EEXIST)
            return errno;
        return ::stat(bytes.constData(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    ::chmod(bytes.constData(), mode);
    return 0;
}

int writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        // After 4 of 10 bytes, the next round starts at the fifth with 6 left.
        data += written;
        size -= size_t(written);
    }
    return 0;
}

void wipe(void *data, size_t size) {
    auto *bytes = static_cast<volatile unsigned char *>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty())
        wipe(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString &text) {
    if (!text.isEmpty())
        wipe(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// Takes ownership of fd, which must not be the descriptor already held: that one is closed first.
void FileDescriptor::reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace PosixIO
