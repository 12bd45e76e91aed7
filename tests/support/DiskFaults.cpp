/*
 * Makes writes fail for lack of room, either on a small tmpfs or through a limit on file size. The
 * mount route depends on one flag for the process: enterPrivateMountNamespace sets it, and
 * SmallDisk mounts nothing while it is false, so entering comes first and isMounted tells the
 * result. fill can then use up the disk. FileSizeLimit needs no mount and puts the earlier limit
 * and signal handler back when it goes.
 */
#include "DiskFaults.h"

#include <cerrno>
#include <csignal>
#include <sched.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>

namespace DiskFaults {

namespace {
bool privateNamespace = false;
}

bool enterPrivateMountNamespace() {
#ifdef __linux__
    // KEYLOFT_TEST_WITHOUT_TMPFS runs the file-size-limit variant where tmpfs would work.
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("KEYLOFT_TEST_WITHOUT_TMPFS") ||
        ::unshare(CLONE_NEWNS) != 0)
        return false;
    // Without this, mounts made here would still propagate to the machine's namespace.
    privateNamespace = ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
#endif
    return privateNamespace;
}

bool hasPrivateMountNamespace() {
    return privateNamespace;
}

SmallDisk::SmallDisk(const QString &folder, qint64 bytes) : m_folder(folder) {
#ifdef __linux__
    if (!privateNamespace)
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.constData()) == 0;
#else
    (void)bytes;
#endif
}

SmallDisk::~SmallDisk() {
#ifdef __linux__
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
#endif
}

bool fill(const QString &folder, qint64 spareBytes) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray page(4096, 'f');
    off_t size = 0;
    bool full = false;
    for (int i = 0; i < 1 << 20; ++i) {
        const ssize_t written = ::write(fd, page.constData(), size_t(page.size()));
        if (written < 0) {
            full = errno == ENOSPC;
            break;
        }
        size += written;
    }
    // If the writes add up to 65536 bytes, a spare of 8192 cuts the filler to 57344. A spare
    // larger than the file makes the length negative, and ftruncate fails.
    const bool ok = full && (spareBytes == 0 || ::ftruncate(fd, size - off_t(spareBytes)) == 0);
    ::close(fd);
    return ok;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    // Only the soft limit changes; lowering the hard one could not be undone without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_savedHandler);
}

} // namespace DiskFaults
