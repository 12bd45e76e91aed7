/*
 * Builds the list of ssh keys from the files on disk. A scan sorts the directory's files into
 * private and public ones by name and content, joins those with the same stem, and adds identity
 * paths from elsewhere. Each pair or single file goes through makeKey, which reads it again and
 * derives algorithm, fingerprint, encryption and issues. Duplicates are marked once the whole list
 * exists, and sorting for display comes last. File trouble is not thrown: a failed read gives an
 * empty optional, which ends as a skipped file or an issue on the key.
 */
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

// Reads at most `cap` bytes of a regular file. The open never blocks (a FIFO without writer
// would hang a plain open) and the type is checked on the opened descriptor, so a path
// swapped for a device after a stat can't be read either. With `mustBeWhole`, a file longer
// than `cap` gives none rather than a cut-off text.
std::optional<QByteArray> readCapped(const QString &path, qint64 cap, bool mustBeWhole) {
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;

    std::optional<QByteArray> result;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // The extra byte tells a file of exactly cap bytes from a longer one: with a cap of 10, a
        // 10-byte file ends at total 10 and is accepted, while an 11-byte file reaches 11 and is
        // refused.
        const qint64 limit = mustBeWhole ? cap + 1 : cap;
        QByteArray bytes(limit, Qt::Uninitialized);
        qint64 total = 0;
        bool failed = false;
        // One read may deliver less than asked for, so only a count of 0 means the end of the
        // file.
        while (total < limit) {
            const ssize_t count = ::read(fd, bytes.data() + total, size_t(limit - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0)
                break;
            total += count;
        }
        if (!failed && !(mustBeWhole && total > cap)) {
            bytes.truncate(total);
            result = std::move(bytes);
        }
    }
    ::close(fd); // a failed close loses nothing of a read
    return result;
}

// Joins seconds and nanoseconds into milliseconds: 2 s and 500000000 ns give 2000 + 500 = 2500.
// Anything finer is cut off.
QDateTime modificationDate(const struct stat &status) {
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 +
                                          status.st_mtim.tv_nsec / 1000000);
}

// Follows links, and any stat failure counts as absent, be it a dangling link or a folder that may
// not be searched.
bool exists(const QString &path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

// The user's ssh configuration and its siblings, known-hosts and authorized-keys files, every
// ".conf" file (the rules file among them) and hidden entries such as the backups folder.
bool isIgnoredName(const QString &name) {
    // The prefixes also catch siblings such as "config.bak" and "known_hosts.old", while "config2"
    // is still looked at. The dot rule drops "." and ".." from the listing too.
    return name.startsWith(u'.') || name == u"config" || name.startsWith(u"config.") ||
           name.startsWith(u"known_hosts") || name.startsWith(u"authorized_keys") ||
           name.endsWith(u".conf") || name == u"environment" || name == u"rc";
}

// A directory that can't be opened gives an empty list, the same as an empty directory.
QStringList listDirectory(const QString &directory) {
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    return names;
}

// Swift-like plain text order: Unicode scalar values of the NFC form (QString::compare would
// order by UTF-16 code units, which puts characters beyond U+FFFF before U+E000..U+FFFF).
QList<uint> plainOrderKey(const QString &name) {
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

QString lastPathComponent(const QString &path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// "/a/b" gives "/a", "/a" gives "/" rather than an empty text, and a path without a slash gives an
// empty one.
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

// All or nothing: a file over maxFileSize or with invalid UTF-8 gives none, so callers never parse
// a shortened or altered text.
std::optional<QString> readText(const QString &path) {
    const auto bytes = readCapped(path, maxFileSize, true);
    if (!bytes || !Text::isValidUtf8(*bytes))
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// No UTF-8 check here, since the cut at headSize may split a character; fromUtf8 then puts a
// replacement character there. An empty file gives none, like one that can't be read.
std::optional<QString> readHead(const QString &path) {
    const auto bytes = readCapped(path, headSize, false);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// Callers pass at least one of the two paths; the private one, when present, becomes the key's
// identity. What can't be read or parsed leaves its field empty or adds an issue, so a key always
// comes back.
SSHKey makeKey(const QString &name, const std::optional<QString> &privateKeyURL,
               const std::optional<QString> &publicKeyURL, bool isOutsideSSHDirectory) {
    std::optional<KeyParsing::PublicKey> parsedPublic;
    // A public file that fails to parse still counts as present for the kind and the missing-file
    // issue below; only its blob, line and comment are lacking.
    if (publicKeyURL) {
        if (const auto text = readText(*publicKeyURL))
            parsedPublic = KeyParsing::parsePublicKey(*text);
    }

    SSHKey::Encryption encryption = SSHKey::Encryption::unknown;
    QList<SSHKey::Issue> issues;
    std::optional<QDateTime> modified;
    std::optional<QByteArray> embedded;

    if (!privateKeyURL) {
        struct stat status {};
        // lstat dates the link itself when the public file is a link, unlike the stat for private
        // files below, which dates the target.
        if (publicKeyURL && ::lstat(QFile::encodeName(*publicKeyURL).constData(), &status) == 0)
            modified = modificationDate(status);
    } else {
        const auto head = readHead(*privateKeyURL);
        if (!head) {
            // The encryption stays unknown here, as it does for a key with only a public file.
            issues.append(SSHKey::Issue::unreadable(unreadableMessage()));
        } else if (const auto info = KeyParsing::parseOpenSSHPrivateKey(*head)) {
            encryption = info->isEncrypted() ? SSHKey::Encryption::passphrase : SSHKey::Encryption::none;
            embedded = info->publicBlob;
        } else {
            // Whatever is not in OpenSSH's own format ends here, and counts as unprotected unless
            // the legacy PEM check finds encryption.
            encryption = KeyParsing::isLegacyPEMEncrypted(*head) ? SSHKey::Encryption::passphrase
                                                                 : SSHKey::Encryption::none;
        }

        struct stat status {};
        if (::stat(QFile::encodeName(*privateKeyURL).constData(), &status) == 0) {
            // Group and other bits make the mode too open: 0644 & 077 leaves 044 and raises the
            // issue, 0600 leaves 0. The issue carries the full mode, special bits included.
            const int mode = int(status.st_mode & 07777);
            if ((mode & 077) != 0)
                issues.append(SSHKey::Issue::permissionsTooOpen(mode));
            modified = modificationDate(status);
        }
        if (!publicKeyURL)
            issues.append(SSHKey::Issue::missingPublicFile());
        // A mismatch needs both blobs. For a legacy PEM file nothing is embedded, so its public
        // file is taken at its word.
        if (embedded && parsedPublic && parsedPublic->blob != *embedded)
            issues.append(SSHKey::Issue::publicMismatch());
    }

    // The blob inside the private key wins over the public file's, so algorithm and fingerprint
    // describe the key that would really be used.
    std::optional<QByteArray> blob = embedded;
    if (!blob && parsedPublic)
        blob = parsedPublic->blob;

    SSHKey::Algorithm algorithm;
    std::optional<QString> fingerprint;
    std::optional<QString> publicKeyLine;
    QString comment;
    // With no blob from either file, the algorithm keeps its default value and fingerprint and
    // line stay empty.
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
    if (!privateKeyURL)
        kind = SSHKey::Kind::publicOnly;
    else if (!publicKeyURL)
        kind = SSHKey::Kind::privateOnly;

    return SSHKey{
        .identityPath = privateKeyURL ? *privateKeyURL : publicKeyURL.value_or(QString()),
        .privateKeyURL = privateKeyURL,
        .publicKeyURL = publicKeyURL,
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

// The first key by name with a given fingerprint counts as the original; each later one gets an
// issue with that key's identity path. If "a", "b" and "c" share a fingerprint, "b" and "c" both
// point to "a". Sorting indexes instead of keys leaves the list's own order untouched.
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
        // Without a fingerprint there is nothing to compare, so two undecodable keys are not
        // called duplicates of each other.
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
    // Elements of a braced list are evaluated left to right, so the sort key is made from the name
    // before the key is moved away.
    for (SSHKey &key : keys)
        entries.push_back({collator.sortKey(key.name), std::move(key)});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Names the collator holds equal, such as "Key" and "key", fall back to code unit order,
        // which keeps their sequence fixed between scans.
        if (const int order = a.sortKey.compare(b.sortKey); order != 0)
            return order < 0;
        return a.key.name < b.key.name;
    });
    keys.clear();
    for (Entry &entry : entries)
        keys.append(std::move(entry.key));
}

QList<SSHKey> scan(const SSHEnvironment &env, const QStringList &extraIdentityPaths) {
    // Sorted maps keep the result independent of the directory's listing order.
    QMap<QString, QString> privateFiles;
    QMap<QString, QString> publicFiles;

    for (const QString &name : listDirectory(env.sshDir)) {
        if (isIgnoredName(name))
            continue;
        const QString path = env.sshDir + u'/' + name;
        // stat follows links: a link is judged by its target.
        struct stat status {};
        // The size limit applies to private files as well, although only their head is read later.
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size > maxFileSize)
            continue;

        if (name.endsWith(u".pub")) {
            const auto text = readText(path);
            // A ".pub" file that doesn't parse is left out of the map, so its private key is then
            // reported as having no public file. Chopping ".pub" gives both maps the same key:
            // "id_rsa.pub" and "id_rsa" meet under "id_rsa".
            if (text && KeyParsing::parsePublicKey(*text))
                publicFiles.insert(name.chopped(4), path);
        } else {
            const auto head = readHead(path);
            if (head && KeyParsing::privateKeyHeader(*head))
                privateFiles.insert(name, path);
        }
    }

    QList<SSHKey> keys;
    for (auto it = privateFiles.cbegin(); it != privateFiles.cend(); ++it) {
        const auto publicFile = publicFiles.constFind(it.key());
        keys.append(makeKey(it.key(), it.value(),
                            publicFile != publicFiles.cend() ? std::optional(*publicFile) : std::nullopt,
                            false));
    }
    for (auto it = publicFiles.cbegin(); it != publicFiles.cend(); ++it) {
        if (!privateFiles.contains(it.key()))
            keys.append(makeKey(it.key(), std::nullopt, it.value(), false));
    }

    // Holds the identity paths already listed. Extra paths are added as they are taken, so one
    // given twice yields a single key.
    QSet<QString> identities;
    for (const SSHKey &key : std::as_const(keys))
        identities.insert(key.identityPath);

    for (const QString &path : extraIdentityPaths) {
        // Files directly in ~/.ssh are the listing's alone: one it skipped stays skipped.
        if (identities.contains(path) || parentPath(path) == env.sshDir || !exists(path))
            continue;
        const QString component = lastPathComponent(path);
        SSHKey key;
        // An extra path that names a public file becomes a public-only key; no private file is
        // looked for beside it.
        if (path.endsWith(u".pub")) {
            key = makeKey(component.chopped(4), std::nullopt, path, true);
        } else {
            // Here it is enough that the public file exists, whereas the directory listing also
            // demands that it parses.
            const QString publicPath = path + QStringLiteral(".pub");
            key =
                makeKey(component, path, exists(publicPath) ? std::optional(publicPath) : std::nullopt, true);
        }
        identities.insert(key.identityPath);
        keys.append(std::move(key));
    }

    // Marking needs the complete list. Directory keys stand before the extra ones, so when names
    // are equal the extra key is the one marked as duplicate.
    markDuplicates(keys);
    sortByName(keys);
    return keys;
}

} // namespace KeyStore
