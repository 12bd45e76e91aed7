#pragma once

#include <functional>
#include <optional>

#include <sys/types.h>

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "KeyloftError.h"

// A failing system call of the file services: the error number and the file it concerns.
// The message names the file and carries the platform's text for the error number.
class POSIXError : public KeyloftError {
public:
    enum class Kind {
        writeFailed,      // an atomic write failed; the target is unchanged
        folderNotCreated, // the backups folder could not be created
        copyFailed,       // the backup copy could not be made
        lockFailed,       // the write lock's file could not be opened or locked
    };

    static POSIXError writeFailed(const QString &path, int code);
    // "Couldn't lock “<path>”: <reason>."
    static POSIXError lockFailed(const QString &path, int code);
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
// and keeps the newest copies of each file: after each backup, `keep` copies of that file's
// name remain, the copy just made always among them. Copies of other files and entries
// without a backup name are left alone. Reentrant; runs on the caller's thread.
class BackupManager {
public:
    using Clock = std::function<QDateTime()>;

    // `clock` gives the time the copy names carry; the system clock when empty.
    BackupManager(QString directory, int keep, Clock clock = {});

    const QString &directory() const noexcept { return m_directory; }
    int keep() const noexcept { return m_keep; }

    // Copies the file (after resolving links) to "yyyyMMdd-HHmmss-SSS-<name>" in the folder
    // (the time in UTC), mode 0600, and prunes. The copy is written under a temporary name
    // first, so a copy cut short never carries a backup's name. std::nullopt when no file
    // exists there (nothing is created). Throws POSIXError (folderNotCreated, copyFailed);
    // nothing is pruned then.
    std::optional<QString> backup(const QString &file) const;
    // The same with `bytes`, the content `file` holds as it was read, before it is replaced.
    QString backup(const QString &file, QByteArrayView bytes) const;

    // Moves a file that holds a version of `file` no backup has into the folder, as
    // "yyyyMMdd-HHmmss-SSS-<name>.kept": a name pruning never takes, since nothing else holds
    // that version. The copy is durable before `from` goes. Returns the copy's path; throws
    // POSIXError (folderNotCreated, copyFailed, also when `from` can't be removed) with `from`
    // left where it was and no copy made.
    QString keep(const QString &file, const QString &from) const;
    // Whether a copy of the file of this name (a backup or a kept version) holds `bytes`.
    bool holds(const QString &fileName, const QByteArray &bytes) const;

    // Whether an entry name has the form of a backup copy; only these are ever pruned.
    static bool isBackupName(const QString &name);

private:
    // Writes a new entry "<time>-<name>" through a temporary; `fill` writes the bytes to the
    // descriptor and gives 0 or the error number. Returns the entry's path.
    QString place(const QString &file, const QString &name, const std::function<int(int)> &fill) const;
    void prune(const QString &justMade, const QString &fileName) const;
    // Whether an entry is a backup copy of the file of this name (or, with orKept, a kept version).
    static bool isCopyOf(const QString &entry, const QString &fileName, bool orKept);

    QString m_directory;
    int m_keep;
    Clock m_clock;
};

namespace AtomicWriter {

// Replaces the whole content of `path` with the UTF-8 bytes of `text`: a reader sees the old
// or the new content, never a mix. Links are resolved first, so a symbolic link stays in place
// and its target is replaced. An existing file keeps its permission bits; a new one gets
// `newFileMode`, whatever the umask. Throws POSIXError (writeFailed); the target is then
// unchanged and no temporary file is left. The temporary file beside the target is named
// ".<name>.<pid>.<8 hex>.tmp", so that a run killed mid-write leaves a name whose owner can
// be told (Leftovers).
void write(const QString &text, const QString &path, mode_t newFileMode);
// The same for bytes that are not text.
void writeBytes(QByteArrayView bytes, const QString &path, mode_t newFileMode);

// What replaceIf and removeIf do around the moment the file leaves its name.
struct Steps {
    // Runs before the file is replaced, with the bytes it holds (the version the write was
    // based on): a backup made here is there whatever stops the process later. When it throws,
    // nothing was replaced and the exception is passed on.
    std::function<void(QByteArrayView replaced)> keep;
    // For tests: just before the file leaves its name (swapped or moved aside), and just after.
    std::function<void()> swapping;
    std::function<void()> swapped;
};

// Like writeBytes, but only over the file the write was based on: `expected` is the content
// it was read with (none: there was no file). Returns false, with nothing written, when the
// file holds something else at the moment it would be replaced: another program that takes
// no lock (an editor, a dotfile sync) saved it meanwhile, and that save stays in place.
//
// On Linux the new file and the old one swap places in one step (renameat2 RENAME_EXCHANGE),
// so what was replaced is known exactly: when it is not the expected content it is swapped
// back at once, and so is any save that landed on top of ours meanwhile (the newest save of
// the other program ends up in place). A new file takes its name only while it is free
// (RENAME_NOREPLACE, else link). Where the file system has no exchange (NFS, CIFS, FUSE, 9p),
// the file is moved aside by a rename (which takes whichever version stands there), checked
// against the expected one, put back when it is another, and the new file takes the name by
// link(2), which fails while any file stands there: a save landing meanwhile stays, and a
// reader finds no file only for the one call that checks what was moved aside. Throws
// POSIXError (writeFailed) as writeBytes does.
bool replaceIf(QByteArrayView bytes, const QString &path, mode_t newFileMode,
               const std::optional<QByteArray> &expected, const Steps &steps = {});

// Removes the file (links resolved) only when it holds `expected`, by moving it aside in one
// step and looking at what was moved; anything else goes back in place. Returns false when
// the file held something else (it stays), true when it is gone (or was already). `steps`
// as for replaceIf, without keep.
bool removeIf(const QString &path, const QByteArray &expected, const Steps &steps = {});

} // namespace AtomicWriter

// The temporary files that the atomic writer and the backup manager leave when a run is
// killed between creating and renaming them: a new file not yet in place
// (".<name>.<pid>.<8 hex>.tmp"), or the file it replaced, moved aside or swapped out
// (".<name>.<pid>.<8 hex>.old", or the .tmp name after a swap).
namespace Leftovers {

// The process that made a temporary file, read from its name; none for any other name.
std::optional<pid_t> temporaryOwner(const QString &entryName);

// A leftover that held a version of `file` found nowhere else, now in the backups folder.
struct Kept {
    QString file;
    QString copy;
    bool operator==(const Kept &) const = default;
};

struct Outcome {
    QList<Kept> kept;
    // "“<path>” (<reason>)" for each leftover that could be neither removed nor kept.
    QStringList failures;
};

// Clears the folder of temporary files whose owner is no longer running (or, for this
// process's own pid, that no write of this process has in hand); links, folders and other
// names stay. None is deleted unread: a file moved aside whose name is free again goes back
// under it; one that holds what its file holds now, or what a copy in `backups` holds, is
// removed; any other is kept in `backups` (BackupManager::keep) and reported. In the backups
// folder itself the leftovers are copies cut short, whose files were not replaced after them:
// removed. A folder that can't be listed is passed over.
Outcome clearIn(const QString &folder, const BackupManager &backups);

} // namespace Leftovers
