/*
 * Runs key programs for tests and keeps a private ssh-agent for them. Direct runs go through one
 * pair of helpers, start and finished, which the concurrent form calls in two separate passes;
 * runs of a home's wrapped tools go through runTool, on which making, fingerprinting and opening
 * keys are built. An Agent publishes its socket in this process's SSH_AUTH_SOCK, so tools meant to
 * reach it must be started while it lives, and two agents for one home would claim the same socket
 * path.
 */
#include "KeyToolsTestSupport.h"

#include <csignal>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace Qt::StringLiterals;

namespace KeyToolsTestSupport {

namespace {

void start(QProcess &process, const QString &program, const QStringList &arguments) {
    // With the null device as input, a program that reads an answer from it gets end of file
    // instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
}

ToolRun finished(QProcess &process) {
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, process.errorString()};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

} // namespace

ToolRun runProgram(const QString &program, const QStringList &arguments) {
    QProcess process;
    start(process, program, arguments);
    return finished(process);
}

QList<ToolRun> runConcurrently(const QString &program, const QList<QStringList> &argumentLists) {
    std::vector<std::unique_ptr<QProcess>> processes;
    // Every process starts before the first wait, so runs of 5, 3 and 8 seconds take about 8
    // together, not 16.
    for (const QStringList &arguments : argumentLists)
        start(*processes.emplace_back(std::make_unique<QProcess>()), program, arguments);
    QList<ToolRun> runs;
    for (const auto &process : processes)
        runs.append(finished(*process));
    return runs;
}

ProcessResult runTool(const TestHome &home, const QString &tool, const QStringList &arguments) {
    return ProcessRunner::run(home.tool(tool), arguments, home.environment().baseProcessEnvironment(), 60);
}

QString makeKey(const TestHome &home, const QString &path, const QString &type, const QString &passphrase,
                const QString &comment, const QStringList &extra) {
    const QStringList arguments = QStringList{u"-q"_s, u"-t"_s, type, u"-N"_s, passphrase, u"-C"_s, comment} +
                                  extra + QStringList{u"-f"_s, path};
    return runTool(home, u"ssh-keygen"_s, arguments).status == 0 ? path : QString();
}

QString fingerprintOf(const TestHome &home, const QString &path) {
    const ProcessResult result =
        runTool(home, u"ssh-keygen"_s, {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, path});
    // A line such as 256 SHA256:abc comment (ED25519) splits at its spaces, and the second field
    // is the fingerprint.
    const QStringList fields = result.standardOutput().split(u' ', Qt::SkipEmptyParts);
    return result.status == 0 && fields.size() >= 2 ? fields[1] : QString();
}

bool opensWith(const TestHome &home, const QString &path, const QString &passphrase) {
    // Printing the public key makes ssh-keygen load the private one, so status 0 means the
    // passphrase fits; a key without a passphrase opens with whatever is given.
    return runTool(home, u"ssh-keygen"_s, {u"-y"_s, u"-P"_s, passphrase, u"-f"_s, path}).status == 0;
}

QString writeScript(const TestHome &home, const QString &name, const QByteArray &body) {
    const QString path = home.root() + u"/fake/"_s + name;
    home.write(path, "#!/bin/sh\n" + body, 0755);
    return path;
}

int modeOf(const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QStringList entries(const QString &directory) {
    QStringList names =
        QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

Agent::Agent(const TestHome &home) : m_process(std::make_unique<QProcess>()) {
    m_socket = home.root() + u"/agent.sock"_s;
    m_process->setProcessEnvironment(QProcessEnvironment());
    m_process->setStandardInputFile(QProcess::nullDevice());
    QString program = home.tool(u"ssh-agent"_s);
#if defined(__linux__)
    // The agent ends with this test process, even one killed with SIGKILL, instead of living
    // on under init. Executing a set-group-id program (Debian's ssh-agent) clears the
    // parent-death signal, so a plain copy of it runs here.
    program = home.root() + u"/bin/ssh-agent-copy"_s;
    home.write(program, TestHome::read(u"/usr/bin/ssh-agent"_s), 0755);
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) // the test ended before the signal was armed
            ::_exit(1);
    });
#endif
    // -D keeps the agent in the foreground; otherwise it would fork away, and terminate would
    // reach a process that has already gone.
    m_process->start(program, {u"-D"_s, u"-a"_s, m_socket});
    if (!m_process->waitForStarted())
        return;
    // A started process may not be listening yet, so this polls for the socket up to 500 times 10
    // ms, about 5 seconds.
    for (int i = 0; i < 500 && !QFileInfo::exists(m_socket); ++i)
        QThread::msleep(10);
    m_running = QFileInfo::exists(m_socket);
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_socket));
}

Agent::~Agent() {
    qunsetenv("SSH_AUTH_SOCK");
    if (m_process->state() != QProcess::NotRunning) {
        // SIGTERM lets the agent remove its socket; SIGKILL follows after 5 seconds, and the
        // second wait reaps the process.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
}

} // namespace KeyToolsTestSupport
