#include "ProcessRunner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <QFile>
#include <QFileInfo>

#include "PosixIO.h"

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

QString ProcessResult::standardOutput() const {
    return QString::fromUtf8(stdoutData);
}

QString ProcessResult::standardError() const {
    return QString::fromUtf8(stderrData).trimmed();
}

ProcessError::ProcessError(Kind kind, QString program, QString reason, QString message)
    : KeyloftError(std::move(message)), m_kind(kind), m_program(std::move(program)),
      m_reason(std::move(reason)) {}

ProcessError ProcessError::launchFailed(const QString &program, const QString &reason) {
    return ProcessError(Kind::launchFailed, program, reason, u"Couldn't run "_s + program + u": "_s + reason);
}

ProcessError ProcessError::timedOut(const QString &program) {
    return ProcessError(Kind::timedOut, program, {}, program + u" didn't finish in time."_s);
}

ProcessError ProcessError::outputTooLarge(const QString &program) {
    return ProcessError(Kind::outputTooLarge, program, {},
                        program + u" wrote more than 16 MiB, so Keyloft stopped it."_s);
}

namespace {

using PosixIO::FileDescriptor;

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Close-on-exec from the start: a run started at the same moment on another thread must not
// inherit our write ends, or our reader would wait for that unrelated child to end.
int makePipe(Pipe &pipe) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
#else
    if (::pipe(fds) != 0)
        return errno;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    // The reader never blocks: after the child has exited, a descendant may still hold the pipe.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return 0;
}

bool isExecutableFile(const QString &path) {
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(native.constData(), X_OK) == 0;
}

#if !defined(__linux__)
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
#endif

#if defined(__linux__)
// The tools' process groups outlive a killed application: ssh's Match exec children are not
// its to end, and a parent-death signal reaches only our direct child. One watcher process per
// application holds the groups of the runs in flight and, once the application's end of its
// socket closes (exit, crash or SIGKILL alike), kills every group still listed.
class GroupWatcher {
public:
    static GroupWatcher &instance() {
        static GroupWatcher watcher;
        return watcher;
    }

    void add(pid_t group) const { send('+', group); }
    void remove(pid_t group) const { send('-', group); }

private:
    struct Message {
        std::int32_t op;
        std::int32_t group;
    };
    static constexpr int capacity = 1024;

    GroupWatcher() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0)
            watch(fds[1]);
        ::close(fds[1]);
        if (pid < 0)
            ::close(fds[0]);
        else
            m_fd = fds[0];
    }

    void send(char op, pid_t group) const {
        if (m_fd < 0)
            return;
        const Message message{op, std::int32_t(group)};
        while (::send(m_fd, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }

    // The child of a fork from a threaded process: system calls only, no allocation.
    [[noreturn]] static void watch(int fd) {
        // Nothing of the application's stays open here (a pipe it waits on, its own end of
        // this socket); its own group keeps it out of signals aimed at the application's.
        const auto target = unsigned(fd);
        const bool closed =
            (target == 0 || ::close_range(0, target - 1, 0) == 0) && ::close_range(target + 1, ~0U, 0) == 0;
        for (int other = 0; !closed && other < 65536; ++other) {
            if (other != fd)
                ::close(other);
        }
        ::setpgid(0, 0);
        pid_t groups[capacity] = {};
        for (;;) {
            Message message{};
            const ssize_t count = ::recv(fd, &message, sizeof message, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            if (count != sizeof message || message.group <= 0)
                continue;
            for (pid_t &slot : groups) {
                if (message.op == '+' && slot == 0) {
                    slot = message.group;
                    break;
                }
                if (message.op == '-' && slot == message.group) {
                    slot = 0;
                    break;
                }
            }
        }
        for (const pid_t group : groups) {
            if (group > 0)
                ::kill(-group, SIGKILL);
        }
        ::_exit(0);
    }

    int m_fd = -1;
};
#endif

// The child, until it is reaped. Whatever leaves the run early (an allocation failure) must
// not leave a tool running or a zombie behind.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
        // Readable once the child has exited, so poll() wakes at its exit instead of our
        // noticing it on the next round of waitid.
        m_exitFd.reset(int(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (!m_reaped) {
            signalGroup(SIGKILL);
            reap();
        }
    }

    // Signals are only sent while the child is unreaped: until then its pid, which is also its
    // process group's id, cannot belong to anyone else.
    void signalGroup(int signal) const {
        ::kill(-m_pid, signal);
        ::kill(m_pid, signal);
    }

    // Whether the child has exited, without reaping it.
    bool hasExited() const {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid != 0;
            if (errno != EINTR)
                return true; // ECHILD: the child was reaped elsewhere (SIGCHLD ignored)
        }
    }

    int reap() {
#if defined(__linux__)
        // While unreaped, the group's id can't be anyone else's.
        GroupWatcher::instance().remove(m_pid);
#endif
        m_reaped = true;
        int raw = 0;
        for (;;) {
            if (::waitpid(m_pid, &raw, 0) == m_pid)
                break;
            if (errno != EINTR)
                return -1;
        }
        if (WIFEXITED(raw))
            return WEXITSTATUS(raw);
        if (WIFSIGNALED(raw))
            return 128 + WTERMSIG(raw);
        return -1;
    }

    // A descriptor that polls readable when the child exits; not open where the platform has none.
    const FileDescriptor &exitDescriptor() const {
        return m_exitFd;
    }

private:
    pid_t m_pid;
    bool m_reaped = false;
    FileDescriptor m_exitFd;
};

// One read from a pipe into its buffer. Returns false at end of file or on a read error.
bool readChunk(const FileDescriptor &fd, QByteArray &buffer) {
    constexpr qsizetype chunk = 64 * 1024;
    for (;;) {
        const qsizetype before = buffer.size();
        buffer.resize(before + chunk);
        const ssize_t count = ::read(fd.get(), buffer.data() + before, size_t(chunk));
        buffer.resize(before + std::max<qsizetype>(count, 0));
        if (count > 0)
            return true;
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0 && errno == EAGAIN;
    }
}

// What the exited child left in the pipe. Bounded, since a descendant may go on writing.
// Returns false when the buffer passed the output limit.
bool drainAfterExit(FileDescriptor &fd, QByteArray &buffer) {
    for (int reads = 0; fd.isOpen() && reads < 256; ++reads) {
        const qsizetype before = buffer.size();
        if (!readChunk(fd, buffer))
            fd.reset();
        else if (buffer.size() == before)
            break; // nothing more right now
        if (buffer.size() > ProcessRunner::outputLimit) {
            fd.reset();
            return false;
        }
    }
    return true;
}

QByteArray environmentEntry(const QString &name, const QString &value) {
    return (name + u'=' + value).toUtf8();
}

std::vector<char *> pointers(std::vector<QByteArray> &strings) {
    std::vector<char *> result;
    result.reserve(strings.size() + 1);
    for (QByteArray &string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

#if defined(__linux__)
// vfork and exec by hand, since posix_spawn can't set a parent-death signal. Returns 0 or the
// error number of the failed start (the child is then reaped).
int spawn(const QByteArray &path, std::vector<char *> &argv, std::vector<char *> &envp, int outFd, int errFd,
          pid_t &pid) {
    const pid_t parent = ::getpid();
    // No handler of ours may run in the child, which shares our memory until it execs.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile int childError = 0;
    pid = ::vfork();
    if (pid == 0) {
        // Default dispositions and an empty mask, since ignored signals (SIGPIPE in many hosts)
        // would otherwise pass to the tool.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP)
                ::sigaction(signal, &byDefault, nullptr);
        }
        // Own process group, so the whole tree can be stopped. It ends with us: killed when
        // this thread's process dies, or at once when that happened before the signal was set.
        int failure = 0;
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            failure = errno;
        else if (::getppid() != parent)
            failure = ESRCH;
        // dup2 onto itself would keep the close-on-exec flag.
        const auto onto = [](int fd, int target) {
            return fd == target ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(fd, target) == target;
        };
        const int nullFd = failure ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!failure && (nullFd < 0 || !onto(nullFd, STDIN_FILENO) || !onto(outFd, STDOUT_FILENO) ||
                         !onto(errFd, STDERR_FILENO)))
            failure = errno;
        if (failure) {
            childError = failure;
            ::_exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.constData(), argv.data(), envp.data());
        childError = errno;
        ::_exit(127);
    }
    const int forkError = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return forkError;
    if (childError != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return childError;
    }
    return 0;
}
#else
int spawn(const QByteArray &path, std::vector<char *> &argv, std::vector<char *> &envp, int outFd, int errFd,
          pid_t &pid) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errFd, STDERR_FILENO);
    // Own process group, so the whole tree can be stopped; default dispositions and an empty
    // mask, since ignored signals (SIGPIPE in many hosts) would otherwise pass to the tool.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&setup.attributes, flags);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&setup.attributes, &mask);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

    return ::posix_spawn(&pid, path.constData(), &setup.actions, &setup.attributes, argv.data(), envp.data());
}
#endif

milliseconds clampedTimeout(double seconds) {
    if (!(seconds > 0)) // also NaN
        return milliseconds(0);
    constexpr double limit = 365.0 * 24 * 3600;
    return milliseconds(qint64(std::ceil(std::min(seconds, limit) * 1000)));
}

} // namespace

ProcessResult ProcessRunner::run(const QString &path, const QStringList &arguments,
                                 const ProcessEnvironment &environment, double timeoutSeconds,
                                 std::stop_token stopToken, const std::function<void(pid_t)> &onStarted) {
    if (!isExecutableFile(path))
        throw ProcessError::launchFailed(path, u"not found"_s);
    const QString name = QFileInfo(path).fileName();

    std::vector<QByteArray> argumentStrings{QFile::encodeName(path)};
    for (const QString &argument : arguments)
        argumentStrings.push_back(argument.toUtf8());
    std::vector<QByteArray> environmentStrings;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (!it.key().isEmpty() && !it.key().contains(u'='))
            environmentStrings.push_back(environmentEntry(it.key(), it.value()));
    }
    std::vector<char *> argv = pointers(argumentStrings);
    std::vector<char *> envp = pointers(environmentStrings);

    Pipe out;
    Pipe err;
    Pipe wake; // lets a stop request interrupt poll()
    for (Pipe *pipe : {&out, &err, &wake}) {
        if (const int error = makePipe(*pipe))
            throw ProcessError::launchFailed(name, qt_error_string(error));
    }

    pid_t pid = 0;
    const QByteArray nativePath = QFile::encodeName(path);
    if (const int error = spawn(nativePath, argv, envp, out.write.get(), err.write.get(), pid))
        throw ProcessError::launchFailed(name, qt_error_string(error));
#if defined(__linux__)
    GroupWatcher::instance().add(pid);
#endif
    Child child(pid);
    out.write.reset();
    err.write.reset();
    if (onStarted)
        onStarted(pid);

    std::stop_callback onStop(stopToken, [&wake] {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake.write.get(), &byte, 1);
    });

    const auto deadline = Clock::now() + clampedTimeout(timeoutSeconds);
    std::optional<Clock::time_point> killAt;
    bool didTimeOut = false;
    bool overflowed = false;
    bool killed = false;
    milliseconds idleWait(1);
    QByteArray outData;
    QByteArray errData;

    while (!child.hasExited()) {
        const auto now = Clock::now();
        if (!killAt && (now >= deadline || stopToken.stop_requested() || overflowed)) {
            didTimeOut = !overflowed && now >= deadline;
            child.signalGroup(SIGTERM);
            killAt = now + milliseconds(qint64(terminationGraceSeconds * 1000));
        }
        if (killAt && !killed && now >= *killAt) {
            child.signalGroup(SIGKILL);
            killed = true;
        }

        pollfd fds[4];
        nfds_t count = 0;
        FileDescriptor *sources[4] = {};
        for (FileDescriptor *fd : {&out.read, &err.read}) {
            if (fd->isOpen()) {
                sources[count] = fd;
                fds[count++] = pollfd{fd->get(), POLLIN, 0};
            }
        }
        const bool pipesOpen = count > 0;
        if (!killAt)
            fds[count++] = pollfd{wake.read.get(), POLLIN, 0};
        const bool exitWakes = child.exitDescriptor().isOpen();
        if (exitWakes)
            fds[count++] = pollfd{child.exitDescriptor().get(), POLLIN, 0};

        // Without an exit descriptor, exit is noticed by polling waitid: with both pipes closed
        // the child is about to end, so start with short waits; while a pipe is open, data
        // wakes us anyway.
        milliseconds wait = pipesOpen || exitWakes ? milliseconds(50) : idleWait;
        if (!pipesOpen)
            idleWait = std::min(idleWait * 2, milliseconds(50));
        const auto nextEvent = killAt ? (killed ? now + wait : *killAt) : deadline;
        wait = std::clamp(std::chrono::duration_cast<milliseconds>(nextEvent - now) + milliseconds(1),
                          milliseconds(0), wait);

        if (::poll(fds, count, int(wait.count())) <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (!sources[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            QByteArray &buffer = sources[i] == &out.read ? outData : errData;
            if (!readChunk(*sources[i], buffer))
                sources[i]->reset();
            // No more is read, and the tool is stopped on the next round.
            if (buffer.size() > outputLimit) {
                overflowed = true;
                buffer.clear();
                sources[i]->reset();
            }
        }
    }

    if (!drainAfterExit(out.read, outData) || !drainAfterExit(err.read, errData))
        overflowed = true;
    // A run we stopped leaves nothing of its tree behind.
    if (killAt && !killed)
        child.signalGroup(SIGKILL);
    const int status = child.reap();

    if (didTimeOut)
        throw ProcessError::timedOut(name);
    if (overflowed)
        throw ProcessError::outputTooLarge(name);
    return ProcessResult{
        .status = status, .stdoutData = std::move(outData), .stderrData = std::move(errData)};
}
