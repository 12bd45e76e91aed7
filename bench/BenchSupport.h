#pragma once

// Side-by-side measurement of whole processes: a run of our own code in a fresh process against
// the OpenSSH tool it stands beside, both started directly (no shell) in the same temporary home.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "TestHome.h"

extern char **environ;

namespace BenchSupport {

// One finished process: wall time from spawn to reap, its peak resident memory, exit status.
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

// Starts program with arguments and environment (stdout and stderr to /dev/null), waits, and
// reads its time and peak memory from wait4.
inline ProcessRun spawnAndWait(const QByteArray &program, const QList<QByteArray> &arguments,
                               const std::vector<QByteArray> &environment) {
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
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// This very executable, for runs of our own code in a fresh process.
inline QByteArray selfPath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? QByteArray(buffer, qsizetype(length)) : QByteArray();
}

} // namespace BenchSupport
