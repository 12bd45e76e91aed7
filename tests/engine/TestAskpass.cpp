/*
 * Tests both ends of a passphrase channel: a session that listens on a private Unix socket and
 * answers prompts from rules, and a client that sends one prompt, ends its stream and prints what
 * follows the OK mark. The in-process tests go through ask(); others put a raw socket, a scripted
 * server, another user's process or the application on one end. A session uses up its rules and
 * keeps its first failure, so the order of prompts within a test matters. The environment must be
 * set before a session is built, since it picks its folder then.
 */
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <functional>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "Askpass.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;
using Rule = AskpassSession::Rule;
using Outcome = AskpassClient::Outcome;

// QTest::addColumn and QFETCH work through Qt's metatypes, so both types have to be declared as
// such. The declarations must stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(QList<AskpassSession::Rule>)
Q_DECLARE_METATYPE(AskpassClient::Outcome)

namespace {

constexpr uid_t nobodyUser = 65534;
constexpr gid_t nobodyGroup = 65534;

// Folds the kind and, for an unexpected prompt, its text into one string, so a table row can state
// the expected failure in a single QString column.
QString describe(const std::optional<AskpassSession::Failure> &failure) {
    if (!failure)
        return u"none"_s;
    switch (failure->kind) {
    case AskpassSession::Failure::Kind::incorrectPassphrase:
        return u"incorrectPassphrase"_s;
    case AskpassSession::Failure::Kind::passphraseRequired:
        return u"passphraseRequired"_s;
    case AskpassSession::Failure::Kind::unexpectedPrompt:
        return u"unexpectedPrompt: "_s + failure->prompt;
    }
    return {};
}

struct Exchange {
    Outcome outcome;
    QByteArray output;
};

// One in-process client exchange; what the client prints goes through a pipe.
Exchange ask(QByteArrayView socketPath, QByteArrayView prompt) {
    // fds[0] is the read end and fds[1] the write end. Nothing reads until relay() has returned,
    // so the client's whole output must fit in the pipe's buffer; the largest expected here is
    // 17405 bytes, and a Linux pipe holds 65536 by default.
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe failed");
    const Outcome outcome = AskpassClient::relay(socketPath, prompt, fds[1]);
    ::close(fds[1]);
    // The write end is closed by now. Were it still open here, read() would never report the end
    // and the loop would block.
    QByteArray output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    ::close(fds[0]);
    return {outcome, output};
}

Exchange ask(const AskpassSession &session, QByteArrayView prompt) {
    return ask(session.socketPath().toUtf8(), prompt);
}

sockaddr_un addressOf(const QByteArray &path) {
    // Zero-filling ends the copied path with a zero byte. The copy doesn't check the length, so a
    // path must be shorter than sun_path: 107 bytes at most where the array has 108.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

// A raw client that connects and sends bytes without ending its stream.
int connectRaw(const QByteArray &path, const QByteArray &bytes) {
    // The session can't tell that the prompt is complete while this descriptor stays open, which
    // the timeout and close tests build on. The caller owns the descriptor and closes it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        qFatal("connect failed");
    if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        qFatal("send failed");
    return fd;
}

// Blocks until the peer ends its stream. A receive error ends the loop too, and the bytes read so
// far are returned in both cases.
QByteArray readToEnd(int fd) {
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

// A stand-in session that answers one connection with fixed bytes, so the client can be
// checked against replies a real session never sends. The reply waits for release().
class ScriptedServer {
public:
    explicit ScriptedServer(QByteArray reply, bool held = false) : m_reply(std::move(reply)), m_held(held) {
        m_path = m_dir.path().toUtf8() + "/s";
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(m_path);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1) != 0)
            qFatal("scripted server failed");
        // Started last, when the socket is already listening: a client may connect as soon as the
        // constructor returns, because the kernel queues the connection until accept() takes it.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // The order matters. A held reply has to be let go and a pending accept() woken by the
        // shutdown, or the join would wait forever; the descriptor is closed only after the thread
        // has stopped using it.
        release();
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    const QByteArray &path() const { return m_path; }
    void release() {
        std::lock_guard guard(m_mutex);
        // Set under the mutex so that serve() can't miss it between checking the flag and going to
        // sleep. Called before the prompt has come, it simply lets the reply go without a wait.
        m_held = false;
        m_changed.notify_all();
    }
    void waitForPrompt() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_hasPrompt; });
    }
    // What the client sent before ending its stream; waits for the exchange to end.
    QByteArray received() {
        // After the join the thread can't write m_received any more, so it is read without the
        // lock. A second call finds nothing to join and returns the same bytes.
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    void serve() {
        // Serves one connection and ends. accept() fails when the destructor shuts the listener
        // down before a client came; m_received then stays empty.
        const int connection = ::accept(m_fd, nullptr, nullptr);
        if (connection < 0)
            return;
        // Read before the lock is taken, since this blocks until the client ends its stream and
        // release() needs the mutex meanwhile.
        const QByteArray received = readToEnd(connection);
        std::unique_lock lock(m_mutex);
        m_received = received;
        m_hasPrompt = true;
        m_changed.notify_all();
        // The wait gives up the mutex, so release() can get in. With held false the condition is
        // already true and the reply goes out at once.
        m_changed.wait(lock, [this] { return !m_held; });
        ::send(connection, m_reply.constData(), size_t(m_reply.size()), MSG_NOSIGNAL);
        ::close(connection);
    }

    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_reply;
    QByteArray m_received;
    int m_fd = -1;
    // Guards m_received, m_held and m_hasPrompt, which the test's thread and the server thread
    // share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held;
    bool m_hasPrompt = false;
    std::thread m_thread;
};

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the object, as a
    // literal does. nullopt unsets the variable, which differs from setting it to an empty value.
    ScopedVariable(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedVariable() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// A folder whose path is exactly `length` bytes long, inside `parent`.
QString folderOfLength(const QString &parent, qsizetype length) {
    // One byte goes to the slash: a 20-byte parent and a length of 80 give a name of 59 letters.
    // The sizes are in UTF-16 units, which equal bytes for an ASCII parent.
    const QString path = parent + u'/' + QString(length - parent.size() - 1, u'd');
    QDir().mkpath(path);
    return path;
}

// Runs body in a child process and returns its exit status; needs root. The extra groups go first,
// then the group, then the user, because after setuid() the process has no right left to change
// the others. Status 90 reports a failed switch, so body should not return it.
int runAsNobody(const std::function<int()> &body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on: the parent has other threads.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobodyUser) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 100 plus its number, for example 111 for SIGSEGV, clear of
    // the 0 to 2 that the test's body returns and of 90.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

void insert(QProcessEnvironment &environment, const ProcessEnvironment &variables) {
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
}

// Raised from a signal handler, where an atomic counter may be changed while the test reads it.
std::atomic<int> termSignals{0};
void countTerm(int) {
    ++termSignals;
}

} // namespace

class TestAskpass : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersByRule_data() {
        QTest::addColumn<QList<Rule>>("rules");
        QTest::addColumn<QByteArrayList>("prompts");
        QTest::addColumn<QByteArrayList>("outputs"); // empty: refused
        QTest::addColumn<QString>("failure");

        const QByteArray newKey = "Enter passphrase for \"/k/id\" (empty for no passphrase): ";
        const QByteArray again = "Enter same passphrase again: ";
        const QByteArray unlock = "Enter passphrase for /k/id: ";
        // Empty output can stand for a refusal because an answer is printed with a line feed: even
        // an empty passphrase gives one byte.
        const QByteArray refused;
        // The first two prompts use up the rules; the third still asks for a passphrase, so it
        // counts as a rejected one and not as an unexpected question.
        QTest::newRow("new key: both prompts answered, a third is a wrong passphrase")
            << AskpassSession::createRules(u"pw"_s) << QByteArrayList{newKey, again, newKey}
            << QByteArrayList{"pw\n", "pw\n", refused} << u"incorrectPassphrase"_s;
        QTest::newRow("change: old, new and again")
            << AskpassSession::changeRules(u"old"_s, u"new"_s)
            << QByteArrayList{"Enter old passphrase: ", "Enter new passphrase (empty for no passphrase): ",
                              again}
            << QByteArrayList{"old\n", "new\n", "new\n"} << u"none"_s;
        QTest::newRow("unlock: asked twice is a wrong passphrase")
            << AskpassSession::unlockRules(u"pw"_s) << QByteArrayList{unlock, unlock}
            << QByteArrayList{"pw\n", refused} << u"incorrectPassphrase"_s;
        QTest::newRow("unlock without a passphrase: passphrase required")
            << AskpassSession::unlockRules(std::nullopt) << QByteArrayList{unlock} << QByteArrayList{refused}
            << u"passphraseRequired"_s;
        QTest::newRow("bad passphrase prompt with no matching rule")
            << AskpassSession::createRules(u"pw"_s) << QByteArrayList{"Bad passphrase, try again for /k/id: "}
            << QByteArrayList{refused} << u"incorrectPassphrase"_s;
        QTest::newRow("host key question is unexpected, trimmed")
            << QList<Rule>{}
            << QByteArrayList{" \n\tAre you sure you want to continue connecting (yes/no)? \n"}
            << QByteArrayList{refused}
            << u"unexpectedPrompt: Are you sure you want to continue connecting (yes/no)?"_s;
        QTest::newRow("after a refusal even a matching prompt is refused")
            << AskpassSession::unlockRules(u"pw"_s) << QByteArrayList{"Continue? ", unlock}
            << QByteArrayList{refused, refused} << u"unexpectedPrompt: Continue?"_s;
        QTest::newRow("patterns are case-sensitive")
            << AskpassSession::unlockRules(u"pw"_s) << QByteArrayList{"enter passphrase: "}
            << QByteArrayList{refused} << u"unexpectedPrompt: enter passphrase:"_s;
        // The first prompt takes "a" from the broader rule. With that spent, the second falls
        // through to the next rule and gets "b", and the third finds no uses left.
        QTest::newRow("a spent rule is passed over for the next match")
            << QList<Rule>{{u"^Enter"_s, u"a"_s, 1}, {u"^Enter pass"_s, u"b"_s, 1}}
            << QByteArrayList{"Enter passphrase: ", "Enter passphrase: ", "Enter passphrase: "}
            << QByteArrayList{"a\n", "b\n", refused} << u"incorrectPassphrase"_s;
        QTest::newRow("a rule answers up to its maximum uses")
            << QList<Rule>{{u"^Token"_s, u"t"_s, 2}} << QByteArrayList{"Token? ", "Token? ", "Token? "}
            << QByteArrayList{"t\n", "t\n", refused} << u"incorrectPassphrase"_s;
        QTest::newRow("empty answer prints only a line feed")
            << AskpassSession::createRules(QString()) << QByteArrayList{newKey} << QByteArrayList{"\n"}
            << u"none"_s;
        QTest::newRow("answer is sent as UTF-8")
            << AskpassSession::unlockRules(u"pässwört 🔑"_s) << QByteArrayList{unlock}
            << QByteArrayList{u"pässwört 🔑\n"_s.toUtf8()} << u"none"_s;
        QTest::newRow("invalid UTF-8 in a prompt is replaced")
            << QList<Rule>{} << QByteArrayList{"\xff question?"} << QByteArrayList{refused}
            << u"unexpectedPrompt: \uFFFD question?"_s;
    }
    void answersByRule() {
        QFETCH(QList<Rule>, rules);
        QFETCH(QByteArrayList, prompts);
        QFETCH(QByteArrayList, outputs);
        QFETCH(QString, failure);

        AskpassSession session(u"/usr/bin/keyloft"_s, rules);
        QStringList sent;
        for (qsizetype i = 0; i < prompts.size(); ++i) {
            const Exchange exchange = ask(session, prompts[i]);
            QCOMPARE(exchange.outcome, outputs[i].isEmpty() ? Outcome::refused : Outcome::answered);
            QCOMPARE(exchange.output, outputs[i]);
            sent.append(QString::fromUtf8(prompts[i]));
        }
        QCOMPARE(describe(session.failure()), failure);
        // Refused prompts are recorded too, in order and untrimmed, unlike the prompt text kept in
        // the failure.
        QCOMPARE(session.prompts(), sent);
    }

    void promptIsCutAt8192Bytes() {
        AskpassSession session(u"/usr/bin/keyloft"_s, {});
        const Exchange exchange = ask(session, QByteArray(20000, 'x'));
        QCOMPARE(exchange.outcome, Outcome::refused);
        const QString prompt = session.prompts().value(0);
        // The accepted sizes end at 9215, which leaves room for a last read that crosses the limit
        // but stays far below the 20000 bytes sent.
        QVERIFY2(prompt.size() >= 8192 && prompt.size() < 8192 + 1024,
                 qPrintable(QString::number(prompt.size())));
    }

    void silentClientIsAnsweredAfterTheTimeout() {
        AskpassSession session(u"/usr/bin/keyloft"_s, AskpassSession::unlockRules(u"pw"_s));
        // Sends a prompt but never ends its stream.
        const int fd = connectRaw(session.socketPath().toUtf8(), "Enter passphrase: ");
        // These are the raw reply bytes: the mark, then the answer with no line feed, which the
        // client adds when it prints. The read returns only when the session gives up waiting and
        // closes the connection.
        QCOMPARE(readToEnd(fd), QByteArray("OK\npw"));
        ::close(fd);
        QCOMPARE(session.prompts(), QStringList{u"Enter passphrase: "_s});
    }

    void sessionLayoutAndEnvironment_data() {
        QTest::addColumn<bool>("runtimeDirSet");
        QTest::newRow("under XDG_RUNTIME_DIR") << true;
        QTest::newRow("under the temporary folder") << false;
    }
    void sessionLayoutAndEnvironment() {
        QFETCH(bool, runtimeDirSet);
        QTemporaryDir runtime;
        // Declared before the session, so the variable is in place when the session picks its
        // folder and is restored only after the session is gone.
        const ScopedVariable variable("XDG_RUNTIME_DIR",
                                      runtimeDirSet ? std::optional(runtime.path().toUtf8()) : std::nullopt);
        AskpassSession session(u"/opt/keyloft/keyloft"_s, {});

        const QFileInfo socket(session.socketPath());
        const QString directory = socket.path();
        QCOMPARE(socket.fileName(), u"s"_s);
        QCOMPARE(QFileInfo(directory).path(), runtimeDirSet ? runtime.path() : QDir::tempPath());
        // "quillo.<pid>.XXXXXX": the owner can be told from the name after a crash.
        const QString name = QFileInfo(directory).fileName();
        QVERIFY(name.startsWith(u"quillo."_s + QString::number(::getpid()) + u'.'));
        // Seven characters for "quillo.", the process ID, a dot and six generated ones: an ID of
        // 1234 gives 18.
        QCOMPARE(name.size(), 7 + QString::number(::getpid()).size() + 1 + 6);
        QCOMPARE(AskpassSession::directoryOwner(name), std::optional<pid_t>(::getpid()));

        struct stat status {};
        QCOMPARE(::stat(directory.toUtf8().constData(), &status), 0);
        // The mask drops the file type bits. Mode 0700 keeps other ordinary users from reaching
        // the socket inside, whatever its own mode is.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(::stat(session.socketPath().toUtf8().constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        QCOMPARE(status.st_mode & 07777, mode_t(0600));

        // Compared as a whole, so an extra variable fails the test as well. The value force makes
        // the OpenSSH tools call the askpass program even when a terminal is available.
        const ProcessEnvironment expected{
            {u"SSH_ASKPASS"_s, u"/opt/keyloft/keyloft"_s},
            {u"SSH_ASKPASS_REQUIRE"_s, u"force"_s},
            {u"KEYLOFT_ASKPASS_SOCKET"_s, session.socketPath()},
        };
        QCOMPARE(session.environment(), expected);
    }

    void closeRemovesEverythingAndIsIdempotent() {
        QString directory;
        QString socketPath;
        {
            AskpassSession session(u"/usr/bin/keyloft"_s, AskpassSession::unlockRules(u"pw"_s));
            socketPath = session.socketPath();
            directory = QFileInfo(socketPath).path();
            QCOMPARE(ask(session, "Enter passphrase: ").outcome, Outcome::answered);
            session.close();
            QVERIFY(!QFileInfo::exists(socketPath));
            QVERIFY(!QFileInfo::exists(directory));
            // With the socket gone the client can't connect, which counts as failed and not as
            // refused.
            QCOMPARE(ask(socketPath.toUtf8(), "Enter passphrase: ").outcome, Outcome::failed);
            session.close();
            // The record outlives the socket.
            QCOMPARE(session.prompts(), QStringList{u"Enter passphrase: "_s});
        }
        QVERIFY(!QFileInfo::exists(directory));

        {
            AskpassSession released(u"/usr/bin/keyloft"_s, {});
            directory = QFileInfo(released.socketPath()).path();
        }
        QVERIFY(!QFileInfo::exists(directory));
    }

    void closeEndsAConnectionStillWaitingForItsPrompt() {
        AskpassSession session(u"/usr/bin/keyloft"_s, AskpassSession::unlockRules(u"pw"_s));
        const int fd = connectRaw(session.socketPath().toUtf8(), "Enter pass");
        session.close();
        // The stream ends without OK or NO, and the half-sent prompt isn't counted as a failure
        // below.
        QCOMPARE(readToEnd(fd), QByteArray());
        ::close(fd);
        QCOMPARE(describe(session.failure()), u"none"_s);
    }

    void socketPathLength_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("fits");
        // One byte is kept for the terminating zero, so a sun_path of 108 bytes leaves 107 for the
        // path.
        const qsizetype limit = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
        QTest::newRow("longest path that fits") << limit << true;
        QTest::newRow("one byte too long") << limit + 1 << false;
    }
    void socketPathLength() {
        QFETCH(qsizetype, length);
        QFETCH(bool, fits);
        // The 17 taken off below are the leading slash, "quillo.", one more dot, six generated
        // characters and "/s": 1 + 7 + 1 + 6 + 2. The process ID's digits come on top.
        QTemporaryDir parent;
        // The session adds "/quillo.<pid>.XXXXXX/s".
        const QString base = folderOfLength(parent.path(), length - 17 - QString::number(::getpid()).size());
        const ScopedVariable variable("XDG_RUNTIME_DIR", base.toUtf8());
        if (fits) {
            AskpassSession session(u"/usr/bin/keyloft"_s, AskpassSession::unlockRules(u"pw"_s));
            QCOMPARE(session.socketPath().toUtf8().size(), length);
            QCOMPARE(ask(session, "Enter passphrase: ").output, QByteArray("pw\n"));
            return;
        }
        try {
            AskpassSession session(u"/usr/bin/keyloft"_s, {});
            QFAIL("a session with a socket path that does not fit was created");
        } catch (const AskpassError &error) {
            QCOMPARE(error.kind(), AskpassError::Kind::nameTooLong);
            QCOMPARE(error.code(), ENAMETOOLONG);
            QCOMPARE(error.message(), qt_error_string(ENAMETOOLONG));
        }
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The client refuses such a path before connecting.
        QCOMPARE(ask(base.toUtf8() + "/quillo.abcdef/s", "Enter passphrase: ").outcome, Outcome::failed);
    }

    void missingTemporaryFolderIsAnIOError() {
        QTemporaryDir parent;
        // The session creates its own folder but not the one above it, so a missing parent fails
        // the constructor.
        const ScopedVariable variable("XDG_RUNTIME_DIR", parent.path().toUtf8() + "/missing");
        try {
            AskpassSession session(u"/usr/bin/keyloft"_s, {});
            QFAIL("a session without its folder was created");
        } catch (const AskpassError &error) {
            QCOMPARE(error.kind(), AskpassError::Kind::ioFailure);
            QCOMPARE(error.code(), EIO);
        }
    }

    // A session for a tool answers only that tool's process tree; anyone else of the same user
    // is dropped unanswered, uses up no rule, and the session goes on serving.
    void sessionForAToolAnswersOnlyItsTree() {
        // The shell prints its own process ID and has ended when that ID is used below, so no
        // process of this test belongs to its tree.
        QProcess ended;
        ended.start(u"/bin/sh"_s, {u"-c"_s, u"echo $$"_s});
        QVERIFY(ended.waitForFinished());
        const pid_t gone = pid_t(ended.readAllStandardOutput().trimmed().toInt());
        // Unreadable output would give 0, and process 1 heads the whole process tree, so neither
        // would do as a tree that leaves this test out.
        QVERIFY(gone > 1);

        AskpassSession session(u"/usr/bin/keyloft"_s, AskpassSession::unlockRules(u"pw"_s),
                               AskpassSession::Peers::startedTool);
        session.admitOnly(gone);
        const Exchange outsider = ask(session, "Enter passphrase: ");
        // The client sees a connection closed without a reply and calls that refused; the session
        // itself records neither a prompt nor a failure.
        QCOMPARE(outsider.outcome, Outcome::refused);
        QCOMPARE(outsider.output, QByteArray());
        QCOMPARE(session.prompts(), QStringList());
        QCOMPARE(describe(session.failure()), u"none"_s);

        session.admitOnly(::getpid());
        QCOMPARE(ask(session, "Enter passphrase: ").output, QByteArray("pw\n"));
    }

    void peerOfAnotherUserGetsNoReply() {
        if (::geteuid() != 0)
            QSKIP("connecting as another user needs root, to switch to the nobody user");
        AskpassSession session(u"/usr/bin/keyloft"_s, AskpassSession::unlockRules(u"pw"_s));
        // Opened up only so that the other user reaches the socket at all: the session's own
        // peer check is what is tested.
        const QByteArray socketPath = session.socketPath().toUtf8();
        QVERIFY(::chmod(QFileInfo(session.socketPath()).path().toUtf8().constData(), 0711) == 0);
        QVERIFY(::chmod(socketPath.constData(), 0666) == 0);

        const sockaddr_un address = addressOf(socketPath);
        // 0 means that no reply came, 1 that one did and 2 that the socket couldn't be reached;
        // only 0 fits a peer that connected and was turned away.
        const int status = runAsNobody([&address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                return 2;
            static const char prompt[] = "Enter passphrase: ";
            ::send(fd, prompt, sizeof prompt - 1, MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char reply[16];
            return ::recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(session.prompts(), QStringList());
        QCOMPARE(describe(session.failure()), u"none"_s);
        // The rule is still unused for the session's own user.
        QCOMPARE(ask(session, "Enter passphrase: ").output, QByteArray("pw\n"));
    }

    void clientIgnoresAServerOfAnotherUser() {
        if (::geteuid() != 0)
            QSKIP("serving as another user needs root, to switch to the nobody user");
        QTemporaryDir dir;
        QVERIFY(::chmod(dir.path().toUtf8().constData(), 0777) == 0);
        const QByteArray path = dir.path().toUtf8() + "/s";
        const sockaddr_un address = addressOf(path);

        // The child writes to this pipe once it listens. Without the wait the client could fail
        // just because the socket isn't there yet, and the test would pass without checking the
        // owner.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t server = ::fork();
        if (server == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobodyUser) != 0)
                ::_exit(90);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                ::chmod(address.sun_path, 0666) != 0 || ::listen(fd, 1) != 0)
                ::_exit(91);
            ::write(ready[1], "r", 1);
            const int connection = ::accept(fd, nullptr, nullptr);
            static const char reply[] = "OK\nplanted";
            ::send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::_exit(0);
        }
        ::close(ready[1]);
        // With the parent's write end closed, a child that ended early makes the read return 0 and
        // fail the comparison instead of hanging.
        char byte;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);

        const Exchange exchange = ask(path, "Enter passphrase: ");
        int status = 0;
        ::waitpid(server, &status, 0);
        QCOMPARE(exchange.outcome, Outcome::failed);
        QCOMPARE(exchange.output, QByteArray());
    }

    void clientReadsTheReply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("answer") << QByteArray("OK\nsecret") << Outcome::answered << QByteArray("secret\n");
        QTest::newRow("answer with its own newline")
            << QByteArray("OK\na\n") << Outcome::answered << QByteArray("a\n\n");
        // The mark is the three bytes of OK and a line feed; OK without the line feed or in lower
        // case doesn't count.
        QTest::newRow("OK alone is an empty answer")
            << QByteArray("OK\n") << Outcome::answered << QByteArray("\n");
        QTest::newRow("NO") << QByteArray("NO\n") << Outcome::refused << QByteArray();
        QTest::newRow("closed without a reply") << QByteArray() << Outcome::refused << QByteArray();
        QTest::newRow("too short to be OK") << QByteArray("OK") << Outcome::refused << QByteArray();
        QTest::newRow("lower-case ok") << QByteArray("ok\nsecret") << Outcome::refused << QByteArray();
    }
    void clientReadsTheReply() {
        QFETCH(QByteArray, reply);
        QFETCH(Outcome, outcome);
        QFETCH(QByteArray, output);
        ScriptedServer server(reply);
        const Exchange exchange = ask(server.path(), "Enter passphrase for \xc3\xa9: ");
        QCOMPARE(exchange.outcome, outcome);
        QCOMPARE(exchange.output, output);
        // The prompt's bytes as they are, then the end of the stream.
        QCOMPARE(server.received(), QByteArray("Enter passphrase for \xc3\xa9: "));
    }

    void clientStopsReadingAt16384Bytes() {
        ScriptedServer server("OK\n" + QByteArray(40000, 'a'));
        const Exchange exchange = ask(server.path(), "Enter passphrase: ");
        QCOMPARE(exchange.outcome, Outcome::answered);
        // Reads of up to 1024 bytes until 16384 or more have arrived; the mark is not printed.
        QVERIFY2(exchange.output.size() >= 16384 - 3 + 1 && exchange.output.size() <= 16384 + 1023 - 3 + 1,
                 qPrintable(QString::number(exchange.output.size())));
        QCOMPARE(exchange.output.count('a'), exchange.output.size() - 1);
        QVERIFY(exchange.output.endsWith('\n'));
    }

    void askpassMode_data() {
        QTest::addColumn<QString>("socket"); // "session", "nobody", "empty", "long", "unset"
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("output"); // of the shell that started the client
        QTest::addColumn<bool>("parentStopped");
        QTest::addColumn<QString>("failure");

        QTest::newRow("answer and a line feed, status 0")
            << u"session"_s << QStringList{u"Enter passphrase for /k/id: "_s} << QByteArray("pw\nstatus=0\n")
            << false << u"none"_s;
        // -platform is an option that Qt GUI programs take from their arguments. The reply dash
        // shows that it arrived at the session as a prompt instead.
        QTest::newRow("a prompt that looks like options is only a prompt")
            << u"session"_s << QStringList{u"-platform"_s, u"offscreen"_s} << QByteArray("dash\nstatus=0\n")
            << false << u"none"_s;
        QTest::newRow("no argument sends an empty prompt")
            << u"session"_s << QStringList{} << QByteArray("empty\nstatus=0\n") << false << u"none"_s;
        QTest::newRow("refusal stops the tool")
            << u"session"_s << QStringList{u"Are you sure (yes/no)? "_s} << QByteArray() << true
            << u"unexpectedPrompt: Are you sure (yes/no)?"_s;
        QTest::newRow("nobody listening: status 1, nobody stopped")
            << u"nobody"_s << QStringList{u"Enter passphrase: "_s} << QByteArray("status=1\n") << false
            << u"none"_s;
        QTest::newRow("empty variable: status 1") << u"empty"_s << QStringList{u"Enter passphrase: "_s}
                                                  << QByteArray("status=1\n") << false << u"none"_s;
        QTest::newRow("path too long: status 1") << u"long"_s << QStringList{u"Enter passphrase: "_s}
                                                 << QByteArray("status=1\n") << false << u"none"_s;
        // Without the variable the window application starts: here, with no display in the
        // environment, Qt aborts it (SIGABRT) instead of printing an answer.
        QTest::newRow("without the variable the application starts")
            << u"unset"_s << QStringList{u"Enter passphrase: "_s} << QByteArray("status=134\n") << false
            << u"none"_s;
    }
    void askpassMode() {
        QFETCH(QString, socket);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, output);
        QFETCH(bool, parentStopped);
        QFETCH(QString, failure);

        AskpassSession session(QStringLiteral(KEYLOFT_APP_PATH), {{u"^Enter passphrase"_s, u"pw"_s, 1},
                                                                  {u"^-platform"_s, u"dash"_s, 1},
                                                                  {u"^$"_s, u"empty"_s, 1}});
        QTemporaryDir unused;
        // Starts out empty and inherits nothing, so no display setting of the machine reaches the
        // application.
        QProcessEnvironment environment;
        environment.insert(u"LC_ALL"_s, u"C"_s);
        if (socket == u"session")
            insert(environment, session.environment());
        else if (socket == u"nobody")
            environment.insert(u"KEYLOFT_ASKPASS_SOCKET"_s, unused.path() + u"/s"_s);
        else if (socket == u"empty")
            environment.insert(u"KEYLOFT_ASKPASS_SOCKET"_s, QString());
        else if (socket == u"long")
            environment.insert(u"KEYLOFT_ASKPASS_SOCKET"_s, u"/tmp/"_s + QString(200, u'x'));

        // The shell stands for the tool: it is the client's parent and reports the status.
        QProcess shell;
        shell.setProcessEnvironment(environment);
        // The program is $0 and its arguments are $@, so prompts with blanks or question marks
        // need no quoting. A shell reports death by signal as 128 plus the number, so SIGABRT, 6,
        // shows as status=134.
        shell.start(u"/bin/sh"_s, QStringList{u"-c"_s, u"\"$0\" \"$@\"; echo \"status=$?\""_s,
                                              QStringLiteral(KEYLOFT_APP_PATH)} +
                                      arguments);
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.readAllStandardOutput(), output);
        // QProcess reports death by a signal as CrashExit, and exitCode() then holds the signal's
        // number on Unix.
        QCOMPARE(shell.exitStatus() == QProcess::CrashExit, parentStopped);
        if (parentStopped)
            QCOMPARE(shell.exitCode(), SIGTERM);
        QCOMPARE(describe(session.failure()), failure);
    }

    void orphanedClientStopsNobody() {
#ifndef __linux__
        QSKIP("needs a child subreaper to adopt the orphaned client");
#else
        // As subreaper this test adopts the orphaned client, so a client that signalled its
        // new parent would signal this test.
        struct Adopting {
            struct sigaction previous {};
            Adopting() {
                ::prctl(PR_SET_CHILD_SUBREAPER, 1);
                // Counting replaces the default action, which would end the test run. SA_RESTART
                // lets interrupted system calls go on after the handler.
                struct sigaction count {};
                count.sa_handler = countTerm;
                count.sa_flags = SA_RESTART;
                ::sigaction(SIGTERM, &count, &previous);
                termSignals = 0;
            }
            ~Adopting() {
                ::sigaction(SIGTERM, &previous, nullptr);
                ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            }
        } adopting;

        // Held, so the refusal can't reach the client while its parent shell is still alive.
        ScriptedServer server("NO\n", true);
        QProcessEnvironment environment;
        environment.insert(u"KEYLOFT_ASKPASS_SOCKET"_s, QString::fromUtf8(server.path()));
        // The shell stands for the tool and stays until the client has started and connected.
        QProcess shell;
        shell.setProcessEnvironment(environment);
        // The client runs in the background and the shell prints its process ID; the client's own
        // streams are redirected, so that line is all the test reads. "read line" keeps the shell
        // alive until its input is closed.
        shell.start(u"/bin/sh"_s,
                    {u"-c"_s, u"\"$0\" \"$1\" </dev/null >/dev/null 2>&1 & echo $!; read line"_s,
                     QStringLiteral(KEYLOFT_APP_PATH), u"Are you sure? "_s});
        QVERIFY(shell.waitForReadyRead(30000));
        const pid_t client = pid_t(shell.readLine().trimmed().toInt());
        QVERIFY(client > 0);
        server.waitForPrompt();
        // The tool is gone before the refusal arrives.
        shell.closeWriteChannel();
        // Once the shell has ended, the waiting client has been handed to this process as its new
        // parent; only then may the reply go out.
        QVERIFY(shell.waitForFinished(30000));
        server.release();
        int status = 0;
        // Works because the client is now a child of this process. Exit status 1 below shows that
        // it ended by itself and not through a signal.
        QCOMPARE(::waitpid(client, &status, 0), client);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
        QCOMPARE(termSignals.load(), 0);
#endif
    }

    void realToolsPromptThroughTheSession() {
        TestHome home;
        QVERIFY(home.isValid());
        const SSHEnvironment env = home.environment();
        const QString key = home.sshPath(u"id_channel"_s);

        const auto runTool = [&](const QStringList &arguments, const QList<Rule> &rules,
                                 std::optional<AskpassSession::Failure> *failure) {
            // Lives until the wait for the tool is over, and its failure is copied out before it
            // is destroyed on return.
            AskpassSession session(env.askpassExecutable, rules);
            QProcessEnvironment environment;
            // The session's variables go in after the base ones, so they win where a name occurs
            // in both.
            insert(environment, env.baseProcessEnvironment());
            insert(environment, session.environment());
            // The wrapped tools preload nss_wrapper, which the sanitizer runtime of the client
            // would otherwise refuse to start under.
            environment.insert(u"ASAN_OPTIONS"_s, u"verify_asan_link_order=0:detect_leaks=0"_s);
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environment);
            process->setStandardInputFile(QProcess::nullDevice());
            process->start(env.sshKeygenPath, arguments);
            process->waitForFinished(60000);
            *failure = session.failure();
            return process;
        };

        std::optional<AskpassSession::Failure> failure;
        // -a 4 asks for fewer key-derivation rounds than the default, which keeps the run short.
        auto created =
            runTool({u"-q"_s, u"-t"_s, u"ed25519"_s, u"-a"_s, u"4"_s, u"-C"_s, u"channel"_s, u"-f"_s, key},
                    AskpassSession::createRules(u"correct horse"_s), &failure);
        QCOMPARE(created->exitStatus(), QProcess::NormalExit);
        QCOMPARE(created->exitCode(), 0);
        QCOMPARE(describe(failure), u"none"_s);
        QVERIFY(TestHome::read(key).contains("BEGIN OPENSSH PRIVATE KEY"));

        // -y prints the public key, for which ssh-keygen has to unlock the private one, so the
        // output proves that the passphrase arrived.
        auto unlocked =
            runTool({u"-y"_s, u"-f"_s, key}, AskpassSession::unlockRules(u"correct horse"_s), &failure);
        QCOMPARE(unlocked->exitCode(), 0);
        QCOMPARE(describe(failure), u"none"_s);
        QVERIFY(unlocked->readAllStandardOutput().startsWith("ssh-ed25519 "));

        // Without a passphrase the client refuses and stops ssh-keygen.
        auto refused = runTool({u"-y"_s, u"-f"_s, key}, AskpassSession::unlockRules(std::nullopt), &failure);
        QCOMPARE(refused->exitStatus(), QProcess::CrashExit);
        QCOMPARE(describe(failure), u"passphraseRequired"_s);
    }
};

QTEST_GUILESS_MAIN(TestAskpass)
#include "TestAskpass.moc"
