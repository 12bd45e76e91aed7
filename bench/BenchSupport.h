#pragma once

// Side-by-side measurement of whole processes: a run of our own code in a fresh process against
// the OpenSSH tool it stands beside, both started directly (no shell) in the same temporary home.
// Our fresh process is keyloft-bench-engine (helpers/EngineChild.cpp says why it is a program of
// its own), and both are measured through keyloft-bench-measure (helpers/Measure.cpp).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "TestHome.h"

namespace BenchSupport {

// One finished process: wall time from start to reap, its peak resident memory, exit status.
struct ProcessRun {
    double seconds = -1;
    double peakMiB = -1;
    int status = -1; // the exit code; -1 when it failed to start or did not exit normally
};

// The environment under which the OpenSSH tools take the temporary home for the user's own.
inline std::vector<QByteArray> nssEnvironment(const TestHome &home) {
    return {
        "LD_PRELOAD=" KEYLOFT_NSS_WRAPPER,
        "NSS_WRAPPER_PASSWD=" + QFile::encodeName(home.root() + QStringLiteral("/nss/passwd")),
        "NSS_WRAPPER_GROUP=" + QFile::encodeName(home.root() + QStringLiteral("/nss/group")),
        "HOME=" + QFile::encodeName(home.homeDir()),
        "LC_ALL=C",
        "PATH=/usr/bin:/bin",
    };
}

// Starts program with arguments and environment (its output to /dev/null or to outputFd),
// waits, and returns the wall time and exit status. The peak memory is left unread (-1): the
// kernel counts this process's own memory into it (see helpers/Measure.cpp); measure() reads it.
inline ProcessRun spawnAndWait(const QByteArray &program, const QList<QByteArray> &arguments,
                               const std::vector<QByteArray> &environment, int outputFd = -1) {
    std::vector<char *> argv{const_cast<char *>(program.constData())};
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const QByteArray &entry : environment)
        envp.push_back(const_cast<char *>(entry.constData()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// One run of program through keyloft-bench-measure: its wall time from fork to reap, its own
// peak memory, its exit status. seconds is -1 when the measurer itself failed.
inline ProcessRun measure(const QByteArray &program, const QList<QByteArray> &arguments,
                          const std::vector<QByteArray> &environment) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const ProcessRun measurer =
        spawnAndWait(KEYLOFT_BENCH_MEASURE, QList<QByteArray>{program} + arguments, environment, pipeFds[1]);
    ::close(pipeFds[1]);
    char buffer[128] = {};
    size_t total = 0;
    ssize_t count;
    while (total < sizeof buffer - 1 &&
           ((count = ::read(pipeFds[0], buffer + total, sizeof buffer - 1 - total)) > 0 ||
            (count < 0 && errno == EINTR)))
        total += size_t(count > 0 ? count : 0);
    ::close(pipeFds[0]);
    long long nanoseconds = 0;
    long peakKiB = 0;
    int status = -1;
    if (measurer.status != 0 || std::sscanf(buffer, "%lld %ld %d", &nanoseconds, &peakKiB, &status) != 3)
        return {};
    return {double(nanoseconds) / 1e9, double(peakKiB) / 1024.0, status};
}

// keyloft-bench-engine, the fresh process of the cold rows, in mode with arguments.
inline ProcessRun measureEngine(const QList<QByteArray> &modeAndArguments,
                                const std::vector<QByteArray> &environment) {
    return measure(KEYLOFT_BENCH_ENGINE, modeAndArguments, environment);
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace BenchSupport
