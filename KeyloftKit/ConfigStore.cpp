/*
 * Loads the ssh configuration into a snapshot and makes the app's changes to the rules file and
 * the user's own files. The changes asked for by the user share one path: take the write mutex,
 * read the current text through readReplaceable(), work out the new text, write it through a
 * Rollback, then let ssh validate the result. A rejected result is undone and thrown as a
 * ConfigStoreError. User files are backed up before they are replaced. load() first runs the
 * migration of old file names, which holds the same mutex only until it returns; the reading that
 * follows is not under the lock.
 */
#include "ConfigStore.h"

#include <algorithm>
#include <map>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#define XXH_STATIC_LINKING_ONLY // the hash state on the stack
#include <xxhash.h>

#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "ConfigFile.h"
#include "ConfigLoader.h"
#include "HostPattern.h"
#include "PosixIO.h"

using namespace Qt::StringLiterals;

namespace {

// The reason an existing file can't be used, as the errors and states word it.
QString unusableReason(const ConfigText &read) {
    return read.state == ConfigText::State::invalidUtf8 ? u"it isn't valid UTF-8 text"_s : read.errorString;
}

} // namespace

// MARK: - Errors

ConfigStoreError::ConfigStoreError(Kind kind, QString detail, QString path, const QString &message)
    : KeyloftError(message), m_kind(kind), m_detail(std::move(detail)), m_path(std::move(path)) {}

ConfigStoreError ConfigStoreError::validationFailed(const QString &sshMessage) {
    return ConfigStoreError(Kind::validationFailed, sshMessage, {},
                            u"SSH rejected the change, so nothing was saved. "_s + sshMessage);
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
    // Both values go in with one arg() call, so a path that itself contains %2 is shown as it is
    // and not filled in with the reason.
    return ConfigStoreError(
        Kind::unreadableFile, reason, path,
        u"Keyloft can't read \u201C%1\u201D (%2), so it won't change it."_s.arg(path, reason));
}

ConfigStoreError ConfigStoreError::invalidRules(const QString &decoderMessage) {
    return ConfigStoreError(Kind::invalidRules, decoderMessage, {},
                            u"These rules can't be saved: "_s + decoderMessage);
}

ConfigStoreError ConfigStoreError::folderNotCreated(const QString &path, const QString &reason) {
    return ConfigStoreError(Kind::folderNotCreated, reason, path,
                            u"Couldn't create the folder \u201C%1\u201D: %2."_s.arg(path, reason));
}

// MARK: - Store

const QString ConfigStore::legacyManagedFileName = u"portolan-managed.conf"_s;
// migrateLegacyFiles() compares whole raw lines with this text, so even a small change to the
// wording would leave old markers unrecognised.
const QString ConfigStore::legacyMarker =
    u"# Added by Portolan.app \u2014 keep this first. Delete this line to turn off app-managed rules."_s;

// Members are initialised in the order the class declares them, and the resolver and the backups
// both read m_env, so m_env has to be declared ahead of them. The limit of 30 covers the whole
// backups folder, not one file: pruning keeps the newest copy and 29 others, whichever files they
// came from.
ConfigStore::ConfigStore(SSHEnvironment env)
    : m_env(std::move(env)), m_resolver(m_env), m_backups(m_env.backupsDir, 30) {}

// Asks about the nearest thing that exists, going up at most two folders. For a/b/c with neither c
// nor b present, the answer is whether a is writable, since b could then be created in it.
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

// An empty optional means the file is missing, which differs from an empty file with its empty
// string. Rollback relies on this: it deletes a file that was missing before and writes back one
// that was empty. A file that exists but can't be reproduced exactly is refused with an exception.
std::optional<QString> ConfigStore::readReplaceable(const QString &path) {
    const ConfigText read = ConfigFile::readText(path);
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

// Touches no file, so callers run it before their first write and a throw leaves the disk as it
// was. The text is decoded again and the addresses are matched by id, because their order need not
// be relied on.
QString ConfigStore::encodeChecked(const ManagedConfig &config) const {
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
        // Of the key, only whether one is assigned is compared, not the text of its path.
        const bool same = found != readBack.constEnd() && found->pattern == address.pattern &&
                          found->hostName == address.hostName && found->user == address.user &&
                          found->port == address.port && found->isAssigned() == address.isAssigned();
        if (!same)
            throw ConfigStoreError::invalidRules(u"The address \u201C"_s + address.pattern.text() +
                                                 u"\u201D has a value the rules file can't hold."_s);
    }
    return text;
}

void ConfigStore::restoreFile(const QString &path, const std::optional<QString> &previous) noexcept {
    try {
        // AtomicWriter follows symlinks, so a newly created file sits at the resolved path.
        // Unlinking the path as given could remove the link and leave that file behind.
        if (previous)
            AtomicWriter::write(*previous, path, 0600);
        else
            ::unlink(QFile::encodeName(resolvingSymlinks(path)).constData());
    } catch (...) {
    }
}

void ConfigStore::Rollback::write(const QString &text, const QString &path,
                                  const std::optional<QString> &previous) {
    // A throw here leaves no entry for this path, and none is needed: the writer throws only while
    // the old file is still in place. The mode 0600 is for new files; an existing one keeps its
    // own.
    AtomicWriter::write(text, path, 0600);
    const bool known = std::any_of(m_written.cbegin(), m_written.cend(),
                                   [&](const auto &entry) { return entry.first == path; });
    // The first text recorded for a path wins. If a file goes from A to B and then to C, undo has
    // to bring back A, not B.
    if (!known)
        m_written.append({path, previous});
}

void ConfigStore::Rollback::undo() noexcept {
    // Newest first, so that if two different paths lead to the same file, the oldest text is the
    // last one written back. A restore that fails is swallowed and the remaining files still get
    // their turn.
    for (auto it = m_written.crbegin(); it != m_written.crend(); ++it)
        restoreFile(it->first, it->second);
    m_written.clear();
}

std::optional<QString> ConfigStore::validate() const {
    // The rules file is checked by itself first, because the default configuration reaches it only
    // while the include is installed. The first message found is returned; an empty optional means
    // ssh accepted both.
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
    const std::lock_guard lock(m_writeMutex);

    const QString legacyPath = m_env.sshDir + u'/' + legacyManagedFileName;
    // Renamed only while nothing has the new name, not even a dangling link, because rename()
    // would silently replace it.
    if (PosixIO::existsWithoutFollowing(legacyPath) &&
        !PosixIO::existsWithoutFollowing(m_env.managedConfigURL))
        ::rename(QFile::encodeName(legacyPath).constData(),
                 QFile::encodeName(m_env.managedConfigURL).constData());

    const ConfigText read = ConfigFile::readText(m_env.userConfigURL);
    // Text that doesn't convert back to the same bytes is left alone, since writing the file out
    // would alter lines that have nothing to do with the migration.
    if (!read.isOk() || read.text.toUtf8() != read.bytes)
        return;
    ConfigFile file(m_env.userConfigURL, read.text);
    bool changed = false;
    for (ConfigLine &line : file.lines) {
        if (line.raw() == legacyMarker) {
            line = ConfigLine(IncludeInstaller::marker());
            changed = true;
        } else if (line.keyword() == u"include"_s && line.arguments().size() == 1 &&
                   m_env.expandPath(line.arguments().first()) == legacyPath) {
            // The line is replaced as a whole, hence the test for a single argument above: an
            // Include that lists further paths would lose them.
            line = ConfigLine(IncludeInstaller::includeLine(m_env));
            changed = true;
        }
    }
    if (!changed)
        return;
    // The user's config is never replaced without a copy to go back to.
    try {
        // If the copy fails, the exception skips the write, and load() carries on with the file as
        // it is.
        m_backups.backup(m_env.userConfigURL);
        AtomicWriter::write(file.render(), m_env.userConfigURL, 0600);
    } catch (const KeyloftError &) {
    }
}

ConfigSnapshot ConfigStore::load() {
    // Has to come before the reading below, so that the snapshot shows the files under their new
    // names.
    migrateLegacyFiles();

    const LoadedConfig loaded = ConfigLoader::load(m_env);
    ConfigSnapshot snapshot;

    const ConfigText rules = ConfigFile::readText(m_env.managedConfigURL);
    const ManagedConfig none{.addresses = {}, .keychainDefaults = true};
    // These defaults stand for a missing or unreadable file, and also for one that fails to
    // decode: decode() throws before its result is assigned.
    snapshot.managed = none;
    if (rules.isOk()) {
        try {
            snapshot.managed = ManagedFileCodec::decode(rules.text, m_env);
            snapshot.managedState = ManagedState::ok();
        } catch (const ManagedFileError &error) {
            snapshot.managedState = ManagedState::needsRepair(error.message());
        }
    } else if (rules.exists()) {
        // A missing file enters neither branch, so managedState keeps its initial value and no
        // error is shown.
        snapshot.managedState = ManagedState::unreadable(
            ConfigStoreError::unreadableFile(m_env.managedConfigURL, unusableReason(rules)).message());
    }

    // A missing user config is not an error. It takes the other branch, where IncludeInstaller
    // gets an empty optional.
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
    snapshot.configError = m_resolver.validate();

    // The bytes as read, of the rules file (also one that is not UTF-8, so that mending it
    // counts as a change) and of every configuration file the loader read.
    XXH3_state_t hash;
    XXH3_INITSTATE(&hash);
    XXH3_64bits_reset(&hash);
    // A missing file and an empty one both have zero bytes; the state byte keeps their hashes
    // apart. The size goes in ahead of the bytes so that the end of the rules is fixed and can't
    // blur into what is hashed next.
    const char rulesState = char(rules.state);
    const quint64 rulesSize = quint64(rules.bytes.size());
    XXH3_64bits_update(&hash, &rulesState, 1);
    XXH3_64bits_update(&hash, &rulesSize, sizeof rulesSize);
    XXH3_64bits_update(&hash, rules.bytes.constData(), size_t(rules.bytes.size()));
    XXH3_64bits_update(&hash, &loaded.contentHash, sizeof loaded.contentHash);
    snapshot.contentHash = XXH3_64bits_digest(&hash);

    for (const ExternalRule &rule : snapshot.externalRules)
        snapshot.referencedIdentityPaths.append(rule.identityFiles);
    for (const Address &address : snapshot.managed.addresses) {
        if (address.keyID)
            snapshot.referencedIdentityPaths.append(*address.keyID);
    }

    snapshot.configFilePaths = loaded.files.keys();
    // The loader returns at this file before recording it, so it has to be added here. It is
    // listed even when it doesn't exist yet.
    snapshot.configFilePaths.append(m_env.managedConfigURL);

    if (loaded.userConfig)
        snapshot.userConfigText = loaded.userConfig->render();
    return snapshot;
}

// MARK: - Writes

void ConfigStore::save(const ManagedConfig &config) {
    // Held until validation and a possible undo are over. Otherwise another writer could take text
    // that ssh is about to reject as its starting point, or have its own change overwritten by the
    // undo.
    const std::lock_guard lock(m_writeMutex);

    const QString text = encodeChecked(config);
    const std::optional<QString> previous = readReplaceable(m_env.managedConfigURL);
    // A missing file is an empty optional and never equals the text, so the first save does write.
    // An unchanged file is neither rewritten nor validated again.
    if (previous == text)
        return;
    ensureSSHDirectory();

    Rollback rollback;
    rollback.write(text, m_env.managedConfigURL, previous);
    if (const auto message = validate()) {
        rollback.undo();
        throw ConfigStoreError::validationFailed(*message);
    }
}

void ConfigStore::enable(const ManagedConfig &initial) {
    const std::lock_guard lock(m_writeMutex);

    ensureSSHDirectory();
    // Both files are read (and refused when unusable) before either is written.
    const std::optional<QString> rulesBefore = readReplaceable(m_env.managedConfigURL);
    const std::optional<QString> configBefore = readReplaceable(m_env.userConfigURL);
    // The initial rules are used only when there is no rules file. One left from an earlier time,
    // such as after disable(), is kept as it is.
    const std::optional<QString> rulesText =
        rulesBefore ? std::nullopt : std::optional(encodeChecked(initial));

    Rollback rollback;
    try {
        if (rulesText)
            rollback.write(*rulesText, m_env.managedConfigURL, rulesBefore);
        if (!configBefore) {
            rollback.write(IncludeInstaller::installing(std::nullopt, m_env), m_env.userConfigURL,
                           configBefore);
        } else {
            const QString installed =
                IncludeInstaller::installing(ConfigFile(m_env.userConfigURL, *configBefore), m_env);
            // With the include already in place there is nothing to back up or write, but the
            // validation below still runs.
            if (installed != *configBefore) {
                // Inside the try block on purpose: when the backup fails, a rules file written
                // just above is removed again.
                m_backups.backup(m_env.userConfigURL);
                rollback.write(installed, m_env.userConfigURL, configBefore);
            }
        }
    } catch (...) {
        // A rules file the user never asked for would stay behind with the rules still off.
        rollback.undo();
        throw;
    }

    if (const auto message = validate()) {
        rollback.undo();
        throw ConfigStoreError::validationFailed(*message);
    }
}

// Takes the include out of the user's config and leaves the rules file on disk, where a later
// enable() finds it. With no config, or no include in it, nothing is written.
void ConfigStore::disable() {
    const std::lock_guard lock(m_writeMutex);

    const std::optional<QString> before = readReplaceable(m_env.userConfigURL);
    if (!before)
        return;
    const QString removed = IncludeInstaller::removing(ConfigFile(m_env.userConfigURL, *before), m_env);
    if (removed == *before)
        return;

    m_backups.backup(m_env.userConfigURL);
    Rollback rollback;
    rollback.write(removed, m_env.userConfigURL, before);
    // Only the configuration as ssh reads it by default: the rules file is no longer in it.
    if (const auto message = m_resolver.validate()) {
        rollback.undo();
        throw ConfigStoreError::validationFailed(*message);
    }
}

ManagedConfig ConfigStore::rebuild() {
    const std::lock_guard lock(m_writeMutex);

    const std::optional<QString> before = readReplaceable(m_env.managedConfigURL);
    // Unlike load(), which reports a file it can't decode, this keeps what salvage() can get out
    // of it. A missing file counts as empty text, while one that can't be read has already thrown.
    const ManagedConfig salvaged = ManagedFileCodec::salvage(before.value_or(QString()), m_env);
    const QString text = encodeChecked(salvaged);
    // Comes before the write so that whatever the salvage leaves out can still be found in the
    // copy. For a missing file backup() does nothing.
    m_backups.backup(m_env.managedConfigURL);

    Rollback rollback;
    rollback.write(text, m_env.managedConfigURL, before);
    if (const auto message = validate()) {
        rollback.undo();
        throw ConfigStoreError::validationFailed(*message);
    }
    return salvaged;
}

ManagedConfig ConfigStore::importRule(const ExternalRule &rule, const ManagedConfig &into) {
    if (rule.identityFiles.isEmpty() || rule.notImportableReason)
        throw ConfigStoreError::notImportable(rule.notImportableReason.value_or(QString()));
    const QString key = rule.identityFiles.first();

    const std::lock_guard lock(m_writeMutex);

    const std::optional<QString> configText = readReplaceable(m_env.userConfigURL);
    const std::optional<ConfigFile> config =
        configText ? std::optional(ConfigFile(m_env.userConfigURL, *configText)) : std::nullopt;
    // Without the include ssh would not read the rules file, and taking the lines out of the
    // user's file would leave the host without its key.
    if (IncludeInstaller::state(config, m_env, true).kind != IncludeState::Kind::installed)
        throw ConfigStoreError::notEnabled();

    // The rule's host name, user and port stay in the user's block.
    ManagedConfig merged{.addresses = into.addresses, .keychainDefaults = into.keychainDefaults};
    for (const QString &text : rule.positivePatterns()) {
        const std::optional<HostPattern> pattern = HostPattern::create(text);
        if (!pattern)
            throw ConfigStoreError::notImportable(u"Invalid pattern "_s + text + u"."_s);
        // An address that already has this pattern only gets the new key; its id, host name, user
        // and port stay. As the search covers addresses added by this loop, a pattern listed twice
        // in the rule gives one address.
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
    // The rule comes from an earlier snapshot, so its line numbers may be out of date. A line is
    // taken out only if the very same text still stands at its index; one mismatch stops the
    // import before anything is written.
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

    const std::optional<QString> rulesBefore = readReplaceable(m_env.managedConfigURL);
    const QString rulesText = encodeChecked(merged);
    m_backups.backup(rule.fileURL);

    Rollback rollback;
    try {
        // The rules go first, so between the two writes the key is named in both files and not in
        // neither.
        rollback.write(rulesText, m_env.managedConfigURL, rulesBefore);
        rollback.write(ruleFile.render(), rule.fileURL, ruleBefore);
    } catch (...) {
        // The rules must not name the key while the user's file still does too.
        rollback.undo();
        throw;
    }
    if (const auto message = validate()) {
        rollback.undo();
        throw ConfigStoreError::validationFailed(*message);
    }
    return merged;
}

// MARK: - Analyses and missing-key removal

QHash<QUuid, Conflict> ConfigStore::detectConflicts(const ManagedConfig &config,
                                                    const QList<ExternalRule> &rules,
                                                    std::stop_token stopToken) const {
    // Runs without the write mutex, so a save need not wait for it. The result describes the
    // config and rules passed in, not what is on disk by the time it returns.
    return ConfigAnalysis::detectConflicts(m_resolver, config, rules, stopToken);
}

QList<ConfigHostUse> ConfigStore::resolveConfigHosts(const QList<ExternalRule> &rules,
                                                     std::stop_token stopToken) const {
    return ConfigAnalysis::resolveConfigHosts(m_resolver, rules, stopToken);
}

LineRemovalPlan ConfigStore::planRemoval(const QString &identityPath, bool deleteEmptyBlocks) const {
    // Changes nothing. The plan holds line indices with their text, and apply() compares both with
    // the files again, as they may have changed in the meantime.
    return LineRemoval::plan(identityPath, deleteEmptyBlocks, m_env);
}

void ConfigStore::apply(const LineRemovalPlan &plan) {
    const std::lock_guard lock(m_writeMutex);

    // Every file is checked before any is touched.
    struct Change {
        // The text before the change is kept for the rollback, so undoing needs no second read and
        // no backup copy.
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
            // An index that is already there is ignored, so lines listed as 7, 3, 7 are stored as
            // 3, 7 and removed as 7, then 3.
            lines.emplace(line.index, line.text);
        }
        // Highest index first, so the lower ones keep their places.
        for (auto line = lines.crbegin(); line != lines.crend(); ++line)
            file.lines.removeAt(line->first);
        changes.append({edit.fileURL, *before, file.render()});
    }

    // All copies are made before the first write, so a failing backup ends the call with the files
    // untouched.
    for (const Change &change : changes)
        m_backups.backup(change.path);

    Rollback rollback;
    try {
        for (const Change &change : changes)
            rollback.write(change.after, change.path, change.before);
    } catch (...) {
        rollback.undo();
        throw;
    }
    // Checks the default configuration alone, without the separate pass over the rules file that
    // validate() adds. A rejection puts back all the files, not just the last one written.
    if (const auto message = m_resolver.validate()) {
        rollback.undo();
        throw ConfigStoreError::validationFailed(*message);
    }
}
