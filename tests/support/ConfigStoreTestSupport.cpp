/*
 * Lets tests compare a folder before and after an operation, ask ssh for a host's effective
 * settings and run code without root's rights. captureTree turns a folder into a map of entry
 * states, and describeDifferences turns two such maps into one line of text. The ssh query runs
 * the tool named by the environment it is given, with that environment's base variables. The
 * unprivileged run forks, so what its job changes in memory stays in the child and just an exit
 * status comes back.
 */
#include "ConfigStoreTestSupport.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>

#include "ProcessRunner.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace ConfigStoreTestSupport {

QMap<QString, EntryState> captureTree(const QString &folder, const QStringList &excluded) {
    QMap<QString, EntryState> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The folder must come without a trailing slash: for /tmp/a, mid(7) turns
        // /tmp/a/ssh/config into ssh/config.
        const QString relative = path.mid(folder.size() + 1);
        bool skip = false;
        // The added slash keeps the match to whole path components: excluding keys drops keys and
        // keys/id, but not keys2.
        for (const QString &prefix : excluded)
            skip = skip || relative == prefix || relative.startsWith(prefix + u'/');
        if (skip)
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        EntryState entry;
        entry.mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            entry.type = EntryState::Type::link;
            entry.linkTarget = QFile::symLinkTarget(path);
        } else if (S_ISDIR(info.st_mode)) {
            entry.type = EntryState::Type::folder;
        } else if (S_ISREG(info.st_mode)) {
            entry.type = EntryState::Type::file;
            entry.bytes = TestHome::read(path);
        }
        entries.insert(relative, entry);
    }
    return entries;
}

unsigned fileMode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QString describeDifferences(const QMap<QString, EntryState> &before, const QMap<QString, EntryState> &after) {
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines.append(u"gone: "_s + it.key());
        else if (after.value(it.key()) != it.value())
            lines.append(u"changed: "_s + it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines.append(u"new: "_s + it.key());
    }
    return lines.join(u"; "_s);
}

QStringList sshG(const SSHEnvironment &env, const QString &host) {
    const ProcessResult result =
        ProcessRunner::run(env.sshPath, {u"-G"_s, u"--"_s, host}, env.baseProcessEnvironment(), 10);
    if (result.status != 0)
        return {u"ssh failed: "_s + result.standardError()};
    return result.standardOutput().split(u'\n', Qt::SkipEmptyParts);
}

int runAsNobody(const TestHome &home, const std::function<int()> &job) {
    const struct passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return -1;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The temporary root is private to root; the home and its ssh folder become nobody's.
    ::chmod(QFile::encodeName(home.root()).constData(), 0755);
    for (const QString &folder : {home.homeDir(), home.sshDir()}) {
        if (::chown(QFile::encodeName(folder).constData(), uid, gid) != 0)
            return -1;
    }

    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Groups go first and the user id last, since giving up root's user id also gives up the
        // right to change the groups. Setting the saved ids too keeps the job from switching back.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0 || ::geteuid() == 0)
            ::_exit(255);
        // 254 stays when the job throws; 255 is kept for a failed drop, so a job returning 255
        // also reads as -1. Only the low eight bits survive, so 256 would read as 0.
        int status = 254;
        try {
            status = job();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

} // namespace ConfigStoreTestSupport
