#include "TestHome.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Every home of a test process lives in one folder named after the process: a signal handler
// can remove them all by one path fixed in advance, and a later run can tell from the process id
// whether they are still in use.
const QString folderPrefix = QStringLiteral("keyloft-test-");

QString processFolder() {
    static const QString folder = QDir::tempPath() + u'/' + folderPrefix + QString::number(::getpid());
    return folder;
}

char processFolderBytes[4096];
pid_t folderOwner = 0; // a forked child must not remove its parent's homes
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

// Removes the process folder from inside a signal handler: only async-signal-safe calls, so
// the removal itself is left to rm in a child.
void removeProcessFolderFromHandler() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    const pid_t child = ::_Fork();
#else
    const pid_t child = ::fork();
#endif
    if (child == 0) {
        char rm[] = "rm";
        char flags[] = "-rf";
        char *const arguments[] = {rm, flags, processFolderBytes, nullptr};
        char *const environment[] = {nullptr};
        ::execve("/bin/rm", arguments, environment);
        ::_exit(127);
    }
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// An interrupted run (Ctrl-C, a time-out's SIGTERM) would leave the homes, test private keys
// and all, behind: remove them, then let the signal do what it did before.
void onTerminatingSignal(int signal, siginfo_t *info, void *context) {
    if (::getpid() == folderOwner)
        removeProcessFolderFromHandler();
    const struct sigaction &previous = signal == SIGINT ? previousInterrupt : previousTerminate;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else if (previous.sa_handler == SIG_DFL) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

// Installed again whenever a home is made, since Qt Test puts its own handlers in place once the
// test functions start; whatever was there is called afterwards.
void installSignalHandlers() {
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 ||
            ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onTerminatingSignal))
            continue;
        struct sigaction handler {};
        handler.sa_sigaction = onTerminatingSignal;
        handler.sa_flags = SA_SIGINFO;
        sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, signal == SIGINT ? &previousInterrupt : &previousTerminate);
    }
}

// Homes left by test processes that are gone (killed with SIGKILL, say). A folder whose
// process still runs is never touched: it may be a test running in parallel.
void removeAbandonedHomes() {
    const QDir temporary(QDir::tempPath());
    const QFileInfoList folders =
        temporary.entryInfoList({folderPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        bool isNumber = false;
        const qint64 pid = folder.fileName().mid(folderPrefix.size()).toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid == ::getpid() || folder.isSymLink() ||
            folder.ownerId() != ::getuid())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(folder.filePath()).removeRecursively();
    }
}

void prepareProcessFolder() {
    static std::once_flag once;
    std::call_once(once, [] {
        removeAbandonedHomes();
        // A folder under this process id is a dead process's: the id was reused.
        QDir(processFolder()).removeRecursively();
        QDir().mkpath(processFolder());
        // Passable but not listable: each home is private on its own, and a test that runs a job
        // as another user opens its home to it.
        ::chmod(QFile::encodeName(processFolder()).constData(), 0711);
        const QByteArray bytes = QFile::encodeName(processFolder());
        std::strncpy(processFolderBytes, bytes.constData(), sizeof processFolderBytes - 1);
        folderOwner = ::getpid();
        std::atexit([] {
            if (::getpid() == folderOwner)
                QDir(processFolder()).removeRecursively();
        });
    });
    installSignalHandlers();
}

QString homeTemplate() {
    prepareProcessFolder();
    return processFolder() + QStringLiteral("/home-XXXXXX");
}

bool writeFile(const QString &path, const QByteArray &contents, int mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray shellQuoted(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

TestHome::TestHome() : m_dir(homeTemplate()) {
    if (!m_dir.isValid())
        return;
    // Resolve the temporary folder's own links so that paths compare equal to what the
    // engine resolves.
    m_home = resolvingSymlinks(m_dir.path()) + QStringLiteral("/home");
    QDir().mkpath(sshDir());
    ::chmod(QFile::encodeName(m_home).constData(), 0755);
    ::chmod(QFile::encodeName(sshDir()).constData(), 0700);

    const QString user = qEnvironmentVariable("USER", QStringLiteral("keyloft"));
    const QByteArray passwd = QStringLiteral("%1:x:%2:%3:Keyloft test:%4:/bin/sh\n")
                                  .arg(user.isEmpty() ? QStringLiteral("keyloft") : user)
                                  .arg(getuid())
                                  .arg(getgid())
                                  .arg(m_home)
                                  .toUtf8();
    const QByteArray group = QStringLiteral("keyloft:x:%1:\n").arg(getgid()).toUtf8();
    bool ok = writeFile(root() + QStringLiteral("/nss/passwd"), passwd, 0644) &&
              writeFile(root() + QStringLiteral("/nss/group"), group, 0644);

    for (const char *name : {"ssh", "ssh-keygen", "ssh-add", "ssh-agent"}) {
        const QByteArray script = "#!/bin/sh\n"
                                  "LD_PRELOAD=" +
                                  shellQuoted(QStringLiteral(KEYLOFT_NSS_WRAPPER)) +
                                  "\n"
                                  "NSS_WRAPPER_PASSWD=" +
                                  shellQuoted(root() + QStringLiteral("/nss/passwd")) +
                                  "\n"
                                  "NSS_WRAPPER_GROUP=" +
                                  shellQuoted(root() + QStringLiteral("/nss/group")) +
                                  "\n"
                                  "HOME=" +
                                  shellQuoted(m_home) +
                                  "\n"
                                  // The tools pass LD_PRELOAD on to the askpass program, a
                                  // sanitizer build that would otherwise refuse to start.
                                  "ASAN_OPTIONS=verify_asan_link_order=0\n"
                                  "export LD_PRELOAD NSS_WRAPPER_PASSWD NSS_WRAPPER_GROUP HOME ASAN_OPTIONS\n"
                                  "exec /usr/bin/" +
                                  QByteArray(name) + " \"$@\"\n";
        ok = ok && writeFile(tool(QString::fromLatin1(name)), script, 0755);
    }
    m_valid = ok;
}

QString TestHome::tool(const QString &name) const {
    return root() + QStringLiteral("/bin/") + name;
}

SSHEnvironment TestHome::environment() const {
    return SSHEnvironment{
        .homeDir = m_home,
        .sshDir = sshDir(),
        .userConfigURL = sshPath(QStringLiteral("config")),
        .managedConfigURL = sshPath(SSHEnvironment::managedFileName),
        .backupsDir = m_home + QStringLiteral("/.local/share/") + SSHEnvironment::bundleIdentifier +
                      QStringLiteral("/Backups"),
        .sshPath = tool(QStringLiteral("ssh")),
        .sshKeygenPath = tool(QStringLiteral("ssh-keygen")),
        .sshAddPath = tool(QStringLiteral("ssh-add")),
        // Canonical, as the key operations require: the build folder may be reached through a link.
        .askpassExecutable = QFileInfo(QStringLiteral(KEYLOFT_APP_PATH)).canonicalFilePath(),
        .isFixture = false,
        // ssh -G's answers are kept only where a test asks for it.
        .cacheDir = {},
    };
}

void TestHome::write(const QString &path, const QByteArray &contents, int mode) const {
    writeFile(path, contents, mode);
}

QByteArray TestHome::read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
