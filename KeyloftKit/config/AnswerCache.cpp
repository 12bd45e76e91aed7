#include "AnswerCache.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#define XXH_STATIC_LINKING_ONLY // the hash state on the stack
#include <xxhash.h>

#include "FileServices.h"
#include "PosixIO.h"

using namespace Qt::StringLiterals;

const QString AnswerCache::fileName = u"ssh-answers.bin"_s;

namespace {

constexpr quint32 magic = 0x4b4c5341; // "KLSA"

class Hasher {
public:
    Hasher() {
        XXH3_INITSTATE(&m_state);
        XXH3_64bits_reset(&m_state);
    }
    void add(QByteArrayView bytes) {
        const quint64 length = quint64(bytes.size());
        XXH3_64bits_update(&m_state, &length, sizeof length);
        XXH3_64bits_update(&m_state, bytes.data(), size_t(bytes.size()));
    }
    void add(const QString &text) { add(QByteArrayView(text.toUtf8())); }
    void add(quint64 value) { XXH3_64bits_update(&m_state, &value, sizeof value); }
    // A file's path, state and bytes as read; a missing one counts too, so that creating it
    // changes the key.
    void addRead(const QString &path, const ConfigText &read) {
        add(path);
        add(quint64(read.state));
        add(QByteArrayView(read.bytes));
    }
    // What tells one build of a program from another without reading it.
    void addProgram(const QString &path) {
        add(path);
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return;
        add(quint64(info.st_dev));
        add(quint64(info.st_ino));
        add(quint64(info.st_size));
        add(quint64(info.st_mtim.tv_sec));
        add(quint64(info.st_mtim.tv_nsec));
    }
    quint64 digest() { return XXH3_64bits_digest(&m_state); }

private:
    XXH3_state_t m_state;
};

QDataStream &operator<<(QDataStream &out, const SSHAnswer &answer) {
    out << answer.resolution.has_value() << answer.error;
    if (const auto &r = answer.resolution)
        out << r->host << r->hostName << r->user << qint32(r->port) << r->identityFiles << r->identitiesOnly
            << r->usesDefaultIdentities;
    return out;
}

QDataStream &operator>>(QDataStream &in, SSHAnswer &answer) {
    bool resolved = false;
    in >> resolved >> answer.error;
    answer.resolution.reset();
    if (resolved) {
        Resolution r;
        qint32 port = 22;
        in >> r.host >> r.hostName >> r.user >> port >> r.identityFiles >> r.identitiesOnly >>
            r.usesDefaultIdentities;
        r.port = int(port);
        answer.resolution = std::move(r);
    }
    return in;
}

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;
constexpr qsizetype headerSize = 4 + 4 + 8;
constexpr qsizetype checksumSize = 8;

// Where ssh's own configuration lives; its relative Include paths start there.
const QString systemFolder = u"/etc/ssh"_s;

// Whether a line expands an environment variable ("${NAME}") where ssh reads it.
bool expandsVariables(const ConfigFile &file) {
    return std::any_of(file.lines.cbegin(), file.lines.cend(), [](const ConfigLine &line) {
        return line.hasKeyword() && line.rawUtf8().contains("${");
    });
}

// Whether a %-token of the text stands for one of the tokens ("%%" is a literal "%").
bool hasToken(const QString &text, QStringView tokens) {
    for (qsizetype index = 0; index + 1 < text.size(); ++index) {
        if (text[index] != u'%')
            continue;
        if (tokens.contains(text[index + 1]))
            return true;
        ++index; // past the token, so that "%%l" reads as "%" then "l"
    }
    return false;
}

// The files ssh reads before the user's when it is run without -F: /etc/ssh/ssh_config and what
// it includes (relative paths from /etc/ssh), each once, as deep as ssh follows.
class SystemFiles {
public:
    explicit SystemFiles(const SSHEnvironment &env) : m_env(env) {}

    // Calls `visit` with each file's path and read; the parsed file too when it is usable.
    // Stops as soon as visit returns false, and returns false then.
    template<typename Visit> bool walk(const QString &path, int depth, Visit &&visit) {
        if (depth > ConfigLoader::maxDepth || m_seen.contains(path))
            return true;
        m_seen.insert(path);
        const ConfigText read = ConfigFile::readText(path, false);
        std::optional<ConfigFile> file;
        if (read.isOk())
            file = ConfigFile::fromUtf8(path, read.bytes);
        if (!visit(path, read, file ? &*file : nullptr))
            return false;
        if (!file)
            return true;
        for (const ConfigLine &line : std::as_const(file->lines)) {
            if (!line.isInclude())
                continue;
            for (const QString &argument : line.arguments()) {
                for (const QString &included : ConfigLoader::includedPaths(argument, m_env, systemFolder)) {
                    if (!walk(included, depth + 1, visit))
                        return false;
                }
            }
        }
        return true;
    }

private:
    const SSHEnvironment &m_env;
    QSet<QString> m_seen;
};

// The cache folder, opened without following a link, when it is a folder of this user that no
// one else can write; narrowed to the user alone (0700) when others may read or enter it.
// -1 when it is missing (and not to be made) or anything else.
int openFolder(const QString &folder, bool create) {
    if (folder.isEmpty())
        return -1;
    if (create && PosixIO::makeFolders(folder, 0700) != 0)
        return -1;
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                     (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!own) {
        ::close(fd);
        return -1;
    }
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0700);
    return fd;
}

// Whether a file is a regular file of this user that no one else can write: the only kind of
// file read or replaced.
bool isOwnFile(const struct stat &info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The temporary name of a save: of the form the leftover check knows (".<name>.<pid>.<8 hex>.tmp").
QByteArray temporaryName() {
    return QFile::encodeName(u'.' + AnswerCache::fileName + u'.' + QString::number(::getpid()) + u'.' +
                             QString::asprintf("%08X", QRandomGenerator::global()->generate()) + u".tmp"_s);
}

// Removes the temporary files of saves whose process no longer runs (a run killed mid-save).
void removeLeftovers(int folder) {
    const int listing = ::dup(folder);
    if (listing < 0)
        return;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    ::rewinddir(entries);
    QList<QByteArray> stale;
    while (const dirent *entry = ::readdir(entries)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.startsWith(u'.' + AnswerCache::fileName + u'.'))
            continue;
        const std::optional<pid_t> owner = Leftovers::temporaryOwner(name);
        if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno == EPERM)
            continue;
        stale.append(QByteArray(entry->d_name));
    }
    ::closedir(entries);
    for (const QByteArray &name : std::as_const(stale)) {
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(folder, name.constData(), 0);
    }
}

} // namespace

AnswerCache::AnswerCache(QString folder) : m_folder(std::move(folder)) {}

QString AnswerCache::filePath() const {
    return m_folder + u'/' + fileName;
}

bool AnswerCache::answersCanChange(const ConfigFile &file) {
    for (const ConfigLine &line : std::as_const(file.lines)) {
        if (!line.hasKeyword())
            continue;
        const QString &keyword = *line.keyword();
        if (keyword == u"match") {
            // Criteria as ssh reads them: any case, negated with "!", or joined to their
            // argument with "=". A host pattern spelled like one is taken for one too.
            for (const QString &argument : line.arguments()) {
                QString criterion = argument.section(u'=', 0, 0).toLower();
                if (criterion.startsWith(u'!'))
                    criterion.remove(0, 1);
                if (criterion == u"exec" || criterion == u"localnetwork")
                    return true;
            }
        } else if (keyword == u"canonicalizehostname") {
            if (line.argumentCount() > 0 && line.argument(0).toLower() != u"no")
                return true;
        } else if (keyword == u"user") {
            const QStringList arguments = line.arguments();
            if (std::any_of(arguments.cbegin(), arguments.cend(),
                            [](const QString &argument) { return hasToken(argument, u"lLC"); }))
                return true;
        }
    }
    return false;
}

std::optional<quint64> AnswerCache::keyFor(const SSHEnvironment &env, const LoadedConfig &loaded,
                                           quint64 contentHash) {
    Hasher hash;
    hash.add(quint64(formatVersion));
    hash.add(contentHash);
    hash.add(env.homeDir);
    hash.addProgram(env.sshPath);
    const QStringList arguments = Resolver::configArguments(env);
    hash.add(arguments.join(u'\n'));

    bool readsEnvironment = false;
    const auto decided = [&readsEnvironment](const ConfigFile &file) {
        if (answersCanChange(file))
            return false;
        readsEnvironment = readsEnvironment || expandsVariables(file);
        return true;
    };
    for (const ConfigFile &file : loaded.files) {
        if (!decided(file))
            return std::nullopt;
    }
    // Without -F ssh also reads the system-wide configuration and what it includes.
    if (arguments.isEmpty()) {
        SystemFiles system(env);
        const bool walked =
            system.walk(systemFolder + u"/ssh_config"_s, 0,
                        [&](const QString &path, const ConfigText &read, const ConfigFile *file) {
                            hash.addRead(path, read);
                            return !file || decided(*file);
                        });
        if (!walked)
            return std::nullopt;
    }
    // ssh expands variables from the environment it is given, which the files do not hold.
    if (readsEnvironment) {
        const ProcessEnvironment environment = env.baseProcessEnvironment();
        for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
            hash.add(it.key());
            hash.add(it.value());
        }
    }
    return hash.digest();
}

QHash<QString, SSHAnswer> &AnswerCache::answersOf(quint64 key) {
    const auto known = m_answers.find(key);
    m_recent.removeOne(key);
    m_recent.append(key);
    if (known != m_answers.end())
        return *known;
    QHash<QString, SSHAnswer> answers;
    if (const std::optional<QByteArray> bytes = readFile()) {
        if (auto decoded = decode(*bytes, key))
            answers = std::move(*decoded);
    }
    while (m_recent.size() > configurationsKept)
        m_answers.remove(m_recent.takeFirst());
    return *m_answers.insert(key, std::move(answers));
}

std::optional<SSHAnswer> AnswerCache::find(quint64 key, const QString &question) {
    const std::lock_guard guard(m_mutex);
    const QHash<QString, SSHAnswer> &answers = answersOf(key);
    const auto found = answers.constFind(question);
    if (found == answers.constEnd())
        return std::nullopt;
    return *found;
}

void AnswerCache::insert(quint64 key, const QHash<QString, SSHAnswer> &answers) {
    // Held from the encoding through the save, so that saves land in the order of their bytes.
    const std::lock_guard saving(m_writeMutex);
    QByteArray bytes;
    {
        const std::lock_guard guard(m_mutex);
        QHash<QString, SSHAnswer> &known = answersOf(key);
        bool added = false;
        for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) {
            auto &slot = known[it.key()];
            added = added || slot != it.value();
            slot = it.value();
        }
        if (!added || m_folder.isEmpty())
            return;
        bytes = encode(key, known);
    }
    // Best effort: without the file the next start asks ssh again.
    writeFile(bytes);
}

std::optional<QByteArray> AnswerCache::readFile() const {
    const PosixIO::FileDescriptor folder(openFolder(m_folder, false));
    if (!folder.isOpen())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(fileName);
    struct stat before {};
    if (::fstatat(folder.get(), name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnFile(before))
        return std::nullopt;
    // Without blocking: what was a file a moment ago may be a FIFO by now.
    const PosixIO::FileDescriptor file(
        ::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !isOwnFile(info) ||
        info.st_dev != before.st_dev || info.st_ino != before.st_ino || info.st_size > maxFileSize)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            return bytes;
        if (bytes.size() + count > maxFileSize)
            return std::nullopt;
        bytes.append(buffer, count);
    }
}

bool AnswerCache::writeFile(const QByteArray &bytes) const {
    const PosixIO::FileDescriptor folder(openFolder(m_folder, true));
    if (!folder.isOpen())
        return false;
    const QByteArray name = QFile::encodeName(fileName);
    // Only a file of the user's own is replaced; anything else there is left as it is.
    struct stat existing {};
    if (::fstatat(folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!isOwnFile(existing))
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    removeLeftovers(folder.get());

    const QByteArray temporary = temporaryName();
    const int fd = ::openat(folder.get(), temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    // The umask may have narrowed the mode, never widened it; set it exactly.
    bool written =
        ::fchmod(fd, 0600) == 0 && PosixIO::writeAll(fd, bytes.constData(), size_t(bytes.size())) == 0;
    written = (::close(fd) == 0 || errno == EINTR) && written;
    // A rename replaces the name, never what a link there points to.
    if (!written || ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return false;
    }
    return true;
}

QByteArray AnswerCache::encode(quint64 key, const QHash<QString, SSHAnswer> &answers) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << magic << formatVersion << key << quint64(answers.size());
    // Sorted, so that the same answers always make the same file.
    QStringList questions = answers.keys();
    std::sort(questions.begin(), questions.end());
    for (const QString &question : std::as_const(questions))
        out << question << answers.value(question);
    const quint64 checksum = XXH3_64bits(bytes.constData(), size_t(bytes.size()));
    out << checksum;
    return bytes;
}

std::optional<QHash<QString, SSHAnswer>> AnswerCache::decode(const QByteArray &bytes, quint64 key) {
    if (bytes.size() < headerSize + 8 + checksumSize)
        return std::nullopt;
    const qsizetype payloadSize = bytes.size() - checksumSize;
    {
        QDataStream tail(bytes.sliced(payloadSize));
        quint64 checksum = 0;
        tail >> checksum;
        if (checksum != XXH3_64bits(bytes.constData(), size_t(payloadSize)))
            return std::nullopt;
    }
    QDataStream in(bytes.first(payloadSize));
    in.setVersion(streamVersion);
    quint32 fileMagic = 0, version = 0;
    quint64 fileKey = 0, count = 0;
    in >> fileMagic >> version >> fileKey >> count;
    if (in.status() != QDataStream::Ok || fileMagic != magic || version != formatVersion || fileKey != key)
        return std::nullopt;
    QHash<QString, SSHAnswer> answers;
    // Each answer takes some bytes: a count larger than the file is damage, not a reservation.
    if (count > quint64(payloadSize))
        return std::nullopt;
    answers.reserve(qsizetype(count));
    for (quint64 index = 0; index < count; ++index) {
        QString question;
        SSHAnswer answer;
        in >> question >> answer;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        answers.insert(question, std::move(answer));
    }
    if (!in.atEnd())
        return std::nullopt;
    return answers;
}
