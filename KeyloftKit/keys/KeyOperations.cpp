#include "KeyOperations.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include "KeyParsing.h"
#include "KeyStore.h"
#include "OpenSSHTools.h"
#include "PosixIO.h"

using namespace Qt::StringLiterals;

namespace {

QString quoted(const QString &text) {
    return u"\u201C"_s + text + u"\u201D"_s;
}

QString fileNameOf(const QString &path) {
    return QFileInfo(path).fileName();
}

} // namespace

KeyOperationError::KeyOperationError(Kind kind, QString payload, QString message)
    : KeyloftError(std::move(message)), m_kind(kind), m_payload(std::move(payload)) {}

KeyOperationError KeyOperationError::invalidName(const QString &message) {
    return KeyOperationError(Kind::invalidName, message, message);
}

KeyOperationError KeyOperationError::alreadyExists(const QString &name) {
    return KeyOperationError(Kind::alreadyExists, name,
                             u"A file named "_s + quoted(name) +
                                 u" already exists. Nothing was overwritten."_s);
}

KeyOperationError KeyOperationError::toolFailed(const QString &message) {
    return KeyOperationError(Kind::toolFailed, message,
                             message.isEmpty() ? u"The operation failed."_s : message);
}

KeyOperationError KeyOperationError::unexpectedPrompt(const QString &prompt) {
    return KeyOperationError(Kind::unexpectedPrompt, prompt,
                             u"Stopped at an unexpected prompt: "_s + quoted(prompt));
}

KeyOperationError KeyOperationError::notFound(const QString &what) {
    return KeyOperationError(Kind::notFound, what, what + u" wasn't found."_s);
}

KeyOperationError KeyOperationError::incorrectPassphrase() {
    return KeyOperationError(Kind::incorrectPassphrase, {}, u"Incorrect passphrase."_s);
}

KeyOperationError KeyOperationError::passphraseRequired() {
    return KeyOperationError(Kind::passphraseRequired, {}, u"This key needs its passphrase."_s);
}

KeyOperationError KeyOperationError::invalidPassphrase(const QString &message) {
    return KeyOperationError(Kind::invalidPassphrase, message, message);
}

KeyFileError::KeyFileError(Kind kind, QString path, int code, QString message)
    : KeyloftError(std::move(message)), m_kind(kind), m_path(std::move(path)), m_code(code) {}

KeyFileError KeyFileError::directoryNotCreated(const QString &path, int code) {
    return KeyFileError(Kind::directoryNotCreated, path, code,
                        u"Couldn't create the folder "_s + quoted(path) + u": "_s + qt_error_string(code));
}

KeyFileError KeyFileError::moveFailed(const QString &path, int code) {
    return KeyFileError(Kind::moveFailed, path, code,
                        u"Couldn't move "_s + quoted(fileNameOf(path)) + u": "_s + qt_error_string(code));
}

KeyFileError KeyFileError::trashFailed(const QString &path, int code, const QString &reason) {
    return KeyFileError(Kind::trashFailed, path, code,
                        u"Couldn't move "_s + quoted(fileNameOf(path)) + u" to the Trash: "_s + reason);
}

KeyFileError KeyFileError::copyFailed(const QString &path, int code) {
    return KeyFileError(Kind::copyFailed, path, code,
                        u"Couldn't copy "_s + quoted(fileNameOf(path)) + u": "_s + qt_error_string(code));
}

KeyFileError KeyFileError::writeFailed(const QString &path, int code) {
    return KeyFileError(Kind::writeFailed, path, code,
                        u"Couldn't write "_s + quoted(fileNameOf(path)) + u": "_s + qt_error_string(code));
}

KeyFileError KeyFileError::removeFailed(const QString &path, int code) {
    return KeyFileError(Kind::removeFailed, path, code,
                        u"Couldn't remove "_s + quoted(path) + u", left over from an earlier run: "_s +
                            qt_error_string(code));
}

QList<KeyType> KeyType::allCases() {
    return {ed25519, rsa, ecdsa};
}

std::optional<KeyType> KeyType::fromRawValue(QStringView rawValue) {
    for (KeyType type : allCases()) {
        if (rawValue == type.rawValue())
            return type;
    }
    return std::nullopt;
}

QString KeyType::rawValue() const {
    switch (m_value) {
    case ed25519:
        return u"ed25519"_s;
    case rsa:
        return u"rsa"_s;
    case ecdsa:
        return u"ecdsa"_s;
    }
    return {};
}

QString KeyType::displayName() const {
    switch (m_value) {
    case ed25519:
        return u"Ed25519"_s;
    case rsa:
        return u"RSA"_s;
    case ecdsa:
        return u"ECDSA"_s;
    }
    return {};
}

QList<int> KeyType::bitOptions() const {
    switch (m_value) {
    case ed25519:
        return {};
    case rsa:
        return {3072, 4096};
    case ecdsa:
        return {256, 384, 521};
    }
    return {};
}

std::optional<int> KeyType::defaultBits() const {
    switch (m_value) {
    case ed25519:
        return std::nullopt;
    case rsa:
        return 4096;
    case ecdsa:
        return 256;
    }
    return std::nullopt;
}

QString KeyType::defaultFileName() const {
    return u"id_"_s + rawValue();
}

const QStringList &KeyOperations::reservedFileNames() {
    static const QStringList names{
        u"config"_s,      u"known_hosts"_s, u"authorized_keys"_s,
        u"environment"_s, u"rc"_s,          SSHEnvironment::managedFileName,
    };
    return names;
}

std::optional<QString> KeyOperations::nameProblem(const QString &name) {
    if (name.isEmpty())
        return u"Enter a name."_s;
    if (name.endsWith(u".pub"_s, Qt::CaseSensitive))
        return u"The name can't end in .pub."_s;
    // anchoredPattern, not ^…$: "$" would also match before a final newline. A local object
    // keeps concurrent callers apart.
    const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(u"[A-Za-z0-9][A-Za-z0-9._-]{0,63}"_s));
    if (!allowed.match(name).hasMatch())
        return u"Use letters, numbers, \u201C.\u201D, \u201C-\u201D or \u201C_\u201D (up to 64), "
               u"starting with a letter or number."_s;
    if (reservedFileNames().contains(name, Qt::CaseSensitive) || name.endsWith(u".conf"_s, Qt::CaseSensitive))
        return u"That name is reserved by SSH."_s;
    return std::nullopt;
}

bool KeyOperations::nameIsTaken(const QString &name) const {
    const QString path = m_env.sshDir + u'/' + name;
    return QFileInfo::exists(path) || QFileInfo::exists(path + u".pub"_s);
}

QString KeyOperations::suggestedName(KeyType type) const {
    const QString base = type.defaultFileName();
    if (!nameIsTaken(base))
        return base;
    for (qint64 number = 2;; ++number) {
        const QString candidate = base + u'_' + QString::number(number);
        if (!nameIsTaken(candidate))
            return candidate;
    }
}

namespace {

// The login name of the real user, from the user database; getpwuid_r because this may run
// on any thread.
QString loginName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

QString KeyOperations::defaultComment() {
    return defaultComment(loginName(), QSysInfo::machineHostName());
}

QString KeyOperations::defaultComment(const QString &loginName, const QString &hostName) {
    QString host = hostName;
    if (host.endsWith(u".local"_s, Qt::CaseSensitive))
        host.chop(6);
    return loginName + u'@' + host;
}

std::optional<QString> KeyOperations::commentProblem(const QString &comment) {
    for (const QChar c : comment) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return u"The comment can't contain line breaks or other control characters."_s;
    }
    return std::nullopt;
}

std::optional<QString> KeyOperations::passphraseProblem(const QString &passphrase) {
    // Counted without converting: a UTF-8 copy would be one more copy of the secret.
    qsizetype bytes = 0;
    bool lineBreak = false;
    for (qsizetype i = 0; i < passphrase.size(); ++i) {
        const char16_t unit = passphrase[i].unicode();
        if (unit == u'\r' || unit == u'\n' || unit == 0)
            lineBreak = true;
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < passphrase.size() &&
                 QChar::isLowSurrogate(passphrase[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3; // also a lone surrogate, which becomes U+FFFD
    }
    if (lineBreak)
        return u"A passphrase can't contain line breaks."_s;
    if (bytes > 1023)
        return u"A passphrase can be at most 1023 bytes long."_s;
    return std::nullopt;
}

namespace {

bool isExecutableFile(const QString &path) {
    if (path.isEmpty())
        return false;
    struct stat info {};
    const QByteArray bytes = QFile::encodeName(path);
    return ::stat(bytes.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(bytes.constData(), X_OK) == 0;
}

// Moves a directory entry to a new name in the same file system, failing with EEXIST instead
// of replacing whatever holds the new name (rename(2) would replace it silently).
int moveWithoutReplacing(const QString &from, const QString &to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    // A second name for the same entry (links are not followed), then the old name goes.
    if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), 0) == 0) {
        if (::unlink(source.constData()) == 0)
            return 0;
        const int error = errno;
        ::unlink(target.constData());
        return error;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
        return errno;
    // A file system with neither: test, then rename. Only a name taken in the moment between
    // the two could still be replaced.
    if (PosixIO::existsWithoutFollowing(to))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

// Whether a folder is the "files" folder of a trash: the home trash under the data folder, or
// a trash at the top of another volume (".Trash-<uid>" or ".Trash/<uid>").
bool isTrashFilesFolder(const QString &folder, const QString &dataFolder) {
    const QString resolved = resolvingSymlinks(folder);
    if (QFileInfo(resolved).fileName() != u"files")
        return false;
    const QFileInfo trashRoot(QFileInfo(resolved).path());
    if (trashRoot.filePath() == resolvingSymlinks(dataFolder + u"/Trash"_s))
        return true;
    const QString uid = QString::number(::getuid());
    if (trashRoot.fileName() == u".Trash-"_s + uid)
        return true;
    return trashRoot.fileName() == uid && QFileInfo(trashRoot.path()).fileName() == u".Trash";
}

// Whether a ".trashinfo" file was written whole: its header, the original path and the date.
bool isCompleteTrashRecord(const QString &record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(65536).split('\n');
    bool header = false;
    bool path = false;
    bool date = false;
    for (const QByteArray &line : lines) {
        header = header || line.trimmed() == "[Trash Info]";
        path = path || (line.startsWith("Path=") && line.size() > 5);
        // "DeletionDate=yyyy-MM-ddThh:mm:ss": a record cut short loses the date's end first.
        date = date || (line.startsWith("DeletionDate=") && line.trimmed().size() >= 13 + 19);
    }
    return header && path && date;
}

// The freedesktop trash through QFile::moveToTrash, which reports success even when it found no
// trash folder: it then moves the file into "files" of the working folder. So the data folder
// is made first, and the move counts only when the file has really reached a trash.
void moveToTrash(const QString &path) {
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(dataFolder))
        throw KeyFileError::trashFailed(path, ENOENT, u"The Trash folder wasn't found."_s);
    if (const int error = PosixIO::makeFolders(dataFolder, 0700))
        throw KeyFileError::trashFailed(path, error, qt_error_string(error));

    QFile file(path);
    if (!file.moveToTrash())
        throw KeyFileError::trashFailed(path, 0, file.errorString());
    const QString placed = QFileInfo(file.fileName()).absoluteFilePath();
    const bool left = !PosixIO::existsWithoutFollowing(path);
    const bool arrived = PosixIO::existsWithoutFollowing(placed);
    // The entry's record, written beside the "files" folder.
    const QFileInfo placedInfo(placed);
    const QString record =
        QFileInfo(placedInfo.path()).path() + u"/info/"_s + placedInfo.fileName() + u".trashinfo"_s;
    if (left && arrived && isTrashFilesFolder(placedInfo.path(), dataFolder)) {
        if (isCompleteTrashRecord(record))
            return;
        // Qt doesn't check the record's write: on a full disk it stays empty, and a trash
        // without it can't restore the file (or even list it). The file goes back.
        const bool movedBack = moveWithoutReplacing(placed, path) == 0;
        if (movedBack)
            QFile::remove(record);
        throw KeyFileError::trashFailed(
            path, 0,
            u"the Trash couldn't record where the file came from (is the disk full?), so "_s +
                (movedBack ? u"the file was left where it was."_s
                           : u"the file is now at "_s + quoted(placed) + u" without that record."_s));
    }
    if (left && arrived) {
        if (moveWithoutReplacing(placed, path) != 0)
            throw KeyFileError::trashFailed(
                path, 0, u"The Trash folder wasn't found; the file is now at "_s + quoted(placed) + u"."_s);
        QFile::remove(record);
    }
    throw KeyFileError::trashFailed(path, 0, u"The Trash folder wasn't found."_s);
}

// Creates `path` exclusively (never through a link, never over an existing file) with exactly
// `mode` before a byte is written, and writes `bytes`. A file left half-written is removed.
// Returns 0 or the error number (EEXIST when the name is taken).
int writeNewFile(const QString &path, QByteArrayView bytes, mode_t mode) {
    const QByteArray target = QFile::encodeName(path);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = PosixIO::writeAll(fd, bytes.data(), size_t(bytes.size()));
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(target.constData());
    return error;
}

// Copies a regular file to a new file made as writeNewFile makes it. The copy buffer is wiped:
// it held a private key. Returns 0 or the error number.
int copyToNewFile(const QString &from, const QString &to, mode_t mode) {
    const int source =
        ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0)
        return errno;
    struct stat info {};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(source);
        return error;
    }
    const QByteArray target = QFile::encodeName(to);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    char buffer[16384];
    while (error == 0) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            error = errno;
        if (count <= 0)
            break;
        error = PosixIO::writeAll(fd, buffer, size_t(count));
    }
    PosixIO::wipe(buffer, sizeof buffer);
    ::close(source);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(target.constData());
    return error;
}

const QString keygenFolderPrefix = u".keyloft-new-"_s;

// Removes a folder and everything in it without following links. Returns 0 or the first error.
int removeTree(const QString &path) {
    const QByteArray bytes = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(bytes.constData(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(bytes.constData()) == 0 || errno == ENOENT ? 0 : errno;
    int first = 0;
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (const int error = removeTree(path + u'/' + name); error != 0 && first == 0)
            first = error;
    }
    if (::rmdir(bytes.constData()) != 0 && errno != ENOENT && first == 0)
        first = errno;
    return first;
}

// The process that made a temporary folder of ours, or none when the name is not exactly of the
// form "<prefix><pid>-XXXXXX" (".keyloft-new-" for keygen folders, "keyloft-drag-" for drag copies).
std::optional<pid_t> folderOwner(const QString &name, QLatin1StringView prefix) {
    if (!name.startsWith(prefix))
        return std::nullopt;
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(u"([1-9][0-9]{0,9})-[A-Za-z0-9]{6}"_s));
    const QRegularExpressionMatch match = form.match(name.mid(prefix.size()));
    bool ok = false;
    const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    if (!ok || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

std::optional<pid_t> keygenFolderOwner(const QString &name) {
    return folderOwner(name, ".keyloft-new-"_L1);
}

std::optional<pid_t> dragFolderOwner(const QString &name) {
    return folderOwner(name, "keyloft-drag-"_L1);
}

// A private folder for ssh-keygen beside the files it prepares (so they can be moved into place
// on the same file system), removed with whatever is left in it. The leading dot keeps a key
// scan that runs meanwhile away from it; the pid in the name tells a later start whether a
// folder was left by a killed run.
class KeygenFolder {
public:
    explicit KeygenFolder(const QString &folder) {
        const QString prefix = folder + u'/' + keygenFolderPrefix + QString::number(::getpid());
        QByteArray pattern = QFile::encodeName(prefix + u"-XXXXXX"_s);
        if (!::mkdtemp(pattern.data()))
            throw KeyFileError::directoryNotCreated(prefix, errno);
        m_path = QFile::decodeName(pattern);
    }
    KeygenFolder(const KeygenFolder &) = delete;
    KeygenFolder &operator=(const KeygenFolder &) = delete;
    ~KeygenFolder() { QDir(m_path).removeRecursively(); }

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

KeyOperationError fromAskpassFailure(const AskpassSession::Failure &failure) {
    switch (failure.kind) {
    case AskpassSession::Failure::Kind::incorrectPassphrase:
        return KeyOperationError::incorrectPassphrase();
    case AskpassSession::Failure::Kind::passphraseRequired:
        return KeyOperationError::passphraseRequired();
    case AskpassSession::Failure::Kind::unexpectedPrompt:
        break;
    }
    return KeyOperationError::unexpectedPrompt(failure.prompt);
}

// What the tool said, or, when it was ended by a signal before it could say anything (a
// file-size limit, the system's memory killer), which signal that was.
QString failureText(const ProcessResult &result, const QString &program) {
    const QString said = result.standardError();
    if (!said.isEmpty() || result.status <= 128 || result.status >= 128 + NSIG)
        return said;
    const int number = result.status - 128;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    const char *description = sigdescr_np(number);
#else
    const char *description = nullptr;
#endif
    const QString name = description ? QString::fromUtf8(description) : u"signal %1"_s.arg(number);
    return u"%1 was stopped (%2)."_s.arg(program, name);
}

} // namespace

KeyOperationError KeyOperations::toolFailure(const QString &standardError) {
    if (OpenSSHTools::reportsBadPassphrase(standardError))
        return KeyOperationError::incorrectPassphrase();
    return KeyOperationError::toolFailed(standardError);
}

ProcessResult KeyOperations::runTool(const QString &toolPath, const QStringList &arguments,
                                     const QList<AskpassSession::Rule> &rules, double timeoutSeconds,
                                     std::stop_token stopToken) const {
    const QString &askpass = m_env.askpassExecutable;
    if (!QDir::isAbsolutePath(askpass) || !isExecutableFile(askpass))
        throw KeyOperationError::toolFailed(
            u"Keyloft can't answer passphrase prompts: its program "_s +
            (askpass.isEmpty() ? u"path is not set."_s : quoted(askpass) + u" isn't an executable file."_s));
    // Through a link or a ".." step, whoever can change a folder on the way would pick the
    // program that receives the passphrase.
    if (QFileInfo(askpass).canonicalFilePath() != askpass)
        throw KeyOperationError::toolFailed(u"Keyloft can't answer passphrase prompts: its program path "_s +
                                            quoted(askpass) + u" isn't canonical."_s);

    AskpassSession session(askpass, rules, AskpassSession::Peers::startedTool);
    ProcessEnvironment environment = m_env.baseProcessEnvironment();
    environment.insert(session.environment());
    // The session closes when it goes out of scope, also when the run throws.
    const ProcessResult result =
        ProcessRunner::run(toolPath, arguments, environment, timeoutSeconds, stopToken,
                           [&session](pid_t tool) { session.admitOnly(tool); });
    const std::optional<AskpassSession::Failure> failure = session.failure();
    session.close();
    if (failure)
        throw fromAskpassFailure(*failure);
    return result;
}

void KeyOperations::ensureSSHDirectory() const {
    struct stat info {};
    if (::stat(QFile::encodeName(m_env.sshDir).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    if (const int error = PosixIO::makeFolders(m_env.sshDir, 0700))
        throw KeyFileError::directoryNotCreated(m_env.sshDir, error);
}

QString KeyOperations::create(const NewKeyRequest &request, std::stop_token stopToken) const {
    if (const auto problem = nameProblem(request.name))
        throw KeyOperationError::invalidName(*problem);
    if (const auto problem = commentProblem(request.comment))
        throw KeyOperationError::toolFailed(*problem);
    if (const auto problem = passphraseProblem(request.passphrase))
        throw KeyOperationError::invalidPassphrase(*problem);
    if (nameIsTaken(request.name))
        throw KeyOperationError::alreadyExists(request.name);
    ensureSSHDirectory();

    const KeygenFolder folder(m_env.sshDir);
    const QString made = folder.path() + u'/' + request.name;
    const std::optional<int> bits = request.bits ? request.bits : request.type.defaultBits();
    const ProcessResult result =
        runTool(m_env.sshKeygenPath,
                OpenSSHTools::createKeyArguments(request.type.rawValue(), bits, request.comment, made),
                AskpassSession::createRules(request.passphrase), OpenSSHTools::createKeyTimeout, stopToken);
    if (result.status != 0)
        throw KeyOperationError::toolFailed(result.standardError());
    if (!PosixIO::existsWithoutFollowing(made))
        throw KeyOperationError::toolFailed(u"ssh-keygen didn't create the key."_s);

    const QString madePublic = made + u".pub"_s;
    const bool hasPublic = PosixIO::existsWithoutFollowing(madePublic);
    ::chmod(QFile::encodeName(made).constData(), 0600);
    if (hasPublic)
        ::chmod(QFile::encodeName(madePublic).constData(), 0644);

    const QString keyPath = m_env.sshDir + u'/' + request.name;
    if (const int error = moveWithoutReplacing(made, keyPath)) {
        if (error == EEXIST)
            throw KeyOperationError::alreadyExists(request.name);
        throw KeyFileError::moveFailed(keyPath, error);
    }
    if (hasPublic) {
        if (const int error = moveWithoutReplacing(madePublic, keyPath + u".pub"_s)) {
            // Take back the private key just placed, so the name is free again; the folder's
            // removal then deletes it.
            moveWithoutReplacing(keyPath, made);
            if (error == EEXIST)
                throw KeyOperationError::alreadyExists(request.name);
            throw KeyFileError::moveFailed(keyPath + u".pub"_s, error);
        }
    }
    return keyPath;
}

void KeyOperations::changePassphrase(const QString &keyURL, const QString &oldPassphrase,
                                     const QString &newPassphrase, std::stop_token stopToken) const {
    if (const auto problem = passphraseProblem(newPassphrase))
        throw KeyOperationError::invalidPassphrase(*problem);
    // ssh-keygen -p truncates the file and writes it again, and deletes it when the write fails:
    // it only ever works on a copy. A link's target is what changes, so the link stays a link.
    const QString original = resolvingSymlinks(keyURL);
    const QByteArray originalBytes = QFile::encodeName(original);
    struct stat info {};
    if (::stat(originalBytes.constData(), &info) != 0)
        throw KeyFileError::copyFailed(keyURL, errno);

    const KeygenFolder folder(PosixIO::folderOf(original));
    const QString copy = folder.path() + u'/' + fileNameOf(original);
    if (const int error = copyToNewFile(original, copy, 0600))
        throw KeyFileError::copyFailed(keyURL, error);

    const ProcessResult result = runTool(m_env.sshKeygenPath, OpenSSHTools::changePassphraseArguments(copy),
                                         AskpassSession::changeRules(oldPassphrase, newPassphrase),
                                         OpenSSHTools::changePassphraseTimeout, stopToken);
    if (result.status != 0)
        throw toolFailure(failureText(result, u"ssh-keygen"_s).replace(copy, keyURL));
    verifyChangedKey(copy, original, newPassphrase, stopToken);

    const QByteArray copyBytes = QFile::encodeName(copy);
    const int fd = ::open(copyBytes.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (error == 0 && ::fchmod(fd, info.st_mode & 07777) != 0)
        error = errno;
    // On disk before it takes the key's place: a crash must not leave an empty key behind.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (fd >= 0)
        ::close(fd);
    if (error == 0 && ::rename(copyBytes.constData(), originalBytes.constData()) != 0)
        error = errno;
    if (error != 0)
        throw KeyFileError::moveFailed(keyURL, error);
    if (const int dir = ::open(QFile::encodeName(PosixIO::folderOf(original)).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void KeyOperations::verifyChangedKey(const QString &changed, const QString &original,
                                     const QString &newPassphrase, std::stop_token stopToken) const {
    const auto refuse = [] {
        return KeyOperationError::toolFailed(
            u"ssh-keygen's new key file didn't open with the new passphrase, so the key was left as it was."_s);
    };
    const auto changedHead = KeyStore::readHead(changed);
    if (!changedHead)
        throw refuse();
    const auto changedInfo = KeyParsing::parseOpenSSHPrivateKey(*changedHead);
    if (changedInfo && changedInfo->isEncrypted() == newPassphrase.isEmpty())
        throw refuse();

    ProcessResult result;
    try {
        result = runTool(m_env.sshKeygenPath, OpenSSHTools::derivePublicKeyArguments(changed),
                         AskpassSession::unlockRules(newPassphrase.isEmpty() ? std::nullopt
                                                                             : std::optional(newPassphrase)),
                         OpenSSHTools::derivePublicKeyTimeout, stopToken);
    } catch (const KeyOperationError &) {
        throw refuse();
    }
    const auto derived =
        result.status == 0 ? KeyParsing::parsePublicKey(result.standardOutput()) : std::nullopt;
    if (!derived)
        throw refuse();
    // The same key: the original's public part, where its format shows it without a passphrase.
    if (const auto head = KeyStore::readHead(original)) {
        if (const auto info = KeyParsing::parseOpenSSHPrivateKey(*head);
            info && info->publicBlob != derived->blob)
            throw refuse();
    }
}

void KeyOperations::addToAgent(const QString &keyURL, const std::optional<QString> &passphrase,
                               bool useKeychain, std::stop_token stopToken) const {
    const ProcessResult result =
        runTool(m_env.sshAddPath, OpenSSHTools::addToAgentArguments(keyURL, useKeychain),
                AskpassSession::unlockRules(passphrase), OpenSSHTools::addToAgentTimeout, stopToken);
    if (result.status != 0)
        throw toolFailure(failureText(result, u"ssh-add"_s));
}

QSet<QString> KeyOperations::agentFingerprints(std::stop_token stopToken) const {
    QSet<QString> fingerprints;
    if (!isExecutableFile(m_env.sshAddPath))
        return fingerprints;
    ProcessResult result;
    try {
        result =
            ProcessRunner::run(m_env.sshAddPath, OpenSSHTools::listAgentArguments(),
                               m_env.baseProcessEnvironment(), OpenSSHTools::listAgentTimeout, stopToken);
    } catch (const KeyloftError &) {
        return fingerprints;
    }
    if (result.status != 0)
        return fingerprints;
    const QStringList lines = result.standardOutput().split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
        if (pieces.size() >= 2 && pieces[1].startsWith(u"SHA256:"_s))
            fingerprints.insert(pieces[1]);
    }
    return fingerprints;
}

void KeyOperations::fixPermissions(const SSHKey &key) const {
    if (!key.privateKeyURL)
        return;
    if (::chmod(QFile::encodeName(resolvingSymlinks(*key.privateKeyURL)).constData(), 0600) != 0)
        throw KeyOperationError::toolFailed(u"Couldn't change permissions: "_s + qt_error_string(errno));
}

QString KeyOperations::rename(const SSHKey &key, const QString &newName) const {
    if (const auto problem = nameProblem(newName))
        throw KeyOperationError::invalidName(*problem);
    const QString folder = QFileInfo(key.identityPath).path();
    const QString newPrivate = folder + u'/' + newName;
    const QString newPublic = newPrivate + u".pub"_s;
    if (PosixIO::existsWithoutFollowing(newPrivate) || PosixIO::existsWithoutFollowing(newPublic))
        throw KeyOperationError::alreadyExists(newName);

    // Both new names first, as hard links (which never replace), then the old names, ".pub"
    // first: stopped at any step, a complete pair is under the old or the new name.
    const auto link = [](const QString &from, const QString &to) {
        return ::linkat(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                        QFile::encodeName(to).constData(), 0) == 0
                   ? 0
                   : errno;
    };
    const auto unlinkPath = [](const QString &path) {
        return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
    };
    const auto noHardLinks = [](int error) {
        return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK;
    };
    const auto throwRefusal = [&](const QString &path, int error) {
        if (error == EEXIST)
            throw KeyOperationError::alreadyExists(newName);
        throw KeyFileError::moveFailed(path, error);
    };

    if (key.privateKeyURL) {
        if (const int error = link(*key.privateKeyURL, newPrivate)) {
            if (noHardLinks(error))
                return renameByMoving(key, newName, newPrivate, newPublic);
            throwRefusal(*key.privateKeyURL, error);
        }
        step("linked private key");
    }
    if (key.publicKeyURL) {
        if (const int error = link(*key.publicKeyURL, newPublic)) {
            if (key.privateKeyURL)
                unlinkPath(newPrivate);
            if (noHardLinks(error) && !key.privateKeyURL)
                return renameByMoving(key, newName, newPrivate, newPublic);
            throwRefusal(*key.publicKeyURL, error);
        }
        step("linked public key");
        if (const int error = unlinkPath(*key.publicKeyURL)) {
            unlinkPath(newPublic);
            if (key.privateKeyURL)
                unlinkPath(newPrivate);
            throwRefusal(*key.publicKeyURL, error);
        }
        step("removed old public key");
    }
    if (key.privateKeyURL) {
        if (const int error = unlinkPath(*key.privateKeyURL)) {
            // Back to the old pair: the old private key is still there.
            if (key.publicKeyURL && link(newPublic, *key.publicKeyURL) == 0)
                unlinkPath(newPublic);
            unlinkPath(newPrivate);
            throwRefusal(*key.privateKeyURL, error);
        }
    }
    return key.privateKeyURL ? newPrivate : newPublic;
}

// For file systems without hard links: one move after the other, the first undone when the
// second fails.
QString KeyOperations::renameByMoving(const SSHKey &key, const QString &newName, const QString &newPrivate,
                                      const QString &newPublic) const {
    if (key.privateKeyURL) {
        if (const int error = moveWithoutReplacing(*key.privateKeyURL, newPrivate)) {
            if (error == EEXIST)
                throw KeyOperationError::alreadyExists(newName);
            throw KeyFileError::moveFailed(*key.privateKeyURL, error);
        }
    }
    if (key.publicKeyURL) {
        if (const int error = moveWithoutReplacing(*key.publicKeyURL, newPublic)) {
            if (key.privateKeyURL)
                moveWithoutReplacing(newPrivate, *key.privateKeyURL);
            if (error == EEXIST)
                throw KeyOperationError::alreadyExists(newName);
            throw KeyFileError::moveFailed(*key.publicKeyURL, error);
        }
    }
    return key.privateKeyURL ? newPrivate : newPublic;
}

void KeyOperations::trash(const SSHKey &key) const {
    if (key.privateKeyURL)
        moveToTrash(*key.privateKeyURL);
    if (key.publicKeyURL && QFileInfo::exists(*key.publicKeyURL))
        moveToTrash(*key.publicKeyURL);
}

void KeyOperations::regeneratePublicKey(const SSHKey &key, const std::optional<QString> &passphrase,
                                        std::stop_token stopToken) const {
    if (!key.privateKeyURL)
        throw KeyOperationError::notFound(u"The private key"_s);
    const QString &privatePath = *key.privateKeyURL;
    const QString target = privatePath + u".pub"_s;

    // An OpenSSH-format key holds its own comment, which ssh-keygen -y prints: the new line is
    // exactly that. Other formats hold none, so the old ".pub" file's comment is kept.
    std::optional<KeyParsing::OpenSSHPrivateInfo> openSSH;
    if (const auto head = KeyStore::readHead(privatePath)) {
        if (auto info = KeyParsing::parseOpenSSHPrivateKey(*head);
            info && KeyParsing::keyType(info->publicBlob))
            openSSH = std::move(info);
    }
    // The comment is in the encrypted part.
    if (openSSH && openSSH->isEncrypted() && !passphrase)
        throw KeyOperationError::passphraseRequired();
    QString comment;
    if (!openSSH) {
        if (const auto text = KeyStore::readText(target)) {
            if (const auto old = KeyParsing::parsePublicKey(*text))
                comment = old->comment;
        }
    }

    const ProcessResult result =
        runTool(m_env.sshKeygenPath, OpenSSHTools::derivePublicKeyArguments(privatePath),
                AskpassSession::unlockRules(passphrase), OpenSSHTools::derivePublicKeyTimeout, stopToken);
    const auto derived =
        result.status == 0 ? KeyParsing::parsePublicKey(result.standardOutput()) : std::nullopt;
    if (!derived)
        throw toolFailure(failureText(result, u"ssh-keygen"_s));
    QString line = derived->line;
    if (!openSSH) {
        const QString chosen = comment.isEmpty() ? derived->comment : comment;
        line = derived->type + u' ' + QString::fromLatin1(derived->blob.toBase64());
        if (!chosen.isEmpty())
            line += u' ' + chosen;
    }

    // The new file first, beside the old one: a full disk must leave the old one where it is.
    const KeygenFolder folder(PosixIO::folderOf(target));
    const QString written = folder.path() + u'/' + fileNameOf(target);
    if (const int error = writeNewFile(written, (line + u'\n').toUtf8(), 0644))
        throw KeyFileError::writeFailed(target, error);
    if (PosixIO::existsWithoutFollowing(target))
        moveToTrash(target);
    if (::rename(QFile::encodeName(written).constData(), QFile::encodeName(target).constData()) != 0)
        throw KeyFileError::writeFailed(target, errno);
}

QString KeyOperations::importKey(const QString &from, std::stop_token stopToken) const {
    const QFileInfo chosen(from);
    const QString chosenName = chosen.fileName();
    const qsizetype dot = chosenName.lastIndexOf(u'.');
    const bool isPublicChoice = dot > 0 && QStringView(chosenName).sliced(dot + 1) == u"pub";

    std::optional<QString> privateFile;
    std::optional<QString> publicFile;
    if (isPublicChoice) {
        publicFile = from;
        const QString twin = from.chopped(4);
        if (QFileInfo::exists(twin))
            privateFile = twin;
    } else {
        privateFile = from;
        if (QFileInfo::exists(from + u".pub"_s))
            publicFile = from + u".pub"_s;
    }

    if (privateFile) {
        const auto head = KeyStore::readHead(*privateFile);
        if (!head || !KeyParsing::privateKeyHeader(*head))
            throw KeyOperationError::toolFailed(quoted(fileNameOf(*privateFile)) +
                                                u" isn't an SSH private key."_s);
    }

    const QString name = privateFile ? fileNameOf(*privateFile) : chosenName.left(dot);
    if (const auto problem = nameProblem(name))
        throw KeyOperationError::invalidName(*problem);
    if (nameIsTaken(name))
        throw KeyOperationError::alreadyExists(name);
    ensureSSHDirectory();

    const QString privateDestination = m_env.sshDir + u'/' + name;
    const QString publicDestination = privateDestination + u".pub"_s;
    const auto copy = [&](const QString &source, const QString &destination, mode_t mode) {
        if (const int error = copyToNewFile(source, destination, mode)) {
            if (error == EEXIST)
                throw KeyOperationError::alreadyExists(name);
            throw KeyFileError::copyFailed(source, error);
        }
    };
    if (privateFile)
        copy(*privateFile, privateDestination, 0600);
    if (publicFile) {
        try {
            copy(*publicFile, publicDestination, 0644);
        } catch (...) {
            // The private copy is this import's own (made exclusively above); left alone it
            // would make a retry meet "already exists".
            if (privateFile)
                ::unlink(QFile::encodeName(privateDestination).constData());
            throw;
        }
    }

    if (privateFile && !publicFile) {
        // A protected key in a format that needs its passphrase for this comes without ".pub".
        try {
            regeneratePublicKey(KeyStore::makeKey(name, privateDestination, std::nullopt, false),
                                std::nullopt, stopToken);
        } catch (const std::exception &) {
        }
    }
    return privateFile ? privateDestination : publicDestination;
}

QString KeyOperations::dragFolderTemplate() {
    return QDir::tempPath() + u"/keyloft-drag-"_s + QString::number(::getpid()) + u"-XXXXXX"_s;
}

void KeyOperations::removeLeftovers(const SSHEnvironment &env) {
    // A pid that answers a null signal belongs to a live process (EPERM: another user's); such
    // a folder is left alone, even though its pid may since have been taken by someone else.
    const auto isAlive = [](pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; };
    std::optional<KeyFileError> firstFailure;
    const auto removeFrom = [&](const QString &folder, const auto &ownerOf) {
        const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QString &name : names) {
            const std::optional<pid_t> owner = ownerOf(name);
            if (!owner || isAlive(*owner))
                continue;
            const QString path = folder + u'/' + name;
            // The temporary folder is shared: another user's folder of the same form isn't ours.
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::getuid())
                continue;
            if (const int error = removeTree(path); error != 0 && !firstFailure)
                firstFailure = KeyFileError::removeFailed(path, error);
        }
    };
    removeFrom(env.sshDir, keygenFolderOwner);
    removeFrom(AskpassSession::runtimeFolder(), AskpassSession::directoryOwner);
    removeFrom(QDir::tempPath(), dragFolderOwner);
    if (firstFailure)
        throw *firstFailure;
}
