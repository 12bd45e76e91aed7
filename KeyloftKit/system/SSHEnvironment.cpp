#include "SSHEnvironment.h"

#include <optional>
#include <algorithm>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

const QString SSHEnvironment::managedFileName = QStringLiteral("keyloft-managed.conf");
// Set once in the top CMakeLists.txt, which names the installed desktop files after it too.
const QString SSHEnvironment::bundleIdentifier = QStringLiteral(KEYLOFT_APP_ID);

namespace {

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString joined(const QString &directory, const QString &name) {
    return directory.endsWith(u'/') ? directory + name : directory + u'/' + name;
}

// Dot segments removed. QDir::cleanPath keeps a ".." that climbs above the root ("/../etc"),
// which would make one file look like two different paths.
QString standardized(const QString &path) {
    QString clean = QDir::cleanPath(path);
    while (clean == u"/.." || clean.startsWith(QStringLiteral("/../")))
        clean.remove(0, 3);
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

// A user's home directory from the user database, through the reentrant call (paths are
// expanded on any thread); none for an unknown user or one without a home.
std::optional<QString> homeDirectoryOf(const QString &user) {
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    const QByteArray name = user.toLocal8Bit();
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return withoutTrailingSlash(QDir::cleanPath(QString::fromLocal8Bit(found->pw_dir)));
}

} // namespace

QString SSHEnvironment::realHomeDirectory() {
    // The reentrant form: environments may be made on any thread.
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return withoutTrailingSlash(QDir::cleanPath(QString::fromLocal8Bit(found->pw_dir)));
    return withoutTrailingSlash(QDir::homePath());
}

QString SSHEnvironment::standardBackupsDir(const QString &homeDir) {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = joined(homeDir, QStringLiteral(".local/share"));
    return QDir::cleanPath(joined(joined(dataHome, bundleIdentifier), QStringLiteral("Backups")));
}

QString SSHEnvironment::standardCacheDir() {
    if (QCoreApplication::applicationName().isEmpty())
        return joined(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                      bundleIdentifier);
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString SSHEnvironment::currentExecutablePath() {
#if defined(__linux__)
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#else
    const QString path;
#endif
    return QDir::isAbsolutePath(path) && QFileInfo(path).isExecutable() ? path : QString();
}

SSHEnvironment SSHEnvironment::standard(const QString &askpassExecutable) {
    const QString home = realHomeDirectory();
    const QString ssh = joined(home, QStringLiteral(".ssh"));
    return SSHEnvironment{
        .homeDir = home,
        .sshDir = ssh,
        .userConfigURL = joined(ssh, QStringLiteral("config")),
        .managedConfigURL = joined(ssh, managedFileName),
        .backupsDir = standardBackupsDir(home),
        .sshPath = QStringLiteral("/usr/bin/ssh"),
        .sshKeygenPath = QStringLiteral("/usr/bin/ssh-keygen"),
        .sshAddPath = QStringLiteral("/usr/bin/ssh-add"),
        .askpassExecutable = askpassExecutable,
        .isFixture = false,
        .cacheDir = standardCacheDir(),
    };
}

SSHEnvironment SSHEnvironment::fixture(const QString &directory, const QString &askpassExecutable) {
    const QString ssh = resolvingSymlinks(directory);
    return SSHEnvironment{
        .homeDir = realHomeDirectory(),
        .sshDir = ssh,
        .userConfigURL = joined(ssh, QStringLiteral("config")),
        .managedConfigURL = joined(ssh, managedFileName),
        .backupsDir = joined(ssh, QStringLiteral(".keyloft-backups")),
        .sshPath = QStringLiteral("/usr/bin/ssh"),
        .sshKeygenPath = QStringLiteral("/usr/bin/ssh-keygen"),
        .sshAddPath = QStringLiteral("/usr/bin/ssh-add"),
        .askpassExecutable = askpassExecutable,
        .isFixture = true,
        .cacheDir = {},
    };
}

QString SSHEnvironment::expandedPathAsWritten(const QString &path, const QString &base) const {
    QString text = path;
    text.replace(QStringLiteral("%d"), homeDir);
    text.replace(QStringLiteral("${HOME}"), homeDir);
    if (text == u"~")
        return homeDir;
    if (text.startsWith(QStringLiteral("~/"))) {
        const QString rest = text.mid(2);
        return rest.isEmpty() ? homeDir : joined(homeDir, rest);
    }
    if (text.startsWith(u'~')) {
        // "~user/rest" is that user's home, as ssh expands it; an unknown user leaves the text
        // an ordinary relative path.
        const qsizetype slash = text.indexOf(u'/');
        if (const auto home = homeDirectoryOf(text.mid(1, slash < 0 ? -1 : slash - 1))) {
            const QString rest = slash < 0 ? QString() : text.mid(slash + 1);
            return rest.isEmpty() ? *home : joined(*home, rest);
        }
    }
    if (text.startsWith(u'/'))
        return text;
    return joined(base.isEmpty() ? sshDir : base, text);
}

QString SSHEnvironment::expandPath(const QString &path, const QString &base) const {
    const QString expanded = expandedPathAsWritten(path, base);
    // ".." after a link climbs from the link's target, as the kernel reads the path: resolve
    // the part up to the last ".." on disk and keep the rest as written.
    const QStringList components = expanded.split(u'/');
    const qsizetype lastUp = components.lastIndexOf(QStringLiteral(".."));
    if (lastUp < 0) {
        const bool fromHome = path == u"~" || path.startsWith(QStringLiteral("~/"));
        return fromHome ? expanded : standardized(expanded);
    }
    const QString head = resolvingSymlinks(components.mid(0, lastUp + 1).join(u'/'));
    const QString tail = components.mid(lastUp + 1).join(u'/');
    return tail.isEmpty() ? head : standardized(joined(head, tail));
}

QString SSHEnvironment::expandIdentityPath(const QString &value) const {
    // NUL stands in for the literal "%" meanwhile, since no path can hold one.
    QString text = value;
    text.replace(QStringLiteral("%%"), QString(QChar(u'\0')));
    return expandPath(text).replace(QChar(u'\0'), u'%');
}

QString SSHEnvironment::configPath(const QString &path) const {
    QString text = path;
    if (!isFixture && text.startsWith(homeDir + u'/') && homeDir != u"/")
        text = u'~' + text.mid(homeDir.size());
    if (text.contains(u' ') || text.contains(u'\t'))
        text = u'"' + text + u'"';
    return text;
}

ProcessEnvironment SSHEnvironment::baseProcessEnvironment() const {
    ProcessEnvironment environment{
        {QStringLiteral("HOME"), homeDir},
        {QStringLiteral("LC_ALL"), QStringLiteral("C")},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
    };
    for (const char *name : {"USER", "SSH_AUTH_SOCK"}) {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    return environment;
}

QString resolvingSymlinks(const QString &path) {
    // Walk the components as the kernel does: follow each link we meet, and take ".." from
    // where the walk stands then, not from the path as written. Components that do not exist
    // are appended as they are; the hop limit stops link loops.
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    std::reverse(pending.begin(), pending.end()); // taken from the back
    QString resolved;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString component = pending.takeLast();
        if (component == u".")
            continue;
        if (component == u"..") {
            resolved.truncate(qMax<qsizetype>(0, resolved.lastIndexOf(u'/')));
            continue;
        }
        const QString candidate = resolved + u'/' + component;
        const QByteArray native = QFile::encodeName(candidate);
        struct stat info {};
        if (hops < 40 && ::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            QByteArray target(qMax<qsizetype>(info.st_size, 255) + 1, Qt::Uninitialized);
            const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
            if (length > 0 && length < target.size()) {
                ++hops;
                target.truncate(length);
                QStringList rest = QFile::decodeName(target).split(u'/', Qt::SkipEmptyParts);
                std::reverse(rest.begin(), rest.end());
                pending.append(rest);
                if (target.startsWith('/'))
                    resolved.clear();
                continue;
            }
        }
        resolved = candidate;
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}
