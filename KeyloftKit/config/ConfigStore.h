#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "AnswerCache.h"
#include "ConfigAnalysis.h"
#include "ExternalRules.h"
#include "FileServices.h"
#include "IncludeInstaller.h"
#include "KeyloftError.h"
#include "LineRemoval.h"
#include "ManagedFileCodec.h"
#include "Resolver.h"
#include "SSHEnvironment.h"

// Whether the rules file is absent, fine or damaged.
struct ManagedState {
    enum class Kind {
        needsRepair, // the file exists but the strict decoder refuses it; `message` says where and why
        absent,      // no file
        ok,
        unreadable, // something exists there but can't be read as UTF-8 text (a folder, a FIFO,
                    // permissions, other bytes); `message` says so and why
    };

    Kind kind = Kind::absent;
    QString message; // "Line <n>: <problem>" for needsRepair; empty otherwise

    static ManagedState needsRepair(QString message) { return {Kind::needsRepair, std::move(message)}; }
    static ManagedState absent() { return {Kind::absent, {}}; }
    static ManagedState ok() { return {Kind::ok, {}}; }
    static ManagedState unreadable(QString message) { return {Kind::unreadable, std::move(message)}; }

    bool operator==(const ManagedState &) const = default;
};

// What one reload needs: the rules, the Include state, the user's own rules and ssh's verdict.
struct ConfigSnapshot {
    ManagedConfig managed;
    ManagedState managedState;
    IncludeState includeState;
    QList<ExternalRule> externalRules;
    // ssh's message when it rejects the whole configuration (or could not be run).
    std::optional<QString> configError;
    // The identity files of every external rule, then the keys of the rules' addresses.
    QStringList referencedIdentityPaths;
    // Every configuration file read (links resolved), then the rules file's path.
    QStringList configFilePaths;
    // ~/.ssh/config rendered back; none when it is missing or can't be read as UTF-8.
    std::optional<QString> userConfigText;
    // Why an existing ~/.ssh/config can't be used (includeState is then unreadable):
    // "Keyloft can't read “<path>” (<reason>), so it won't change it."
    std::optional<QString> userConfigError;
    // Changes whenever the rules file or any configuration file read changes: a fast 64-bit
    // hash of the bytes as read, for comparisons within one run.
    quint64 contentHash = 0;
    // The rules file's bytes as read; none when there is no file. What adoptRules takes.
    std::optional<QByteArray> rulesBytes;

    bool operator==(const ConfigSnapshot &) const = default;
};

class ConfigStoreError : public KeyloftError {
public:
    enum class Kind {
        validationFailed, // detail: ssh's message; rollbackNotes: files left as another edit made them
        notImportable,    // detail: why the rule can't be imported
        notEnabled,
        changedOnDisk,       // a file of the user's no longer holds what the caller saw
        rulesChangedOnDisk,  // the rules file no longer holds what this store last read or wrote
        unreadableFile,      // path and detail (the reason): an existing file that won't be touched
        invalidRules,        // detail: the rules file's decoder refusing what would be written
        folderNotCreated,    // path and detail (the reason)
        rollbackIncomplete,  // detail: what failed first; rollbackNotes: each file not put back
        leftoversNotRemoved, // rollbackNotes: "“<path>” (<reason>)" for each file
        rulesTooLarge,       // the rules file would pass what the reader takes
        savedMeanwhile,      // path: another program saved the file while it was being written
        editNotRebased,      // path: the rules file's new list no longer takes the edit
    };

    // "SSH rejected the change, so nothing was saved. " + ssh's message, then each note
    // about a file that changed meanwhile and was left as it is.
    static ConfigStoreError validationFailed(const QString &sshMessage,
                                             const QStringList &rollbackNotes = {});
    // "This rule can't be imported. " + reason
    static ConfigStoreError notImportable(const QString &reason);
    // "Turn on address rules first."
    static ConfigStoreError notEnabled();
    // "The file changed on disk. Refresh and try again."
    static ConfigStoreError changedOnDisk();
    // "The rules file changed on disk. Refresh and try again."
    static ConfigStoreError rulesChangedOnDisk();
    // cause + " " + the notes: some file could not be put back after a failed change.
    static ConfigStoreError rollbackIncomplete(const QString &cause, const QStringList &rollbackNotes);
    // "Keyloft couldn't remove what an earlier run left behind: " + the notes joined by ", " + ".",
    // then the notes of the leftovers kept (ConfigStore::keptLeftoverNote).
    static ConfigStoreError leftoversNotRemoved(const QStringList &notes, const QStringList &kept = {});
    // "Keyloft can't read “<path>” (<reason>), so it won't change it."
    static ConfigStoreError unreadableFile(const QString &path, const QString &reason);
    // "These rules can't be saved: " + the decoder's message
    static ConfigStoreError invalidRules(const QString &decoderMessage);
    // "The rules file would be larger than 16 MiB, more than Keyloft reads back, so this
    // change wasn't made. <fitting> of its <total> addresses fit."
    static ConfigStoreError rulesTooLarge(qsizetype fitting, qsizetype total);
    // "Couldn't create the folder “<path>”: <reason>."
    static ConfigStoreError folderNotCreated(const QString &path, const QString &reason);
    // "Another program saved “<path>” while Keyloft was writing it. Its version is kept and
    // Keyloft changed nothing: try again."
    static ConfigStoreError savedMeanwhile(const QString &path);
    // "“<path>” changed on disk, and this edit can't be made on what it holds now (an address
    // it changes was changed or removed there). Its version is kept and this edit wasn't saved."
    static ConfigStoreError editNotRebased(const QString &path);

    Kind kind() const noexcept { return m_kind; }
    const QString &detail() const noexcept { return m_detail; }
    // The file concerned: unreadableFile, folderNotCreated, savedMeanwhile and editNotRebased only.
    const QString &path() const noexcept { return m_path; }
    // One sentence per file a rollback left alone or could not put back (see Kind).
    const QStringList &rollbackNotes() const noexcept { return m_notes; }

    bool operator==(const ConfigStoreError &other) const {
        return m_kind == other.m_kind && m_detail == other.m_detail && m_path == other.m_path &&
               m_notes == other.m_notes;
    }

private:
    ConfigStoreError(Kind kind, QString detail, QString path, const QString &message, QStringList notes = {});

    Kind m_kind;
    QString m_detail;
    QString m_path;
    QStringList m_notes;
};

// The one place that reads and writes the user's ssh configuration and the rules file.
//
// Callable from any thread. Writes run one at a time, across stores and processes: each holds
// the write lock (a mutex, then flock on "<backups>/.lock") from its first read through ssh's
// verdict and any rollback, so no other write can slip in between a write and its judgement.
// Reads (load) run beside writes without the lock; they see each file whole, before or after
// an atomic replace. The legacy migration at the start of load writes, so it takes the lock.
//
// The store remembers the rules file's bytes as it last read (load) or wrote them; save,
// enable, disable, importRule and apply refuse (rulesChangedOnDisk) when the file holds
// anything else, so that no store writes over rules it has not seen.
//
// Every write reads the files it replaces first and refuses to touch one that exists but
// can't be read as UTF-8 (unreadableFile); backs up every existing file before replacing it
// (and refuses when that fails); writes atomically (new files 0600, existing ones keep their
// mode, links stay links); has ssh -G judge the result; and on rejection restores the exact
// previous bytes, deleting only files that did not exist before the operation. A file that no
// longer holds what was written (someone saved it meanwhile) is left as it is, and a file
// that can't be put back is named with its backup: both in the error.
//
// Other programs take no lock. A file is replaced only while it still holds what the write was
// based on: the new file and the old swap places in one step, and a save that landed since
// the read is swapped back (AtomicWriter::replaceIf). A save of the rules with a rebase is
// then made again on that save's rules; any other write refuses (savedMeanwhile), having
// changed nothing.
class ConfigStore {
public:
    // Reads nothing.
    explicit ConfigStore(SSHEnvironment env);
    ConfigStore(const ConfigStore &) = delete;
    ConfigStore &operator=(const ConfigStore &) = delete;

    // The rules file of the application's former name, in the ssh folder.
    static const QString legacyManagedFileName; // "portolan-managed.conf"
    // The marker comment the former version put at the top of ~/.ssh/config.
    static const QString legacyMarker;

    const SSHEnvironment &env() const noexcept { return m_env; }
    const Resolver &resolver() const noexcept { return m_resolver; }
    // ssh -G's answers for the configurations loaded; none when env has no cache folder.
    const std::shared_ptr<AnswerCache> &answers() const noexcept { return m_answers; }
    const BackupManager &backups() const noexcept { return m_backups; }

    // Moves the legacy rules file into place (unless a rules file exists) and rewrites the
    // legacy marker and Include line of ~/.ssh/config. Not judged by ssh; never fails: a
    // failing step is skipped. Takes the write lock, only when there is something to migrate.
    void migrateLegacyFiles();

    // Migrates, then reads everything afresh. Never fails: problems end up in the snapshot.
    // With `adopt` the rules file's bytes become the ones later writes must find; a reader that
    // may not use what it read passes false and calls adoptRules once it does, so that a read
    // it threw away never makes a write over another writer's rules look safe. With
    // `askAgain` (Sync) ssh's verdict is asked afresh instead of taken from the cache, and kept.
    ConfigSnapshot load(bool adopt = true, bool askAgain = false);
    // The rules file's bytes (none: no file) that the caller's next write is based on.
    void adoptRules(const std::optional<QByteArray> &bytes) { rememberRules(bytes); }

    // Clears the temporary files that killed runs of the application left beside the files it
    // writes (the ssh folder, the folders of the rules file and of every configuration file)
    // and in the backups folder; only names of the atomic writer's and the backups' own form,
    // and only when the process named in them no longer runs. None is deleted unread
    // (Leftovers::clearIn): one that holds a version of a file found nowhere else is kept in
    // the backups folder. Meant for the application's start. Returns a note for each one kept
    // (keptLeftoverNote); throws leftoversNotRemoved naming each file it could not clear.
    QStringList removeLeftovers() const;
    // "Keyloft was stopped while saving “<file>” and found a version of it that no backup holds;
    // it is kept in “<copy>”."
    static QString keptLeftoverNote(const Leftovers::Kept &kept);

    // Makes the caller's change again on the rules the file holds now; none when it can't be.
    using Rebase = std::function<std::optional<ManagedConfig>(const ManagedConfig &onDisk)>;

    // Writes the rules when their text differs from the file's (backing up the old file,
    // damaged or not) and returns what was written. Throws ConfigStoreError
    // (rulesChangedOnDisk, savedMeanwhile, invalidRules, unreadableFile, folderNotCreated,
    // validationFailed, rollbackIncomplete) or POSIXError (the lock, the backup or the write).
    //
    // With `rebase` the change is made on the rules the file holds under the write lock, so
    // that rules another writer changed (another store, another process, an editor's save, also
    // one landing while this write is under way) don't refuse the save; again as often as
    // another save comes between (a few times at most, then savedMeanwhile). Refused only when
    // the rebase gives none (editNotRebased) or changed rules can't be read (rulesChangedOnDisk).
    // A rebase that gives the file's own rules writes nothing.
    ManagedConfig save(const ManagedConfig &config, const Rebase &rebase = {});

    // Creates the rules file from `initial` when there is none (an existing one is kept as
    // it is) and puts the marker and Include line at the top of ~/.ssh/config. ssh judges
    // the result even when nothing was written. Nothing half-done stays: a rules file
    // created here is deleted again when the config can't be backed up or written.
    void enable(const ManagedConfig &initial);

    // Takes the marker and Include line out of ~/.ssh/config; the rules file is not touched.
    void disable();

    // Replaces the rules file with what the tolerant decoder salvages of it (every address
    // gets a new id) and returns that.
    ManagedConfig rebuild();

    // Takes one of the user's Host rules over: its patterns join `into` with the rule's key,
    // and its IdentityFile and IdentitiesOnly lines leave the user's file (which is backed
    // up, as is the rules file). Returns the merged rules. Throws notImportable,
    // rulesChangedOnDisk, notEnabled, changedOnDisk, unreadableFile, invalidRules,
    // validationFailed, rollbackIncomplete, or a lock's, backup's or write's POSIXError.
    ManagedConfig importRule(const ExternalRule &rule, const ManagedConfig &into);

    // The further keys the user's own rules make ssh offer for each keyed address, and the
    // keys ssh resolves for each positive pattern of the user's Host blocks. Reads only: they
    // run beside writes, at most four ssh -G at a time, and never throw. With a cache folder,
    // ssh is asked only what it was not asked before about the configuration load last read
    // (everything when its answers can change on their own, see AnswerCache::keyFor, or with
    // `askAgain`); its new answers are kept only while every file of that configuration is
    // unchanged.
    QHash<QUuid, Conflict> detectConflicts(const ManagedConfig &config, const QList<ExternalRule> &rules,
                                           std::stop_token stopToken = {}, bool askAgain = false) const;
    QList<ConfigHostUse> resolveConfigHosts(const QList<ExternalRule> &rules, std::stop_token stopToken = {},
                                            bool askAgain = false) const;

    // Which lines of the user's files would go with a missing key; reads afresh, writes nothing.
    LineRemovalPlan planRemoval(const QString &identityPath, bool deleteEmptyBlocks) const;
    // Carries a plan out: every planned line must still stand where it did (else changedOnDisk,
    // nothing written), every file is backed up, then written; on any failure, ssh's rejection
    // included, every file gets its old text back.
    void apply(const LineRemovalPlan &plan);

    // ssh's verdict on the rules file alone, then on the user's whole configuration: none
    // when both are accepted, else the first failing run's message.
    std::optional<QString> validate() const;

    // Creates the ssh folder and missing parents with mode 0700; an existing folder is left
    // as it is. Throws ConfigStoreError::folderNotCreated.
    void ensureSSHDirectory() const;

    // Whether the application could write the file (links resolved): the file when it
    // exists, else its folder, else the folder's parent.
    static bool canWrite(const QString &path);

    // For tests: runs on the writing thread just before a file is swapped in (or moved aside),
    // after it was read, checked and backed up, with its path; a test holds the write there.
    // Set before any write.
    using StepHook = std::function<void(const QString &path)>;
    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }
    // For tests: runs just after the file left its name (swapped out, or moved aside where the
    // file system has no exchange), before it is checked; a test stops or kills the writer there.
    void setSwappedHook(StepHook hook) { m_swappedHook = std::move(hook); }

private:
    // The text of a file an operation may replace; none when it does not exist. Throws
    // unreadableFile for one that exists but can't be read as UTF-8 text, so that such a file
    // is never replaced or deleted.
    static std::optional<QString> readReplaceable(const QString &path);
    static std::optional<QString> replaceable(const QString &path, const ConfigText &read);
    // The rules file read once: refused (rulesChangedOnDisk) when it is not what this store last
    // read or wrote, remembered otherwise; then as readReplaceable. Under the write lock.
    std::optional<QString> readRulesUnchanged();

    // The rules' text, refused (invalidRules) when the strict decoder would not read it back,
    // and (rulesTooLarge) before it is made when the reader's size cap would refuse it.
    QString encodeChecked(const ManagedConfig &config) const;

    // Refuses (rulesChangedOnDisk) when the rules file's bytes are not the ones this store
    // last read or wrote; remembers them otherwise. Under the write lock.
    void checkRulesUnchanged();
    // What this store now knows the rules file to hold (none: no file).
    void rememberRules(const std::optional<QByteArray> &bytes);
    // The test hooks around the replace of `path`.
    AtomicWriter::Steps writeSteps(const QString &path) const;

    class WriteLock;
    class Rollback;
    class CachedAsking;

    // The configuration load last read, as the answer cache knows it; none when its answers
    // are not kept.
    struct AnswerBasis {
        quint64 key = 0;
        QHash<QString, quint64> fileHashes; // every file read, the rules file included
    };
    std::optional<AnswerBasis> answerBasis() const;
    // Whether every file still holds what it held when the basis was read.
    static bool unchanged(const AnswerBasis &basis);

    SSHEnvironment m_env;
    Resolver m_resolver;
    BackupManager m_backups;
    std::shared_ptr<AnswerCache> m_answers;
    mutable std::mutex m_basisMutex;
    std::optional<AnswerBasis> m_basis;
    // Held by every write from its first read through its verdict and rollback.
    mutable std::mutex m_writeMutex;
    // The rules file's bytes as this store last read or wrote them; unset until it first has.
    std::mutex m_knownMutex;
    std::optional<std::optional<QByteArray>> m_knownRules;
    // Counts updates of m_knownRules, so that a load overlapping a write keeps out of it.
    quint64 m_knownGeneration = 0;
    StepHook m_stepHook;
    StepHook m_swappedHook;
};
