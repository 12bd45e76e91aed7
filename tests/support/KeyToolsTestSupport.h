#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "ProcessRunner.h"
#include "TestHome.h"

// Helpers of the key tests: the real tools of a test home, a private ssh-agent and stand-in
// tools written as shell scripts.
namespace KeyToolsTestSupport {

// One finished run of a program: its exit code (-1 when it didn't start, crashed or ran past two
// minutes) and both outputs, trimmed (error holds the reason when it didn't finish).
struct ToolRun {
    int exitCode = -1;
    QString output;
    QString error;
};

// Runs a program (a wrapped tool of a home, say) with this process's environment and waits.
ToolRun runProgram(const QString &program, const QStringList &arguments);

// Runs the program once for each list of arguments, all at the same time (making RSA keys takes
// seconds each), and waits for every run. The results come in the order of the lists.
QList<ToolRun> runConcurrently(const QString &program, const QList<QStringList> &argumentLists);

// Runs a wrapped tool of the home (ssh-keygen, ssh-add) with the home's base environment.
ProcessResult runTool(const TestHome &home, const QString &tool, const QStringList &arguments);

// Makes a key with the real ssh-keygen ("-N" passphrase, "-C" comment, extra arguments such as
// "-m", "PEM" before "-f"). Returns the private key's path, or "" on failure.
QString makeKey(const TestHome &home, const QString &path, const QString &type, const QString &passphrase,
                const QString &comment = {}, const QStringList &extra = {});

// The "SHA256:" fingerprint that ssh-keygen -l prints for a key file, or "".
QString fingerprintOf(const TestHome &home, const QString &path);

// Whether ssh-keygen -y opens the private key with this passphrase.
bool opensWith(const TestHome &home, const QString &path, const QString &passphrase);

// Writes an executable "#!/bin/sh" script with the given body under <root>/fake/<name>.
QString writeScript(const TestHome &home, const QString &name, const QByteArray &body);

// The permission bits of a path (links not followed), or -1.
int modeOf(const QString &path);

// Every entry of a directory, hidden ones included, sorted.
QStringList entries(const QString &directory);

// An ssh-agent of its own on a socket in the home's root, and SSH_AUTH_SOCK set to it in this
// process (the tools get it through the base environment). Stopped and unset on destruction.
class Agent {
public:
    explicit Agent(const TestHome &home);
    ~Agent();
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;

    bool isRunning() const { return m_running; }
    const QString &socket() const { return m_socket; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_socket;
    bool m_running = false;
};

} // namespace KeyToolsTestSupport
