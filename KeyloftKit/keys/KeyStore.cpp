#include "KeyStore.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QSet>

#include "KeyParsing.h"
#include "Text.h"

namespace {

// One file as read: at most the bytes asked for, and the status of the open descriptor (so the
// mode, size and date are those of the very file read, a link's target for a link).
struct FileRead {
    QByteArray bytes;
    struct stat status {};
};

// Reads at most `cap` bytes of a regular file with one open. The open never blocks (a FIFO
// without writer would hang a plain open) and the type is checked on the opened descriptor, so
// a path swapped for a device after a check can't be read either. A file larger than
// `maxSize` (when given) is not read. With `mustBeWhole`, a file longer than `cap` gives none
// rather than a cut-off text.
// A relative path is opened in the folder `folder` (a descriptor), sparing the walk of a long
// absolute path for each of many files in one folder.
std::optional<FileRead> readOnceAt(int folder, const char *path, qint64 cap, bool mustBeWhole,
                                   qint64 maxSize = -1) {
    int fd;
    do
        fd = ::openat(folder, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;

    std::optional<FileRead> result;
    FileRead read;
    if (::fstat(fd, &read.status) == 0 && S_ISREG(read.status.st_mode) &&
        (maxSize < 0 || read.status.st_size <= maxSize)) {
        // Sized from the status, so a small key costs a small buffer; one byte more shows
        // whether the file grew past what it claimed.
        const qint64 limit = mustBeWhole ? cap + 1 : cap;
        const qint64 expected = qBound(qint64(0), qint64(read.status.st_size) + 1, limit);
        read.bytes.resize(expected > 0 ? expected : 1);
        qint64 total = 0;
        bool failed = false;
        while (total < limit) {
            if (total == read.bytes.size())
                read.bytes.resize(qMin<qint64>(limit, read.bytes.size() * 2));
            const ssize_t count = ::read(fd, read.bytes.data() + total, size_t(read.bytes.size() - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0)
                break;
            const bool shortRead = count < ssize_t(read.bytes.size() - total);
            total += count;
            // A short read that reached the size the file claimed is its end: no extra read
            // just to see zero bytes.
            if (shortRead && total >= read.status.st_size)
                break;
        }
        if (!failed && !(mustBeWhole && total > cap)) {
            read.bytes.truncate(total);
            result = std::move(read);
        }
    }
    ::close(fd); // a failed close loses nothing of a read
    return result;
}

std::optional<FileRead> readOnce(const QString &path, qint64 cap, bool mustBeWhole, qint64 maxSize = -1) {
    return readOnceAt(AT_FDCWD, QFile::encodeName(path).constData(), cap, mustBeWhole, maxSize);
}

std::optional<QByteArray> readCapped(const QString &path, qint64 cap, bool mustBeWhole) {
    auto read = readOnce(path, cap, mustBeWhole);
    if (!read)
        return std::nullopt;
    return std::move(read->bytes);
}

// An instant, kept in UTC: a local date would consult the time zone database for every key;
// views convert it for display.
QDateTime modificationDate(const struct stat &status) {
    return QDateTime::fromMSecsSinceEpoch(
        qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

bool exists(const QString &path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

// The date of the path's own entry: a link's own, not its target's.
std::optional<QDateTime> ownModificationDate(const QString &path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return modificationDate(status);
}

// What a private key file's head says: only this is kept, not the head itself, so a scan holds
// one key's text at a time.
struct PrivateHead {
    SSHKey::Encryption encryption = SSHKey::Encryption::unknown;
    std::optional<QByteArray> embedded; // the OpenSSH format's first public key
};

PrivateHead examineHead(QStringView head) {
    if (const auto info = KeyParsing::parseOpenSSHPrivateKey(head))
        return {info->isEncrypted() ? SSHKey::Encryption::passphrase : SSHKey::Encryption::none,
                info->publicBlob};
    return {KeyParsing::isLegacyPEMEncrypted(head) ? SSHKey::Encryption::passphrase
                                                   : SSHKey::Encryption::none,
            std::nullopt};
}

// A private key file as read once: what its head says (none when unreadable or empty) and the
// status of what was read (none when even that is unknown).
struct PrivateSource {
    QString path;
    std::optional<PrivateHead> head;
    std::optional<struct stat> status;
};

// A ".pub" file as read once: its parsed line (none when unreadable or unparseable) and, for a
// key without private file, its own date.
struct PublicSource {
    QString path;
    std::optional<KeyParsing::PublicKey> parsed;
    std::optional<QDateTime> modified;

    bool isCertificate() const { return parsed && KeyParsing::isCertificateType(parsed->type); }
};

std::optional<KeyParsing::PublicKey> parsedPublic(const QByteArray &bytes) {
    if (!Text::isValidUtf8(bytes))
        return std::nullopt;
    return KeyParsing::parsePublicKey(QString::fromUtf8(bytes));
}

PublicSource readPublic(const QString &path) {
    PublicSource source{path, std::nullopt, std::nullopt};
    if (const auto read = readOnce(path, KeyStore::maxFileSize, true))
        source.parsed = parsedPublic(read->bytes);
    return source;
}

// The record of a key from its files as already read.
SSHKey buildKey(const QString &name, const PrivateSource *privateFile, const PublicSource *publicFile,
                bool isOutsideSSHDirectory) {
    const std::optional<KeyParsing::PublicKey> &parsedPublic =
        publicFile ? publicFile->parsed : std::optional<KeyParsing::PublicKey>();

    SSHKey::Encryption encryption = SSHKey::Encryption::unknown;
    QList<SSHKey::Issue> issues;
    std::optional<QDateTime> modified;
    std::optional<QByteArray> embedded;

    if (!privateFile) {
        modified = publicFile->modified;
    } else {
        if (!privateFile->head) {
            issues.append(SSHKey::Issue::unreadable(KeyStore::unreadableMessage()));
        } else {
            encryption = privateFile->head->encryption;
            embedded = privateFile->head->embedded;
        }

        if (privateFile->status) {
            const int mode = int(privateFile->status->st_mode & 07777);
            if ((mode & 077) != 0)
                issues.append(SSHKey::Issue::permissionsTooOpen(mode));
            modified = modificationDate(*privateFile->status);
        }
        if (!publicFile)
            issues.append(SSHKey::Issue::missingPublicFile());
        if (embedded && parsedPublic && parsedPublic->blob != *embedded)
            issues.append(SSHKey::Issue::publicMismatch());
    }

    std::optional<QByteArray> blob = embedded;
    if (!blob && parsedPublic)
        blob = parsedPublic->blob;

    SSHKey::Algorithm algorithm;
    std::optional<QString> fingerprint;
    std::optional<QString> publicKeyLine;
    QString comment;
    if (blob) {
        algorithm = KeyParsing::algorithm(*blob);
        if (algorithm.isWeak())
            issues.append(SSHKey::Issue::weakAlgorithm());
        fingerprint = KeyParsing::fingerprint(*blob);
        if (parsedPublic) {
            comment = parsedPublic->comment;
            // On a mismatch the line shown and copied is the private key's own.
            publicKeyLine = issues.contains(SSHKey::Issue::publicMismatch())
                                ? KeyParsing::publicLine(*embedded, parsedPublic->comment)
                                : std::optional<QString>(parsedPublic->line);
        } else {
            publicKeyLine = KeyParsing::publicLine(*blob, QString());
        }
    }

    SSHKey::Kind kind = SSHKey::Kind::pair;
    if (!privateFile)
        kind = SSHKey::Kind::publicOnly;
    else if (!publicFile)
        kind = SSHKey::Kind::privateOnly;

    const auto privatePath = privateFile ? std::optional(privateFile->path) : std::nullopt;
    const auto publicPath = publicFile ? std::optional(publicFile->path) : std::nullopt;
    return SSHKey{
        .identityPath = privatePath ? *privatePath : publicPath.value_or(QString()),
        .privateKeyURL = privatePath,
        .publicKeyURL = publicPath,
        .name = name,
        .kind = kind,
        .algorithm = algorithm,
        .publicKeyLine = publicKeyLine,
        .comment = comment,
        .fingerprint = fingerprint,
        .encryption = encryption,
        .modified = modified,
        .issues = issues,
        .isOutsideSSHDirectory = isOutsideSSHDirectory,
    };
}

// The user's ssh configuration and its siblings, known-hosts and authorized-keys files, every
// ".conf" file (the rules file among them) and hidden entries such as the backups folder.
bool isIgnoredName(const QString &name) {
    return name.startsWith(u'.') || name == u"config" || name.startsWith(u"config.") ||
           name.startsWith(u"known_hosts") || name.startsWith(u"authorized_keys") ||
           name.endsWith(u".conf") || name == u"environment" || name == u"rc";
}

struct DirectoryEntry {
    QString name;
    bool mayBeLink; // the listing says link, or doesn't say
};

// The entries of the folder open at `folder` (the descriptor stays open).
QList<DirectoryEntry> listDirectory(int folder) {
    QList<DirectoryEntry> entries;
    const int copy = folder < 0 ? -1 : ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return entries;
    }
    while (const dirent *entry = ::readdir(dir))
        entries.append(
            {QFile::decodeName(entry->d_name), entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN});
    ::closedir(dir);
    return entries;
}

// Swift-like plain text order: Unicode scalar values of the NFC form (QString::compare would
// order by UTF-16 code units, which puts characters beyond U+FFFF before U+E000..U+FFFF).
QList<uint> plainOrderKey(const QString &name) {
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

QString lastPathComponent(const QString &path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString parentPath(const QString &path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

namespace KeyStore {

QString unreadableMessage() {
    return QStringLiteral("Couldn't read the private key file.");
}

std::optional<QString> readText(const QString &path) {
    const auto bytes = readCapped(path, maxFileSize, true);
    if (!bytes || !Text::isValidUtf8(*bytes))
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QString> readHead(const QString &path) {
    const auto bytes = readCapped(path, headSize, false);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

SSHKey makeKey(const QString &name, const std::optional<QString> &privateKeyURL,
               const std::optional<QString> &publicKeyURL, bool isOutsideSSHDirectory) {
    std::optional<PublicSource> publicFile;
    if (publicKeyURL) {
        publicFile = readPublic(*publicKeyURL);
        // A certificate beside a key is no public half of it.
        if (publicFile->isCertificate())
            publicFile.reset();
        else if (!privateKeyURL)
            publicFile->modified = ownModificationDate(*publicKeyURL);
    }
    std::optional<PrivateSource> privateFile;
    if (privateKeyURL) {
        privateFile = PrivateSource{*privateKeyURL, std::nullopt, std::nullopt};
        if (auto read = readOnce(*privateKeyURL, headSize, false)) {
            privateFile->status = read->status;
            if (!read->bytes.isEmpty())
                privateFile->head = examineHead(QString::fromUtf8(read->bytes));
        } else {
            // Unreadable, yet its mode may still be too open.
            struct stat status {};
            if (::stat(QFile::encodeName(*privateKeyURL).constData(), &status) == 0)
                privateFile->status = status;
        }
    }
    return buildKey(name, privateFile ? &*privateFile : nullptr, publicFile ? &*publicFile : nullptr,
                    isOutsideSSHDirectory);
}

void markDuplicates(QList<SSHKey> &keys) {
    std::vector<std::pair<QList<uint>, qsizetype>> order;
    order.reserve(size_t(keys.size()));
    for (qsizetype i = 0; i < keys.size(); ++i)
        order.emplace_back(plainOrderKey(keys[i].name), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    QHash<QString, QString> firstByFingerprint;
    for (const auto &[_, index] : order) {
        SSHKey &key = keys[index];
        if (!key.fingerprint)
            continue;
        const auto found = firstByFingerprint.constFind(*key.fingerprint);
        if (found != firstByFingerprint.constEnd())
            key.issues.append(SSHKey::Issue::duplicateOf(*found));
        else
            firstByFingerprint.insert(*key.fingerprint, key.identityPath);
    }
}

void sortByName(QList<SSHKey> &keys) {
    // Qt's collator ignores numeric mode in the C locale, so "key10" would precede "key9".
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    struct Entry {
        QCollatorSortKey sortKey;
        SSHKey key;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(keys.size()));
    for (SSHKey &key : keys)
        entries.push_back({collator.sortKey(key.name), std::move(key)});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (const int order = a.sortKey.compare(b.sortKey); order != 0)
            return order < 0;
        return a.key.name < b.key.name;
    });
    keys.clear();
    for (Entry &entry : entries)
        keys.append(std::move(entry.key));
}

QList<SSHKey> scan(const SSHEnvironment &env, const QStringList &extraIdentityPaths) {
    // Sorted maps keep the result independent of the directory's listing order. Each file is
    // opened and read once; its record is built from what that read gave.
    QMap<QString, PrivateSource> privateFiles;
    QMap<QString, PublicSource> publicFiles;

    const int folder = ::open(QFile::encodeName(env.sshDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const DirectoryEntry &entry : listDirectory(folder)) {
        const QString &name = entry.name;
        if (isIgnoredName(name))
            continue;
        const QString path = env.sshDir + u'/' + name;
        // The open follows links: a link is judged by its target.
        auto read =
            readOnceAt(folder, QFile::encodeName(name).constData(),
                       name.endsWith(u".pub") ? maxFileSize : headSize, name.endsWith(u".pub"), maxFileSize);
        if (!read)
            continue;

        if (name.endsWith(u".pub")) {
            PublicSource source{path, parsedPublic(read->bytes), std::nullopt};
            // A certificate ("-cert.pub") is not a key: it is neither listed nor paired.
            if (!source.parsed || source.isCertificate())
                continue;
            // A key without private file shows the date of its own entry, a link's own.
            source.modified = entry.mayBeLink ? ownModificationDate(path) : modificationDate(read->status);
            publicFiles.insert(name.chopped(4), std::move(source));
        } else if (!read->bytes.isEmpty()) {
            QString head = QString::fromUtf8(read->bytes);
            if (KeyParsing::privateKeyHeader(head))
                privateFiles.insert(name, PrivateSource{path, examineHead(head), read->status});
        }
    }

    if (folder >= 0)
        ::close(folder);

    QList<SSHKey> keys;
    keys.reserve(privateFiles.size() + publicFiles.size());
    for (auto it = privateFiles.cbegin(); it != privateFiles.cend(); ++it) {
        const auto publicFile = publicFiles.constFind(it.key());
        keys.append(buildKey(it.key(), &it.value(), publicFile != publicFiles.cend() ? &*publicFile : nullptr,
                             false));
    }
    for (auto it = publicFiles.cbegin(); it != publicFiles.cend(); ++it) {
        if (!privateFiles.contains(it.key()))
            keys.append(buildKey(it.key(), nullptr, &it.value(), false));
    }

    QSet<QString> identities;
    for (const SSHKey &key : std::as_const(keys))
        identities.insert(key.identityPath);

    for (const QString &path : extraIdentityPaths) {
        // Files directly in ~/.ssh are the listing's alone: one it skipped stays skipped.
        if (identities.contains(path) || parentPath(path) == env.sshDir || !exists(path))
            continue;
        const QString component = lastPathComponent(path);
        SSHKey key;
        if (path.endsWith(u".pub")) {
            PublicSource source = readPublic(path);
            if (source.isCertificate())
                continue;
            source.modified = ownModificationDate(path);
            key = buildKey(component.chopped(4), nullptr, &source, true);
        } else {
            const QString publicPath = path + QStringLiteral(".pub");
            key =
                makeKey(component, path, exists(publicPath) ? std::optional(publicPath) : std::nullopt, true);
        }
        identities.insert(key.identityPath);
        keys.append(std::move(key));
    }

    markDuplicates(keys);
    sortByName(keys);
    return keys;
}

} // namespace KeyStore
