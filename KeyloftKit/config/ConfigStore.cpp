#include "ConfigStore.h"

#include <algorithm>
#include <map>
#include <variant>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocale>
#define XXH_STATIC_LINKING_ONLY // the hash state on the stack
#include <xxhash.h>

#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "ConfigFile.h"
#include "ConfigLoader.h"
#include "HostPattern.h"
#include "OpenSSHTools.h"
#include "PosixIO.h"

using namespace Qt::StringLiterals;

namespace {

// The reason an existing file can't be used, as the errors and states word it.
QString unusableReason(const ConfigText &read) {
    return read.state == ConfigText::State::invalidUtf8 ? u"it isn't valid UTF-8 text"_s : read.errorString;
}

} // namespace

// MARK: - Errors

ConfigStoreError::ConfigStoreError(Kind kind, QString detail, QString path, const QString &message,
                                   QStringList notes)
    : KeyloftError(message), m_kind(kind), m_detail(std::move(detail)), m_path(std::move(path)),
      m_notes(std::move(notes)) {}

ConfigStoreError ConfigStoreError::validationFailed(const QString &sshMessage,
                                                    const QStringList &rollbackNotes) {
    // A check that ran out of time is no verdict of ssh's: it is named as what it was.
    QString message = sshMessage == Resolver::timedOutMessage()
                          ? sshMessage
                          : u"SSH rejected the change, so nothing was saved. "_s + sshMessage;
    for (const QString &note : rollbackNotes)
        message += u' ' + note;
    return ConfigStoreError(Kind::validationFailed, sshMessage, {}, message, rollbackNotes);
}

ConfigStoreError ConfigStoreError::rollbackIncomplete(const QString &cause,
                                                      const QStringList &rollbackNotes) {
    QString message = cause;
    for (const QString &note : rollbackNotes)
        message += u' ' + note;
    return ConfigStoreError(Kind::rollbackIncomplete, cause, {}, message, rollbackNotes);
}

ConfigStoreError ConfigStoreError::rulesChangedOnDisk() {
    return ConfigStoreError(Kind::rulesChangedOnDisk, {}, {},
                            u"The rules file changed on disk. Refresh and try again."_s);
}

ConfigStoreError ConfigStoreError::leftoversNotRemoved(const QStringList &notes, const QStringList &kept) {
    QString message =
        u"Keyloft couldn't remove what an earlier run left behind: "_s + notes.join(u", "_s) + u'.';
    for (const QString &note : kept)
        message += u' ' + note;
    return ConfigStoreError(Kind::leftoversNotRemoved, {}, {}, message, notes);
}

ConfigStoreError ConfigStoreError::notImportable(const QString &reason) {
    return ConfigStoreError(Kind::notImportable, reason, {}, u"This rule can't be imported. "_s + reason);
}

ConfigStoreError ConfigStoreError::notEnabled() {
    return ConfigStoreError(Kind::notEnabled, {}, {}, u"Turn on address rules first."_s);
}

ConfigStoreError ConfigStoreError::changedOnDisk() {
    return ConfigStoreError(Kind::changedOnDisk, {}, {},
                            u"The file changed on disk. Refresh and try again."_s);
}

ConfigStoreError ConfigStoreError::unreadableFile(const QString &path, const QString &reason) {
    return ConfigStoreError(
        Kind::unreadableFile, reason, path,
        u"Keyloft can't read \u201C%1\u201D (%2), so it won't change it."_s.arg(path, reason));
}

ConfigStoreError ConfigStoreError::invalidRules(const QString &decoderMessage) {
    return ConfigStoreError(Kind::invalidRules, decoderMessage, {},
                            u"These rules can't be saved: "_s + decoderMessage);
}

ConfigStoreError ConfigStoreError::rulesTooLarge(qsizetype fitting, qsizetype total) {
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    return ConfigStoreError(
        Kind::rulesTooLarge, {}, {},
        u"The rules file would be larger than "_s + QString::number(ConfigFile::maxFileSize >> 20) +
            u" MiB, more than Keyloft reads back, so this change wasn't made. "_s + locale.toString(fitting) +
            u" of its "_s + locale.toString(total) + u" addresses fit."_s);
}

ConfigStoreError ConfigStoreError::folderNotCreated(const QString &path, const QString &reason) {
    return ConfigStoreError(Kind::folderNotCreated, reason, path,
                            u"Couldn't create the folder \u201C%1\u201D: %2."_s.arg(path, reason));
}

ConfigStoreError ConfigStoreError::savedMeanwhile(const QString &path) {
    return ConfigStoreError(Kind::savedMeanwhile, {}, path,
                            u"Another program saved \u201C%1\u201D while Keyloft was writing it. Its version "
                            u"is kept and Keyloft changed nothing: try again."_s.arg(path));
}

ConfigStoreError ConfigStoreError::editNotRebased(const QString &path) {
    return ConfigStoreError(Kind::editNotRebased, {}, path,
                            u"\u201C%1\u201D changed on disk, and this edit can't be made on what it holds "
                            u"now (an address it changes was changed or removed there). Its version is "
                            u"kept and this edit wasn't saved."_s.arg(path));
}

// MARK: - Store

const QString ConfigStore::legacyManagedFileName = u"portolan-managed.conf"_s;
const QString ConfigStore::legacyMarker =
    u"# Added by Portolan.app \u2014 keep this first. Delete this line to turn off app-managed rules."_s;

ConfigStore::ConfigStore(SSHEnvironment env)
    : m_env(std::move(env)), m_resolver(m_env), m_backups(m_env.backupsDir, 30),
      m_answers(m_env.cacheDir.isEmpty() ? nullptr : std::make_shared<AnswerCache>(m_env.cacheDir)) {}

// Answers ssh -G questions from the cache where it can and collects what ssh newly says, so
// that they are kept once the configuration is known to be the one they were asked about.
// Asking again, it asks ssh every question and keeps the answers over the ones it had.
class ConfigStore::CachedAsking {
public:
    explicit CachedAsking(const ConfigStore &store, std::optional<AnswerBasis> basis, bool askAgain = false)
        : m_store(store), m_basis(std::move(basis)), m_askAgain(askAgain) {}
    CachedAsking(const CachedAsking &) = delete;
    CachedAsking &operator=(const CachedAsking &) = delete;

    bool caches() const { return m_basis && m_store.m_answers; }

    // The resolution, or the message of a refused run (as validate gives it).
    std::variant<Resolution, QString> resolve(const QString &host, std::stop_token stop) {
        if (caches() && !m_askAgain) {
            if (const auto known = m_store.m_answers->find(m_basis->key, host)) {
                if (known->resolution)
                    return *known->resolution;
                return known->error;
            }
        }
        try {
            Resolution resolution = m_store.m_resolver.resolve(host, std::nullopt, stop);
            if (!stop.stop_requested())
                remember(host, SSHAnswer{resolution, {}});
            return resolution;
        } catch (const ResolverError &error) {
            // The same files get the same refusal; a stopped run or a time-out says nothing.
            if (!stop.stop_requested() && error.kind() == ResolverError::Kind::sshFailed)
                remember(host, SSHAnswer{std::nullopt, error.message()});
            return error.message();
        } catch (const KeyloftError &error) {
            return error.message();
        }
    }

    ConfigAnalysis::Ask ask() {
        return [this](const QString &host, std::stop_token stop) -> std::optional<Resolution> {
            auto answer = resolve(host, stop);
            if (stop.stop_requested() || !std::holds_alternative<Resolution>(answer))
                return std::nullopt;
            return std::get<Resolution>(std::move(answer));
        };
    }

    // Keeps the new answers while every file is still the one they were asked about.
    void commit() {
        QHash<QString, SSHAnswer> fresh;
        {
            const std::lock_guard guard(m_mutex);
            fresh.swap(m_new);
        }
        if (caches() && !fresh.isEmpty() && unchanged(*m_basis))
            m_store.m_answers->insert(m_basis->key, fresh);
    }

private:
    void remember(const QString &host, SSHAnswer answer) {
        if (!caches())
            return;
        bool full = false;
        {
            const std::lock_guard guard(m_mutex);
            m_new.insert(host, std::move(answer));
            full = m_new.size() >= keptEvery;
        }
        // A large configuration takes long to ask about: what is known is kept on the way, so
        // that an application closed meanwhile does not ask again from the start.
        if (full)
            commit();
    }

    static constexpr qsizetype keptEvery = 256;

    const ConfigStore &m_store;
    const std::optional<AnswerBasis> m_basis;
    const bool m_askAgain;
    std::mutex m_mutex;
    QHash<QString, SSHAnswer> m_new;
};

std::optional<ConfigStore::AnswerBasis> ConfigStore::answerBasis() const {
    const std::lock_guard guard(m_basisMutex);
    return m_basis;
}

bool ConfigStore::unchanged(const AnswerBasis &basis) {
    for (auto it = basis.fileHashes.constBegin(); it != basis.fileHashes.constEnd(); ++it) {
        if (ConfigLoader::fileHash(ConfigFile::readText(it.key(), false)) != it.value())
            return false;
    }
    return true;
}

bool ConfigStore::canWrite(const QString &path) {
    const QString resolved = resolvingSymlinks(path);
    const auto writable = [](const QString &p) {
        return ::access(QFile::encodeName(p).constData(), W_OK) == 0;
    };
    if (PosixIO::existsWithoutFollowing(resolved))
        return writable(resolved);
    const QString folder = PosixIO::folderOf(resolved);
    if (QFileInfo(folder).isDir())
        return writable(folder);
    return writable(PosixIO::folderOf(folder));
}

std::optional<QString> ConfigStore::readReplaceable(const QString &path) {
    return replaceable(path, ConfigFile::readText(path));
}

std::optional<QString> ConfigStore::replaceable(const QString &path, const ConfigText &read) {
    switch (read.state) {
    case ConfigText::State::missing:
        return std::nullopt;
    case ConfigText::State::unreadable:
    case ConfigText::State::invalidUtf8:
        throw ConfigStoreError::unreadableFile(path, unusableReason(read));
    case ConfigText::State::ok:
        break;
    }
    // A rollback writes the text back as UTF-8; it must give the very bytes that were read.
    if (read.text.toUtf8() != read.bytes)
        throw ConfigStoreError::unreadableFile(path, u"it isn't valid UTF-8 text"_s);
    return read.text;
}

QString ConfigStore::encodeChecked(const ManagedConfig &config) const {
    const auto cannotHold = [](const Address &address) {
        return ConfigStoreError::invalidRules(u"The address \u201C"_s + address.pattern.text() +
                                              u"\u201D has a value the rules file can't hold."_s);
    };
    // A line break in a key's path would end the IdentityFile line and start lines of its own.
    for (const Address &address : config.addresses) {
        if (address.keyID && std::any_of(address.keyID->cbegin(), address.keyID->cend(),
                                         [](QChar c) { return c.category() == QChar::Other_Control; }))
            throw cannotHold(address);
    }
    // What the window writes it must read back, and the reader stops at its size cap.
    if (const qsizetype fitting = ManagedFileCodec::fittingAddresses(config, m_env, ConfigFile::maxFileSize);
        fitting < config.addresses.size())
        throw ConfigStoreError::rulesTooLarge(fitting, config.addresses.size());
    QString text = ManagedFileCodec::encode(config, m_env);
    // What the next load could not read must not be written: it would only come back as a
    // file that needs repair.
    ManagedConfig decoded;
    try {
        decoded = ManagedFileCodec::decode(text, m_env);
    } catch (const ManagedFileError &error) {
        throw ConfigStoreError::invalidRules(error.message());
    }
    // Nor what would read back as something else: a keyless address's host name or user with
    // a blank in it would silently lose its second word.
    QHash<QUuid, Address> readBack;
    for (const Address &address : decoded.addresses)
        readBack.insert(address.id, address);
    for (const Address &address : config.addresses) {
        const auto found = readBack.constFind(address.id);
        // Identity paths are absolute; the file holds them cleaned.
        const std::optional<QString> keyID =
            address.keyID ? std::optional(address.keyID->startsWith(u'/') ? QDir::cleanPath(*address.keyID)
                                                                          : *address.keyID)
                          : std::nullopt;
        const bool same = found != readBack.constEnd() && found->pattern == address.pattern &&
                          found->hostName == address.hostName && found->user == address.user &&
                          found->port == address.port && found->keyID == keyID;
        if (!same)
            throw cannotHold(address);
    }
    // Nor a file with more than was asked for: a value that smuggled in lines of its own.
    if (decoded.addresses.size() != config.addresses.size() ||
        decoded.keychainDefaults != config.keychainDefaults)
        throw ConfigStoreError::invalidRules(u"The rules file would read back different."_s);
    return text;
}

// MARK: - Write lock and rollback

// The store's mutex, then an flock on a file in the backups folder, so that writes of other
// stores and other processes wait too. Closing the file releases the flock.
class ConfigStore::WriteLock {
public:
    explicit WriteLock(const ConfigStore &store) : m_guard(store.m_writeMutex) {
        const QString &folder = store.m_env.backupsDir;
        if (const int error = PosixIO::makeFolders(folder, 0700))
            throw POSIXError::folderNotCreated(folder, error);
        const QString path = folder + u"/.lock"_s;
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            throw POSIXError::lockFailed(path, errno);
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(m_fd);
                throw POSIXError::lockFailed(path, error);
            }
        }
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    ~WriteLock() { ::close(m_fd); }

private:
    std::unique_lock<std::mutex> m_guard;
    int m_fd = -1;
};

// The files one operation has written: what they held before, what was written and where the
// old one was backed up. Undone newest first.
class ConfigStore::Rollback {
public:
    explicit Rollback(ConfigStore &store) : m_store(store) {}
    Rollback(const Rollback &) = delete;
    Rollback &operator=(const Rollback &) = delete;

    // Backs the file up when it exists, once per operation; a failure is thrown.
    void backUp(const QString &path) {
        if (!m_backups.contains(path))
            m_backups.insert(path, m_store.m_backups.backup(path));
    }

    // Writes over `previous` (the text the write is based on; none: no file), backing up what
    // it replaces; the write's or the backup's failure is thrown with nothing more written. A file that holds anything else
    // by the time it is replaced was saved by another program meanwhile: its save stays, the
    // operation's earlier files go back and savedMeanwhile is thrown (or rollbackIncomplete
    // when one of them can't).
    void write(const QString &text, const QString &path, const std::optional<QString> &previous) {
        const QByteArray bytes = text.toUtf8();
        AtomicWriter::Steps steps = m_store.writeSteps(path);
        // The backup holds the very bytes the write was based on, and is made before the file is
        // replaced: once the swap has happened the copy is there, whatever stops us then.
        steps.keep = [&](QByteArrayView replaced) {
            if (!m_backups.contains(path))
                m_backups.insert(path, m_store.m_backups.backup(path, replaced));
        };
        if (!AtomicWriter::replaceIf(bytes, path, 0600,
                                     previous ? std::optional(previous->toUtf8()) : std::nullopt, steps)) {
            const ConfigStoreError meanwhile = ConfigStoreError::savedMeanwhile(path);
            const auto [notes, complete] = undo();
            if (notes.isEmpty())
                throw meanwhile;
            throw ConfigStoreError::rollbackIncomplete(meanwhile.message(), notes);
        }
        const auto known = std::find_if(m_written.begin(), m_written.end(),
                                        [&](const Entry &entry) { return entry.path == path; });
        if (known != m_written.end())
            known->written = bytes;
        else
            m_written.append({path, previous, bytes});
        if (path == m_store.m_env.managedConfigURL)
            m_store.rememberRules(bytes);
    }

    // Undoes, then throws the verdict as validationFailed, or rollbackIncomplete when a file
    // could not be put back.
    [[noreturn]] void reject(const QString &sshMessage) {
        const auto [notes, complete] = undo();
        if (complete)
            throw ConfigStoreError::validationFailed(sshMessage, notes);
        // A check that ran out of time is no verdict: the cause says so, the notes which files stay.
        if (sshMessage == Resolver::timedOutMessage())
            throw ConfigStoreError::rollbackIncomplete(
                u"ssh took longer than %1 s to check the change, and Keyloft couldn't put everything back."_s
                    .arg(OpenSSHTools::effectiveConfigTimeout),
                notes);
        throw ConfigStoreError::rollbackIncomplete(
            u"SSH rejected the change, and Keyloft couldn't put everything back. "_s + sshMessage, notes);
    }

    // Undoes after a failed step; called in its handler. Rethrows the failure when the undo
    // had nothing to say, else throws rollbackIncomplete with the failure's message first.
    [[noreturn]] void abandon(const KeyloftError &failure) {
        const auto outcome = undo();
        if (outcome.first.isEmpty())
            throw;
        throw ConfigStoreError::rollbackIncomplete(failure.message(), outcome.first);
    }

private:
    struct Entry {
        QString path;
        std::optional<QString> previous;
        QByteArray written;
    };

    // A note per file left or not put back, and whether every file that could be was.
    std::pair<QStringList, bool> undo() noexcept {
        QStringList notes;
        bool complete = true;
        try {
            for (auto it = m_written.crbegin(); it != m_written.crend(); ++it) {
                const std::optional<QString> backup = m_backups.value(it->path);
                if (const auto note = restore(*it, backup)) {
                    notes.append(note->first);
                    complete = complete && !note->second;
                }
            }
        } catch (...) {
            complete = false;
        }
        m_written.clear();
        return {notes, complete};
    }

    // Puts one file back unless it no longer holds what was written. None when done, else
    // the note and whether it is a failure.
    std::optional<std::pair<QString, bool>> restore(const Entry &entry,
                                                    const std::optional<QString> &backup) {
        const QString &path = entry.path;
        const ConfigText now = ConfigFile::readText(path);
        if (now.state == ConfigText::State::unreadable)
            return failed(path, now.errorString, entry, backup);
        const auto leftAsItIs = [&] {
            QString note =
                u"\u201C%1\u201D changed while SSH checked it, so Keyloft left it as it is."_s.arg(path);
            if (backup)
                note += u" A backup is in "_s + m_store.m_backups.directory() + u'.';
            return std::pair(note, false);
        };
        if (!now.exists() || now.bytes != entry.written)
            return leftAsItIs();
        // Only over what was written: a save landing between the look above and the swap stays.
        const AtomicWriter::Steps steps = m_store.writeSteps(path);
        if (entry.previous) {
            try {
                if (!AtomicWriter::replaceIf(entry.previous->toUtf8(), path, 0600, entry.written, steps))
                    return leftAsItIs();
            } catch (const POSIXError &error) {
                return failed(path, qt_error_string(error.code()), entry, backup);
            }
        } else if (!AtomicWriter::removeIf(path, entry.written, steps)) {
            return leftAsItIs();
        }
        if (path == m_store.m_env.managedConfigURL)
            m_store.rememberRules(entry.previous ? std::optional(entry.previous->toUtf8()) : std::nullopt);
        return std::nullopt;
    }

    static std::pair<QString, bool> failed(const QString &path, const QString &reason, const Entry &entry,
                                           const std::optional<QString> &backup) {
        if (!entry.previous)
            return {u"\u201C%1\u201D couldn't be removed again (%2)."_s.arg(path, reason), true};
        QString note = u"\u201C%1\u201D couldn't be put back (%2)."_s.arg(path, reason);
        if (backup)
            note += u" Its earlier text is in \u201C%1\u201D."_s.arg(*backup);
        return {note, true};
    }

    ConfigStore &m_store;
    QList<Entry> m_written;
    QHash<QString, std::optional<QString>> m_backups;
};

void ConfigStore::rememberRules(const std::optional<QByteArray> &bytes) {
    const std::lock_guard guard(m_knownMutex);
    m_knownRules = bytes;
    ++m_knownGeneration;
}

void ConfigStore::checkRulesUnchanged() {
    readRulesUnchanged();
}

std::optional<QString> ConfigStore::readRulesUnchanged() {
    const ConfigText read = ConfigFile::readText(m_env.managedConfigURL);
    const std::optional<QByteArray> current = read.exists() ? std::optional(read.bytes) : std::nullopt;
    {
        const std::lock_guard guard(m_knownMutex);
        if (m_knownRules && *m_knownRules != current)
            throw ConfigStoreError::rulesChangedOnDisk();
    }
    rememberRules(current);
    return replaceable(m_env.managedConfigURL, read);
}

AtomicWriter::Steps ConfigStore::writeSteps(const QString &path) const {
    AtomicWriter::Steps steps;
    if (m_stepHook)
        steps.swapping = [this, path] { m_stepHook(path); };
    if (m_swappedHook)
        steps.swapped = [this, path] { m_swappedHook(path); };
    return steps;
}

QString ConfigStore::keptLeftoverNote(const Leftovers::Kept &kept) {
    return u"Keyloft was stopped while saving \u201C%1\u201D and found a version of it that no backup "
           u"holds; it is kept in \u201C%2\u201D."_s.arg(kept.file, kept.copy);
}

QStringList ConfigStore::removeLeftovers() const {
    QStringList folders{m_env.sshDir, m_env.backupsDir,
                        PosixIO::folderOf(resolvingSymlinks(m_env.userConfigURL)),
                        PosixIO::folderOf(resolvingSymlinks(m_env.managedConfigURL))};
    for (const QString &file : ConfigLoader::load(m_env).files.keys())
        folders.append(PosixIO::folderOf(resolvingSymlinks(file)));
    folders.removeDuplicates();
    // Under the write lock, so that two windows starting at once don't both keep one leftover;
    // only when there is one, since the lock makes the backups folder.
    const bool anyLeftover = std::any_of(folders.cbegin(), folders.cend(), [](const QString &folder) {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        return std::any_of(names.cbegin(), names.cend(),
                           [](const QString &name) { return Leftovers::temporaryOwner(name).has_value(); });
    });
    std::optional<WriteLock> lock;
    if (anyLeftover) {
        try {
            lock.emplace(*this);
        } catch (const KeyloftError &) {
            // Without the lock, a leftover is at worst kept twice.
        }
    }
    QStringList kept;
    QStringList failures;
    for (const QString &folder : folders) {
        const Leftovers::Outcome outcome = Leftovers::clearIn(folder, m_backups);
        for (const Leftovers::Kept &one : outcome.kept)
            kept.append(keptLeftoverNote(one));
        failures.append(outcome.failures);
    }
    if (!failures.isEmpty())
        throw ConfigStoreError::leftoversNotRemoved(failures, kept);
    return kept;
}

std::optional<QString> ConfigStore::validate() const {
    if (auto message = m_resolver.validate(m_env.managedConfigURL))
        return message;
    return m_resolver.validate();
}

void ConfigStore::ensureSSHDirectory() const {
    if (const int error = PosixIO::makeFolders(m_env.sshDir, 0700))
        throw ConfigStoreError::folderNotCreated(m_env.sshDir, qt_error_string(error));
}

// MARK: - Migration and snapshot

void ConfigStore::migrateLegacyFiles() {
    const QString legacyPath = m_env.sshDir + u'/' + legacyManagedFileName;
    const auto rulesToMove = [&] {
        return PosixIO::existsWithoutFollowing(legacyPath) &&
               !PosixIO::existsWithoutFollowing(m_env.managedConfigURL);
    };
    // ~/.ssh/config with the legacy lines replaced; none when there is nothing to replace.
    const auto migratedConfig = [&]() -> std::optional<ConfigFile> {
        const ConfigText read = ConfigFile::readText(m_env.userConfigURL);
        if (!read.isOk() || read.text.toUtf8() != read.bytes)
            return std::nullopt;
        ConfigFile file(m_env.userConfigURL, read.text);
        bool changed = false;
        for (ConfigLine &line : file.lines) {
            if (line.raw() == legacyMarker) {
                line = ConfigLine(IncludeInstaller::marker());
                changed = true;
            } else if (line.keyword() == u"include"_s && line.arguments().size() == 1 &&
                       m_env.expandPath(line.arguments().first()) == legacyPath) {
                line = ConfigLine(IncludeInstaller::includeLine(m_env));
                changed = true;
            }
        }
        return changed ? std::optional(file) : std::nullopt;
    };
    // The lock (and its folder) only when there is something to do: a load otherwise writes nothing.
    if (!rulesToMove() && !migratedConfig())
        return;

    std::optional<WriteLock> lock;
    try {
        lock.emplace(*this);
    } catch (const KeyloftError &) {
        // Without the lock another process might be writing; the migration waits for a later load.
        return;
    }

    // Never over a rules file that appeared meanwhile.
    if (rulesToMove())
        ::renameat2(AT_FDCWD, QFile::encodeName(legacyPath).constData(), AT_FDCWD,
                    QFile::encodeName(m_env.managedConfigURL).constData(), RENAME_NOREPLACE);

    const ConfigText read = ConfigFile::readText(m_env.userConfigURL);
    const std::optional<ConfigFile> file = migratedConfig();
    if (!file || !read.isOk())
        return;
    // The user's config is never replaced without a copy to go back to, nor over a save made
    // since it was read (the next load migrates that).
    AtomicWriter::Steps steps;
    steps.keep = [this](QByteArrayView replaced) { m_backups.backup(m_env.userConfigURL, replaced); };
    try {
        AtomicWriter::replaceIf(file->render().toUtf8(), m_env.userConfigURL, 0600, read.bytes, steps);
    } catch (const KeyloftError &) {
    }
}

ConfigSnapshot ConfigStore::load(bool adopt, bool askAgain) {
    migrateLegacyFiles();

    const LoadedConfig loaded = ConfigLoader::load(m_env);
    ConfigSnapshot snapshot;

    quint64 generation = 0;
    {
        const std::lock_guard guard(m_knownMutex);
        generation = m_knownGeneration;
    }
    const ConfigText rules = ConfigFile::readText(m_env.managedConfigURL);
    {
        // A write that ended meanwhile knows better what the file holds.
        const std::lock_guard guard(m_knownMutex);
        if (adopt && m_knownGeneration == generation) {
            m_knownRules = rules.exists() ? std::optional(rules.bytes) : std::nullopt;
            ++m_knownGeneration;
        }
    }
    if (rules.exists())
        snapshot.rulesBytes = rules.bytes;
    const ManagedConfig none{.addresses = {}, .keychainDefaults = true};
    snapshot.managed = none;
    if (rules.isOk()) {
        try {
            snapshot.managed = ManagedFileCodec::decode(rules.text, m_env);
            snapshot.managedState = ManagedState::ok();
        } catch (const ManagedFileError &error) {
            snapshot.managedState = ManagedState::needsRepair(error.message());
        }
    } else if (rules.exists()) {
        snapshot.managedState = ManagedState::unreadable(
            ConfigStoreError::unreadableFile(m_env.managedConfigURL, unusableReason(rules)).message());
    }

    if (loaded.userConfigState == ConfigText::State::unreadable ||
        loaded.userConfigState == ConfigText::State::invalidUtf8) {
        snapshot.includeState = IncludeState::of(IncludeState::Kind::unreadable);
        snapshot.userConfigError =
            ConfigStoreError::unreadableFile(m_env.userConfigURL, loaded.userConfigError).message();
    } else {
        snapshot.includeState =
            IncludeInstaller::state(loaded.userConfig, m_env, canWrite(m_env.userConfigURL));
    }
    snapshot.externalRules = ExternalRules::make(loaded, m_env);

    // The bytes as read, of the rules file (also one that is not UTF-8, so that mending it
    // counts as a change) and of every configuration file the loader read.
    XXH3_state_t hash;
    XXH3_INITSTATE(&hash);
    XXH3_64bits_reset(&hash);
    const char rulesState = char(rules.state);
    const quint64 rulesSize = quint64(rules.bytes.size());
    XXH3_64bits_update(&hash, &rulesState, 1);
    XXH3_64bits_update(&hash, &rulesSize, sizeof rulesSize);
    XXH3_64bits_update(&hash, rules.bytes.constData(), size_t(rules.bytes.size()));
    XXH3_64bits_update(&hash, &loaded.contentHash, sizeof loaded.contentHash);
    snapshot.contentHash = XXH3_64bits_digest(&hash);

    std::optional<AnswerBasis> basis;
    if (m_answers) {
        // A configuration whose answers can change on their own has no key: it is asked live.
        if (const std::optional<quint64> key = AnswerCache::keyFor(m_env, loaded, snapshot.contentHash)) {
            basis = AnswerBasis{*key, loaded.fileHashes};
            basis->fileHashes.insert(m_env.managedConfigURL, ConfigLoader::fileHash(rules));
        }
        const std::lock_guard guard(m_basisMutex);
        m_basis = basis;
    }
    {
        // The verdict on these very files, as ssh gave it before or gives it now.
        CachedAsking asking(*this, basis, askAgain);
        const auto verdict = asking.resolve(Resolver::validationHost, {});
        if (const auto *message = std::get_if<QString>(&verdict))
            snapshot.configError = *message;
        asking.commit();
    }

    for (const ExternalRule &rule : snapshot.externalRules)
        snapshot.referencedIdentityPaths.append(rule.identityFiles);
    for (const Address &address : snapshot.managed.addresses) {
        if (address.keyID)
            snapshot.referencedIdentityPaths.append(*address.keyID);
    }

    snapshot.configFilePaths = loaded.files.keys();
    snapshot.configFilePaths.append(m_env.managedConfigURL);

    if (loaded.userConfig)
        snapshot.userConfigText = loaded.userConfig->render();
    return snapshot;
}

// MARK: - Writes

ManagedConfig ConfigStore::save(const ManagedConfig &config, const Rebase &rebase) {
    // Saves landing between the read and the swap, one after another, before this write gives up.
    constexpr int attempts = 16;
    const QString &path = m_env.managedConfigURL;
    const WriteLock lock(*this);

    ManagedConfig target = config;
    for (int attempt = 1;; ++attempt) {
        // One read is both the check and the base: the swap replaces exactly these bytes.
        const ConfigText read = ConfigFile::readText(path);
        const std::optional<QByteArray> current = read.exists() ? std::optional(read.bytes) : std::nullopt;
        bool changed = false;
        {
            const std::lock_guard guard(m_knownMutex);
            changed = m_knownRules && *m_knownRules != current;
        }
        // With a rebase the change is always made on the file's rules, also when this store
        // wrote them last: the caller's list may not hold what an earlier save of its own took
        // on from another writer.
        std::optional<ManagedConfig> onDisk;
        if (rebase && read.isOk()) {
            try {
                onDisk = ManagedFileCodec::decode(read.text, m_env);
            } catch (const ManagedFileError &) {
            }
        }
        if (onDisk) {
            std::optional<ManagedConfig> rebased = rebase(*onDisk);
            if (!rebased)
                throw ConfigStoreError::editNotRebased(path);
            target = std::move(*rebased);
            // Another writer made this very change: the file stands as the caller wants it,
            // whatever its spelling, so nothing is written, backed up or judged.
            if (target == *onDisk) {
                rememberRules(current);
                return target;
            }
        } else if (changed) {
            throw ConfigStoreError::rulesChangedOnDisk();
        }
        const std::optional<QString> previous = replaceable(path, read);
        rememberRules(current);

        const QString text = encodeChecked(target);
        if (previous == text)
            return target;
        ensureSSHDirectory();

        Rollback rollback(*this);
        try {
            rollback.write(text, path, previous);
        } catch (const ConfigStoreError &error) {
            // Another program saved the rules meanwhile: its save is in place again, and the
            // next round makes the change on it.
            if (!rebase || error.kind() != ConfigStoreError::Kind::savedMeanwhile || attempt == attempts)
                throw;
            continue;
        }
        if (const auto message = validate())
            rollback.reject(*message);
        return target;
    }
}

void ConfigStore::enable(const ManagedConfig &initial) {
    const WriteLock lock(*this);
    const std::optional<QString> rulesBefore = readRulesUnchanged();

    ensureSSHDirectory();
    // Both files are read (and refused when unusable) before either is written.
    const std::optional<QString> configBefore = readReplaceable(m_env.userConfigURL);
    const std::optional<QString> rulesText =
        rulesBefore ? std::nullopt : std::optional(encodeChecked(initial));

    Rollback rollback(*this);
    try {
        if (rulesText)
            rollback.write(*rulesText, m_env.managedConfigURL, rulesBefore);
        if (!configBefore) {
            rollback.write(IncludeInstaller::installing(std::nullopt, m_env), m_env.userConfigURL,
                           configBefore);
        } else {
            const QString installed =
                IncludeInstaller::installing(ConfigFile(m_env.userConfigURL, *configBefore), m_env);
            if (installed != *configBefore)
                rollback.write(installed, m_env.userConfigURL, configBefore);
        }
    } catch (const KeyloftError &error) {
        // A rules file the user never asked for would stay behind with the rules still off.
        rollback.abandon(error);
    }

    if (const auto message = validate())
        rollback.reject(*message);
}

void ConfigStore::disable() {
    const WriteLock lock(*this);
    checkRulesUnchanged();

    const std::optional<QString> before = readReplaceable(m_env.userConfigURL);
    if (!before)
        return;
    const QString removed = IncludeInstaller::removing(ConfigFile(m_env.userConfigURL, *before), m_env);
    if (removed == *before)
        return;

    Rollback rollback(*this);
    rollback.write(removed, m_env.userConfigURL, before);
    // Only the configuration as ssh reads it by default: the rules file is no longer in it.
    if (const auto message = m_resolver.validate())
        rollback.reject(*message);
}

ManagedConfig ConfigStore::rebuild() {
    const WriteLock lock(*this);

    const std::optional<QString> before = readReplaceable(m_env.managedConfigURL);
    const ManagedConfig salvaged = ManagedFileCodec::salvage(before.value_or(QString()), m_env);
    const QString text = encodeChecked(salvaged);

    Rollback rollback(*this);
    rollback.write(text, m_env.managedConfigURL, before);
    if (const auto message = validate())
        rollback.reject(*message);
    return salvaged;
}

ManagedConfig ConfigStore::importRule(const ExternalRule &rule, const ManagedConfig &into) {
    if (rule.identityFiles.isEmpty() || rule.notImportableReason)
        throw ConfigStoreError::notImportable(rule.notImportableReason.value_or(QString()));
    const QString key = rule.identityFiles.first();

    const WriteLock lock(*this);
    checkRulesUnchanged();

    const std::optional<QString> configText = readReplaceable(m_env.userConfigURL);
    const std::optional<ConfigFile> config =
        configText ? std::optional(ConfigFile(m_env.userConfigURL, *configText)) : std::nullopt;
    if (IncludeInstaller::state(config, m_env, true).kind != IncludeState::Kind::installed)
        throw ConfigStoreError::notEnabled();

    // The rule's host name, user and port stay in the user's block.
    ManagedConfig merged{.addresses = into.addresses, .keychainDefaults = into.keychainDefaults};
    for (const QString &text : rule.positivePatterns()) {
        const std::optional<HostPattern> pattern = HostPattern::create(text);
        if (!pattern)
            throw ConfigStoreError::notImportable(u"Invalid pattern "_s + text + u"."_s);
        const auto existing =
            std::find_if(merged.addresses.begin(), merged.addresses.end(),
                         [&](const Address &address) { return address.pattern == *pattern; });
        if (existing != merged.addresses.end())
            existing->keyID = key;
        else
            merged.addresses.append(Address(QUuid::createUuid(), *pattern, key));
    }

    const std::optional<QString> ruleBefore = readReplaceable(rule.fileURL);
    // A file gone since the snapshot no longer holds the lines to take out.
    if (!ruleBefore)
        throw ConfigStoreError::changedOnDisk();
    ConfigFile ruleFile(rule.fileURL, *ruleBefore);
    QList<qsizetype> indices;
    for (const ExternalRule::Line &line : rule.removableLines) {
        if (line.index < 0 || line.index >= ruleFile.lines.size() ||
            ruleFile.lines[line.index].raw() != line.text)
            throw ConfigStoreError::changedOnDisk();
        indices.append(line.index);
    }
    std::sort(indices.begin(), indices.end(), std::greater<>());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (const qsizetype index : indices)
        ruleFile.lines.removeAt(index);

    const std::optional<QString> rulesBefore = readRulesUnchanged();
    const QString rulesText = encodeChecked(merged);

    Rollback rollback(*this);
    rollback.backUp(rule.fileURL);
    try {
        rollback.write(rulesText, m_env.managedConfigURL, rulesBefore);
        rollback.write(ruleFile.render(), rule.fileURL, ruleBefore);
    } catch (const KeyloftError &error) {
        // The rules must not name the key while the user's file still does too.
        rollback.abandon(error);
    }
    if (const auto message = validate())
        rollback.reject(*message);
    return merged;
}

// MARK: - Analyses and missing-key removal

QHash<QUuid, Conflict> ConfigStore::detectConflicts(const ManagedConfig &config,
                                                    const QList<ExternalRule> &rules,
                                                    std::stop_token stopToken, bool askAgain) const {
    CachedAsking asking(*this, answerBasis(), askAgain);
    QHash<QUuid, Conflict> conflicts =
        ConfigAnalysis::detectConflicts(asking.ask(), config, rules, stopToken);
    asking.commit();
    return conflicts;
}

QList<ConfigHostUse> ConfigStore::resolveConfigHosts(const QList<ExternalRule> &rules,
                                                     std::stop_token stopToken, bool askAgain) const {
    CachedAsking asking(*this, answerBasis(), askAgain);
    QList<ConfigHostUse> uses = ConfigAnalysis::resolveConfigHosts(asking.ask(), rules, stopToken);
    asking.commit();
    return uses;
}

LineRemovalPlan ConfigStore::planRemoval(const QString &identityPath, bool deleteEmptyBlocks) const {
    return LineRemoval::plan(identityPath, deleteEmptyBlocks, m_env);
}

void ConfigStore::apply(const LineRemovalPlan &plan) {
    const WriteLock lock(*this);
    checkRulesUnchanged();

    // Every file is checked before any is touched.
    struct Change {
        QString path;
        QString before;
        QString after;
    };
    QList<Change> changes;
    for (const LineRemovalPlan::FileEdit &edit : plan.edits) {
        const std::optional<QString> before = readReplaceable(edit.fileURL);
        if (!before)
            throw ConfigStoreError::changedOnDisk();
        ConfigFile file(edit.fileURL, *before);
        // By index, each once, whatever order the plan lists them in.
        std::map<qsizetype, QString> lines;
        for (const ExternalRule::Line &line : edit.lines) {
            const bool inPlace = line.index >= 0 && line.index < file.lines.size() &&
                                 file.lines[line.index].raw() == line.text;
            if (!inPlace)
                throw ConfigStoreError::changedOnDisk();
            lines.emplace(line.index, line.text);
        }
        // Highest index first, so the lower ones keep their places.
        for (auto line = lines.crbegin(); line != lines.crend(); ++line)
            file.lines.removeAt(line->first);
        changes.append({edit.fileURL, *before, file.render()});
    }

    Rollback rollback(*this);
    for (const Change &change : changes)
        rollback.backUp(change.path);
    try {
        for (const Change &change : changes)
            rollback.write(change.after, change.path, change.before);
    } catch (const KeyloftError &error) {
        rollback.abandon(error);
    }
    if (const auto message = m_resolver.validate())
        rollback.reject(*message);
}
