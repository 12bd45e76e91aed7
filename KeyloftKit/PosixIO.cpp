/*
 * Writes whole buffers to a descriptor, reporting 0 or an error number, and zeroes memory before
 * its owner lets go of it.
 */
#include "PosixIO.h"

#include <cerrno>

#include <unistd.h>

namespace PosixIO {

int writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Without this, a write that makes no progress would repeat forever.
        if (written == 0)
            return EIO;
        data += written;
        size -= size_t(written);
    }
    return 0;
}

void wipe(void *data, size_t size) {
    // Volatile stores can't be optimised away, even when the memory is never read again.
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

} // namespace PosixIO
