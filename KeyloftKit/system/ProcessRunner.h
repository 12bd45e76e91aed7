#pragma once

#include <functional>
#include <stop_token>

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "KeyloftError.h"
#include "SSHEnvironment.h"

// The outcome of one finished run, whatever its exit status.
struct ProcessResult {
    // The exit status of a process that exited; 128 + the signal number of one that a signal
    // ended (as shells report it), so a terminated run never reads as success.
    int status = 0;
    // Named apart from the C library's stdout/stderr, which are macros on some platforms.
    QByteArray stdoutData;
    QByteArray stderrData;

    bool operator==(const ProcessResult &) const = default;

    // stdoutData as UTF-8 (invalid sequences become U+FFFD), not trimmed.
    QString standardOutput() const;
    // stderrData as UTF-8, trimmed of whitespace and line breaks at both ends.
    QString standardError() const;
};

class ProcessError : public KeyloftError {
public:
    enum class Kind { launchFailed, timedOut, outputTooLarge };

    // "Couldn't run <program>: <reason>"
    static ProcessError launchFailed(const QString &program, const QString &reason);
    // "<program> didn't finish in time."
    static ProcessError timedOut(const QString &program);
    // "<program> wrote more than 16 MiB, so Keyloft stopped it."
    static ProcessError outputTooLarge(const QString &program);

    Kind kind() const { return m_kind; }
    const QString &program() const { return m_program; }
    // Empty for timedOut and outputTooLarge.
    const QString &reason() const { return m_reason; }

private:
    ProcessError(Kind kind, QString program, QString reason, QString message);

    Kind m_kind;
    QString m_program;
    QString m_reason;
};

// Runs every OpenSSH tool: no shell, standard input from /dev/null, the given environment as
// the child's whole environment, both outputs collected, a time-out, cancellation.
namespace ProcessRunner {

// How long a stopped tool gets between SIGTERM and SIGKILL.
inline constexpr double terminationGraceSeconds = 2.0;

// The most either output stream may carry; a tool that writes more is stopped.
inline constexpr qsizetype outputLimit = 16 * 1024 * 1024;

// Blocks until the run has ended. The child runs in its own process group; on time-out or a
// stop request the whole group gets SIGTERM, then SIGKILL after the grace period. The run
// ends once the child itself has exited, even when a descendant still holds its pipes open.
// On Linux the group also ends with the application: the child has SIGKILL as its
// parent-death signal, and a watcher process kills the groups of runs still in flight when
// the application is gone (a crash or SIGKILL included).
//
// Returns a ProcessResult for every run that ends on its own or is stopped through stopToken
// (a non-zero status is the caller's to judge). Throws ProcessError::launchFailed(path,
// "not found") when path is not an executable file (nothing is started), launchFailed(name,
// reason) when the system refuses to start it, timedOut(name) when it ran past
// timeoutSeconds, and outputTooLarge(name) when a stream passed outputLimit (the tool is
// stopped as on time-out); name is the last component of path.
//
// onStarted, when given, receives the child's pid as soon as it runs (before any output is
// read), on the calling thread.
//
// Thread-safe: any number of runs may be in flight from different threads.
ProcessResult run(const QString &path, const QStringList &arguments, const ProcessEnvironment &environment,
                  double timeoutSeconds, std::stop_token stopToken = {},
                  const std::function<void(pid_t)> &onStarted = {});

} // namespace ProcessRunner
