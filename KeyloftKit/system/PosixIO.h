#pragma once

#include <cstddef>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

// Small POSIX helpers shared by the code that writes files, pipes and secrets by hand.
namespace PosixIO {

// Writes everything, continuing after partial writes and interruptions. Returns 0 or the
// error number (EIO when the descriptor takes nothing).
int writeAll(int fd, const char *data, size_t size);

// Creates a folder and its missing parents. Only folders made here get `mode`, exactly (the
// umask may not narrow it); existing ones keep theirs. Returns 0 or the error number.
int makeFolders(const QString &path, mode_t mode);

// Whether anything, a dangling link included, stands at the path (links are not followed).
bool existsWithoutFollowing(const QString &path);

// The folder of an absolute path ("/" for a top-level entry).
QString folderOf(const QString &path);

// Zeroes memory that held a secret; the stores are volatile, so the compiler cannot drop them
// for a buffer about to be freed.
void wipe(void *data, size_t size);
// Zeroes the bytes in place, then empties the array.
void wipe(QByteArray &bytes);
// Zeroes the characters in place, then empties the text.
void wipe(QString &text);

// Owns an open descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

} // namespace PosixIO
