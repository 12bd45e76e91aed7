#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

#include <QByteArrayView>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "KeyloftError.h"
#include "SSHEnvironment.h"

// A session that cannot be set up. code() is the POSIX error number of the case (EIO,
// ENAMETOOLONG, EADDRINUSE); the message is the platform's description of it.
class AskpassError : public KeyloftError {
public:
    enum class Kind { ioFailure, nameTooLong, addressInUse };

    // The private directory, the socket or the serving thread could not be created.
    static AskpassError ioFailure();
    // The socket path does not fit a Unix socket address.
    static AskpassError nameTooLong();
    // Binding or listening failed.
    static AskpassError addressInUse();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }

private:
    AskpassError(Kind kind, int code);
    Kind m_kind;
    int m_code;
};

// The application's side of the askpass channel, for one run of ssh-keygen or ssh-add.
//
// It owns a private directory with one Unix socket and serves it on a thread of its own, one
// connection at a time, answering only processes of the same user that belong to the admitted
// process tree (see Peers); others are dropped unanswered. Each prompt is answered by
// the first rule whose pattern is found in it and whose uses are not spent; the first refusal is
// recorded as failure() and every later prompt is refused. The passphrases are held in memory
// only and overwritten when the session closes.
//
//   AskpassSession session(env.askpassExecutable, AskpassSession::unlockRules(passphrase),
//                          AskpassSession::Peers::startedTool);
//   ProcessEnvironment environment = env.baseProcessEnvironment();
//   environment.insert(session.environment());
//   ... start the tool with that environment, then session.admitOnly(toolPid) ...
//   const auto failure = session.failure();
//   session.close();
class AskpassSession {
public:
    struct Rule {
        QString pattern; // a regular expression searched in the prompt, case-sensitive
        QString answer;  // the passphrase; may be empty
        int maxUses = 1;
        bool operator==(const Rule &) const = default;
    };

    // Why the session refused a prompt.
    struct Failure {
        enum class Kind { unexpectedPrompt, incorrectPassphrase, passphraseRequired };
        Kind kind = Kind::unexpectedPrompt;
        QString prompt; // unexpectedPrompt only: the prompt, trimmed

        static Failure unexpectedPrompt(const QString &prompt) { return {Kind::unexpectedPrompt, prompt}; }
        static Failure incorrectPassphrase() { return {Kind::incorrectPassphrase, {}}; }
        static Failure passphraseRequired() { return {Kind::passphraseRequired, {}}; }
        bool operator==(const Failure &) const = default;
    };

    // Whom the session answers. Any other process of the same user could connect to the socket
    // and take the passphrase, so a tool run admits only the tool and its descendants.
    enum class Peers {
        ownProcessTree, // this process and its descendants
        startedTool,    // only the process given to admitOnly() and its descendants; until then
                        // connections wait (and are dropped if the session closes first)
    };

    // Creates the private directory "quillo.<pid>.XXXXXX" in runtimeFolder() and its socket "s",
    // and starts serving. Throws AskpassError.
    AskpassSession(const QString &executable, const QList<Rule> &rules, Peers peers = Peers::ownProcessTree);
    ~AskpassSession();
    AskpassSession(const AskpassSession &) = delete;
    AskpassSession &operator=(const AskpassSession &) = delete;

    const QString &socketPath() const { return m_socketPath; }
    // To add on top of the tool's environment: SSH_ASKPASS, SSH_ASKPASS_REQUIRE=force and
    // KEYLOFT_ASKPASS_SOCKET.
    ProcessEnvironment environment() const;
    // The first refusal, if any.
    std::optional<Failure> failure() const;
    // Every prompt received, in order of arrival.
    QStringList prompts() const;

    // From now on only `root` and its descendants are answered.
    void admitOnly(pid_t root);

    // Where sessions make their directories: $XDG_RUNTIME_DIR when it is an absolute path, else
    // the temporary folder.
    static QString runtimeFolder();
    // The process that made a session directory of this name, or none when the name is not
    // exactly of the session's form.
    static std::optional<pid_t> directoryOwner(const QString &name);

    // Stops serving, removes the socket and the directory and wipes the passphrases. Safe to call
    // more than once; the destructor calls it.
    void close();

    // The rules of ssh-keygen creating a key, changing a passphrase, and of ssh-add or
    // ssh-keygen -y unlocking a key (none without a passphrase).
    static QList<Rule> createRules(const QString &passphrase);
    static QList<Rule> changeRules(const QString &oldPassphrase, const QString &newPassphrase);
    static QList<Rule> unlockRules(const std::optional<QString> &passphrase);

private:
    // Undoes a half-done creation and throws.
    [[noreturn]] void abandon(const AskpassError &error);
    // Closes the descriptors, removes the socket and its folder, and wipes the answers.
    void release();
    void serve();
    void handleConnection(int connection);
    // Waits for the admitted root when the tool has not started yet; none once closed.
    std::optional<pid_t> admittedRoot();
    std::optional<qsizetype> answerIndex(const QString &prompt);

    QString m_socketPath;
    QString m_directory;
    QString m_executable;
    QList<Rule> m_rules;
    QList<QRegularExpression> m_patterns;

    mutable std::mutex m_lock;
    QList<int> m_uses;
    std::optional<Failure> m_storedFailure;
    QStringList m_storedPrompts;
    bool m_closed = false;
    std::optional<pid_t> m_admittedRoot;
    std::condition_variable m_admitted;

    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
};

// The askpass mode of the executable: started by ssh-keygen or ssh-add as SSH_ASKPASS with the
// prompt as its first argument, it relays the prompt to the session named by
// KEYLOFT_ASKPASS_SOCKET and prints the answer. It needs no Qt application object.
namespace AskpassClient {

inline constexpr char socketEnvironmentKey[] = "KEYLOFT_ASKPASS_SOCKET";

enum class Outcome {
    answered, // the answer and a line feed were written; exit status 0
    refused,  // the session said no or closed without answering; exit status 1, stop the tool
    failed,   // no session to ask, or the answer could not be written; exit status 1
};

// True when the process environment holds KEYLOFT_ASKPASS_SOCKET, whatever its value.
bool isRequested();

// One exchange with the session at socketPath: sends the prompt, and on an answer writes it
// and a line feed to outputFd. Signals nobody.
Outcome relay(QByteArrayView socketPath, QByteArrayView prompt, int outputFd);

// The program entry of askpass mode: relays argv[1] and ends the process with status 0 or 1.
// On a refusal it first sends SIGTERM to the tool that started it, but only while that tool is
// still its parent.
[[noreturn]] void run(int argc, char **argv);

} // namespace AskpassClient
