#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <QString>

// Full disks for tests. A small tmpfs mounted in a mount namespace of the test's own (root
// only, where the kernel allows it), else a file-size limit with SIGXFSZ ignored, which makes
// writes fail with EFBIG ("File too large") instead.
namespace DiskFaults {

// Gives this process a mount namespace of its own whose mounts never reach the machine's.
// Call first thing in main, while the process has one thread. False where it can't be done, or
// when KEYLOFT_TEST_WITHOUT_TMPFS is set.
bool enterPrivateMountNamespace();
// Whether enterPrivateMountNamespace succeeded.
bool hasPrivateMountNamespace();

// A tmpfs of `bytes` (whole pages) mounted on an existing, empty folder while the object lives.
class SmallDisk {
public:
    SmallDisk(const QString &folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool isMounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

// Writes a filler file into `folder` until its file system is full, then gives back `spareBytes`
// (a multiple of the page size). Returns false when the disk never filled up.
bool fill(const QString &folder, qint64 spareBytes = 0);

// RLIMIT_FSIZE of this process set to `bytes` and SIGXFSZ ignored while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace DiskFaults
