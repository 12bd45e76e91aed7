#include "Askpass.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <pthread.h>
#endif
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

#include <QDir>

#include "PosixIO.h"

namespace {

constexpr qsizetype promptLimit = 8192;
constexpr size_t replyLimit = 16384;
constexpr size_t chunkSize = 1024;
constexpr int receiveTimeoutMs = 5000;
constexpr int listenBacklog = 8;
constexpr char okReply[] = "OK\n";
constexpr char noReply[] = "NO\n";
constexpr size_t replyMarkSize = 3;

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

// The path must leave room for the terminating zero of sun_path.
std::optional<sockaddr_un> socketAddress(QByteArrayView path) {
    sockaddr_un address{};
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), size_t(path.size()));
    return address;
}

[[maybe_unused]] void setCloseOnExec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Close-on-exec, so the tools the application starts never inherit the channel.
int streamSocket() {
#ifdef SOCK_CLOEXEC
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0)
        setCloseOnExec(fd);
#endif
#ifdef SO_NOSIGPIPE
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    }
#endif
    return fd;
}

int acceptConnection(int listenFd) {
#ifdef __linux__
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
    // BSD sockets inherit O_NONBLOCK and need SO_NOSIGPIPE again.
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd >= 0) {
        setCloseOnExec(fd);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    }
    return fd;
#endif
}

bool makeWakePipe(int fds[2]) {
#ifdef __linux__
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0)
        return false;
    setCloseOnExec(fds[0]);
    setCloseOnExec(fds[1]);
    return true;
#endif
}

struct PeerCredentials {
    uid_t user = 0;
    std::optional<pid_t> process; // none where the platform doesn't tell
};

// The effective user (and, where the platform tells, the process) at the other end, as the
// kernel recorded them when it connected.
std::optional<PeerCredentials> peerCredentials(int fd) {
#ifdef __linux__
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.uid, credentials.pid};
#else
    PeerCredentials peer;
    gid_t group = 0;
    if (::getpeereid(fd, &peer.user, &group) != 0)
        return std::nullopt;
#if defined(__APPLE__) && defined(LOCAL_PEERPID)
    pid_t process = 0;
    socklen_t length = sizeof process;
    if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &process, &length) == 0 && process > 0)
        peer.process = process;
#endif
    return peer;
#endif
}

std::optional<uid_t> peerUser(int fd) {
    const auto peer = peerCredentials(fd);
    return peer ? std::optional(peer->user) : std::nullopt;
}

// The parent of a process, or none when it can't be read (the process is gone).
std::optional<pid_t> parentOf(pid_t process) {
#ifdef __linux__
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(process));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    ssize_t size;
    do {
        size = ::read(fd, buffer, sizeof buffer - 1);
    } while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    buffer[size] = '\0';
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so the fields
    // start after the last ')'.
    const char *end = std::strrchr(buffer, ')');
    char state = 0;
    int parent = 0;
    if (!end || std::sscanf(end + 1, " %c %d", &state, &parent) != 2)
        return std::nullopt;
    return pid_t(parent);
#elif defined(__APPLE__)
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, int(process)};
    kinfo_proc info{};
    size_t size = sizeof info;
    if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size != sizeof info)
        return std::nullopt;
    return info.kp_eproc.e_ppid;
#else
    (void)process;
    return std::nullopt;
#endif
}

// Whether `process` is `root` or one of its descendants. The tool is an unreaped child of this
// process, so its pid can't be taken over while the session serves it.
bool isInTree(pid_t process, pid_t root) {
    for (int depth = 0; depth < 4096; ++depth) {
        if (process == root)
            return true;
        if (process <= 1)
            return false;
        const auto parent = parentOf(process);
        if (!parent || *parent == process)
            return false;
        process = *parent;
    }
    return false;
}

bool sendAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, sendFlags);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

void closeFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

AskpassError::AskpassError(Kind kind, int code)
    : KeyloftError(qt_error_string(code)), m_kind(kind), m_code(code) {}

AskpassError AskpassError::ioFailure() {
    return AskpassError(Kind::ioFailure, EIO);
}
AskpassError AskpassError::nameTooLong() {
    return AskpassError(Kind::nameTooLong, ENAMETOOLONG);
}
AskpassError AskpassError::addressInUse() {
    return AskpassError(Kind::addressInUse, EADDRINUSE);
}

AskpassSession::AskpassSession(const QString &executable, const QList<Rule> &rules, Peers peers)
    : m_executable(executable) {
    if (peers == Peers::ownProcessTree)
        m_admittedRoot = ::getpid();
    m_rules.reserve(rules.size());
    for (const Rule &rule : rules) {
        // A buffer of the session's own: wiping a buffer shared with the caller would only
        // detach and wipe a fresh copy.
        m_rules.append(
            Rule{rule.pattern, QString(rule.answer.constData(), rule.answer.size()), rule.maxUses});
        m_patterns.append(QRegularExpression(rule.pattern));
    }
    m_uses = QList<int>(rules.size(), 0);

    QByteArray directory = runtimeFolder().toUtf8();
    while (directory.endsWith('/'))
        directory.chop(1);
    // The owner's pid in the name lets a later start tell a killed run's folder from a live one.
    directory += "/quillo." + QByteArray::number(qint64(::getpid())) + ".XXXXXX";
    if (!::mkdtemp(directory.data()))
        throw AskpassError::ioFailure();
    const QByteArray socketPath = directory + "/s";
    m_directory = QString::fromUtf8(directory);
    m_socketPath = QString::fromUtf8(socketPath);

    const auto address = socketAddress(socketPath);
    if (!address)
        abandon(AskpassError::nameTooLong());
    m_listenFd = streamSocket();
    if (m_listenFd < 0)
        abandon(AskpassError::ioFailure());
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0 ||
        ::listen(m_listenFd, listenBacklog) != 0)
        abandon(AskpassError::addressInUse());
    ::chmod(socketPath.constData(), 0600);
    // Non-blocking, so a connection that goes away between poll and accept cannot stall serving.
    ::fcntl(m_listenFd, F_SETFL, ::fcntl(m_listenFd, F_GETFL) | O_NONBLOCK);

    int wake[2];
    if (!makeWakePipe(wake))
        abandon(AskpassError::ioFailure());
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    try {
        m_thread = std::thread(&AskpassSession::serve, this);
    } catch (const std::system_error &) {
        abandon(AskpassError::ioFailure());
    }
}

AskpassSession::~AskpassSession() {
    close();
}

void AskpassSession::abandon(const AskpassError &error) {
    release();
    throw error;
}

void AskpassSession::close() {
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
    }
    m_admitted.notify_all();
    // The wake pipe stays readable from here on, which ends both the accept loop and a
    // connection that is still waiting for its prompt.
    const char wake = 'x';
    while (::write(m_wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    if (m_thread.joinable())
        m_thread.join();
    release();
}

void AskpassSession::release() {
    closeFd(m_listenFd);
    closeFd(m_wakeRead);
    closeFd(m_wakeWrite);
    ::unlink(m_socketPath.toUtf8().constData());
    ::rmdir(m_directory.toUtf8().constData());
    for (Rule &rule : m_rules)
        PosixIO::wipe(rule.answer);
}

void AskpassSession::admitOnly(pid_t root) {
    {
        std::lock_guard guard(m_lock);
        m_admittedRoot = root;
    }
    m_admitted.notify_all();
}

std::optional<pid_t> AskpassSession::admittedRoot() {
    std::unique_lock lock(m_lock);
    m_admitted.wait(lock, [this] { return m_admittedRoot || m_closed; });
    if (m_closed)
        return std::nullopt;
    return m_admittedRoot;
}

QString AskpassSession::runtimeFolder() {
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(base) ? base : QDir::tempPath();
}

std::optional<pid_t> AskpassSession::directoryOwner(const QString &name) {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("quillo\\.([1-9][0-9]{0,9})\\.[A-Za-z0-9]{6}")));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

ProcessEnvironment AskpassSession::environment() const {
    return {
        {QStringLiteral("SSH_ASKPASS"), m_executable},
        {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")},
        {QString::fromLatin1(AskpassClient::socketEnvironmentKey), m_socketPath},
    };
}

std::optional<AskpassSession::Failure> AskpassSession::failure() const {
    std::lock_guard guard(m_lock);
    return m_storedFailure;
}

QStringList AskpassSession::prompts() const {
    std::lock_guard guard(m_lock);
    return m_storedPrompts;
}

void AskpassSession::serve() {
#ifdef __linux__
    ::pthread_setname_np(::pthread_self(), "keyloft-askpass");
#endif
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int connection = acceptConnection(m_listenFd);
        if (connection < 0)
            continue;
        handleConnection(connection);
        ::close(connection);
    }
}

void AskpassSession::handleConnection(int connection) {
    const auto peer = peerCredentials(connection);
    if (!peer || peer->user != ::getuid())
        return;
    // Any process of the same user may reach the socket; only the tool's own tree gets an answer.
    if (peer->process) {
        const auto root = admittedRoot();
        if (!root || !isInTree(*peer->process, *root))
            return;
    }
    // A peer that never reads cannot hold up the session (and its close) for good.
    const timeval sendTimeout{receiveTimeoutMs / 1000, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    // Each read waits at most 5 seconds; the wake pipe ends the wait early when the session closes.
    QByteArray bytes;
    std::array<char, chunkSize> buffer;
    while (bytes.size() < promptLimit) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, receiveTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (fds[1].revents != 0)
            return;
        const ssize_t received = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        bytes.append(buffer.data(), received);
    }
    const QString prompt = QString::fromUtf8(bytes);

    std::optional<qsizetype> index;
    {
        std::lock_guard guard(m_lock);
        index = answerIndex(prompt);
    }
    if (!index) {
        sendAll(connection, noReply, replyMarkSize);
        return;
    }
    QByteArray answer = m_rules[*index].answer.toUtf8();
    QByteArray reply;
    reply.reserve(qsizetype(replyMarkSize) + answer.size());
    reply.append(okReply, replyMarkSize);
    reply.append(answer);
    PosixIO::wipe(answer);
    sendAll(connection, reply.constData(), size_t(reply.size()));
    PosixIO::wipe(reply);
}

std::optional<qsizetype> AskpassSession::answerIndex(const QString &prompt) {
    m_storedPrompts.append(prompt);
    if (m_storedFailure)
        return std::nullopt;
    bool spentRuleMatched = false;
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        if (!m_patterns[i].match(prompt).hasMatch())
            continue;
        if (m_uses[i] < m_rules[i].maxUses) {
            ++m_uses[i];
            return i;
        }
        // The tool asking the same question again means the answer it got was wrong.
        spentRuleMatched = true;
    }
    if (spentRuleMatched || prompt.startsWith(QStringLiteral("Bad passphrase")))
        m_storedFailure = Failure::incorrectPassphrase();
    else if (prompt.startsWith(QStringLiteral("Enter passphrase")))
        m_storedFailure = Failure::passphraseRequired();
    else
        m_storedFailure = Failure::unexpectedPrompt(prompt.trimmed());
    return std::nullopt;
}

QList<AskpassSession::Rule> AskpassSession::createRules(const QString &passphrase) {
    return {
        {QStringLiteral("^Enter passphrase.*empty for no passphrase"), passphrase, 1},
        {QStringLiteral("^Enter same passphrase again"), passphrase, 1},
    };
}

QList<AskpassSession::Rule> AskpassSession::changeRules(const QString &oldPassphrase,
                                                        const QString &newPassphrase) {
    return {
        {QStringLiteral("^Enter old passphrase"), oldPassphrase, 1},
        {QStringLiteral("^Enter new passphrase"), newPassphrase, 1},
        {QStringLiteral("^Enter same passphrase again"), newPassphrase, 1},
    };
}

QList<AskpassSession::Rule> AskpassSession::unlockRules(const std::optional<QString> &passphrase) {
    if (!passphrase)
        return {};
    return {{QStringLiteral("^Enter passphrase"), *passphrase, 1}};
}

namespace AskpassClient {

bool isRequested() {
    return std::getenv(socketEnvironmentKey) != nullptr;
}

Outcome relay(QByteArrayView socketPath, QByteArrayView prompt, int outputFd) {
    const auto address = socketAddress(socketPath);
    if (!address)
        return Outcome::failed;
    const int fd = streamSocket();
    if (fd < 0)
        return Outcome::failed;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        ::close(fd);
        return Outcome::failed;
    }
    // Only a session of our own user may hand us what the tool takes for the passphrase.
    if (const auto server = peerUser(fd); !server || *server != ::getuid()) {
        ::close(fd);
        return Outcome::failed;
    }
    sendAll(fd, prompt.data(), size_t(prompt.size()));
    ::shutdown(fd, SHUT_WR);

    // Room for the last read past the limit and for the line feed after the answer.
    std::array<char, replyLimit + chunkSize> reply;
    size_t size = 0;
    while (size < replyLimit) {
        const ssize_t received = ::recv(fd, reply.data() + size, chunkSize, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        size += size_t(received);
    }
    ::close(fd);

    Outcome outcome = Outcome::refused;
    if (size >= replyMarkSize && std::memcmp(reply.data(), okReply, replyMarkSize) == 0) {
        reply[size] = '\n';
        outcome = PosixIO::writeAll(outputFd, reply.data() + replyMarkSize, size - replyMarkSize + 1) == 0
                      ? Outcome::answered
                      : Outcome::failed;
    }
    PosixIO::wipe(reply.data(), reply.size());
    return outcome;
}

void run(int argc, char **argv) {
    const pid_t parent = ::getppid();
    const char *socketPath = std::getenv(socketEnvironmentKey);
    const Outcome outcome =
        socketPath ? relay(socketPath, argc > 1 ? argv[1] : "", STDOUT_FILENO) : Outcome::failed;
    // Once the tool is gone, the parent is init or a reaper that never asked for anything.
    if (outcome == Outcome::refused && parent != 1 && ::getppid() == parent)
        ::kill(parent, SIGTERM);
    std::exit(outcome == Outcome::answered ? 0 : 1);
}

} // namespace AskpassClient
