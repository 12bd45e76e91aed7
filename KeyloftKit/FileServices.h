#pragma once

#include <functional>
#include <optional>

#include <sys/types.h>

#include <QDateTime>
#include <QString>

#include "KeyloftError.h"

// A failing system call of the file services: the error number and the file it concerns.
// The message names the file and carries the platform's text for the error number.
class POSIXError : public KeyloftError {
public:
    enum class Kind {
        writeFailed,      // an atomic write failed; the target is unchanged
        folderNotCreated, // the backups folder could not be created
        copyFailed,       // the backup copy could not be made
    };

    static POSIXError writeFailed(const QString &path, int code);
    static POSIXError folderNotCreated(const QString &path, int code);
    static POSIXError copyFailed(const QString &path, int code);

    Kind kind() const noexcept { return m_kind; }
    // The failing call's error number; EIO when it gave none.
    int code() const noexcept { return m_code; }
    const QString &path() const noexcept { return m_path; }

private:
    POSIXError(Kind kind, const QString &path, int code, const QString &message);

    Kind m_kind;
    QString m_path;
    int m_code;
};

// Copies a file into the backups folder under a time-stamped name before it is replaced,
// and keeps the newest copies: after each backup, `keep` entries with backup names remain,
// the copy just made always among them. Other entries of the folder are left alone.
// Reentrant; runs on the caller's thread.
class BackupManager {
public:
    using Clock = std::function<QDateTime()>;

    // `clock` gives the time the copy names carry; the system clock when empty.
    BackupManager(QString directory, int keep, Clock clock = {});

    const QString &directory() const noexcept { return m_directory; }
    int keep() const noexcept { return m_keep; }

    // Copies the file (after resolving links) to "yyyyMMdd-HHmmss-SSS-<name>" in the folder,
    // mode 0600, and prunes. std::nullopt when no file exists there (nothing is created).
    // Throws POSIXError (folderNotCreated, copyFailed); nothing is pruned then.
    std::optional<QString> backup(const QString &file) const;

    // Whether an entry name has the form of a backup copy; only these are ever pruned.
    static bool isBackupName(const QString &name);

private:
    void prune(const QString &justMade) const;

    QString m_directory;
    int m_keep;
    Clock m_clock;
};

namespace AtomicWriter {

// Replaces the whole content of `path` with the UTF-8 bytes of `text`: a reader sees the old
// or the new content, never a mix. Links are resolved first, so a symbolic link stays in place
// and its target is replaced. An existing file keeps its permission bits; a new one gets
// `newFileMode`, whatever the umask. Throws POSIXError (writeFailed); the target is then
// unchanged and no temporary file is left.
void write(const QString &text, const QString &path, mode_t newFileMode);

} // namespace AtomicWriter
