// A start as a user sees it: the real keyloft binary as a fresh process on a real X server
// (Xvfb, software GL), on a generated home that every program takes for the user's own, side by
// side in the same run with seahorse on the same home.
//
// The home: a private mount namespace (unshare -m) binds the generated folder over the user's
// home directory, so Qt, GLib, OpenSSH and every ssh -G keyloft starts see it, and nothing
// outside the namespace does. (libnss_wrapper can't do this for keyloft: the application gives
// its children a fixed environment, without LD_PRELOAD.) Inside, /usr/bin/ssh is a wrapper that
// logs every run and then runs the real one, so the ssh -G runs of a start are counted.
//
// Figures, each from the exec of the launcher: (a) window mapped (polled with xdotool), (b) first
// frame and (c) the first frame showing a key card with a key's name (keyloft prints both when
// KEYLOFT_TRACE_STARTUP is set), (d) analyses done and CPU quiet (the process tree used under
// 3 % of a core for a second); CPU seconds until (d); PSS summed over the whole process tree
// (/proc/PID/smaps_rollup, the web page's processes included) after (d). seahorse: (a), then its
// window settled (CPU quiet) as the time its keys are listed, CPU and PSS the same way.
//
// Needs root (the mount namespace), Xvfb, xdotool, dbus-run-session and seahorse:
//   apt-get install xvfb xdotool dbus seahorse
// Homes: small (50 keys, 200 addresses, 50 Host blocks) and large (500, 2,000, 10,000 Host
// blocks in 100 files); each is started cold (no cache) and warm (the cache the cold start left).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include "Address.h"
#include "IncludeInstaller.h"
#include "KeyToolsTestSupport.h"
#include "ManagedFileCodec.h"
#include "SSHEnvironment.h"

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

struct HomeSize {
    const char *name;
    int keys;
    int addresses;
    int hostBlocks;
    int files; // 0: the blocks stand in ~/.ssh/config itself
};

double secondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

QString realHome() {
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QFile::decodeName(entry->pw_dir) : QString();
}

void writeFile(const QString &path, const QByteArray &bytes, int mode = 0600) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("can't write %s", qPrintable(path));
    file.setPermissions(
        QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 ((mode & 0100) ? QFileDevice::ExeOwner : QFileDevice::Permissions())));
}

// The generated home, written under `folder` with every path as the user's home will show it.
void generateHome(const QString &folder, const HomeSize &size) {
    const QString home = realHome();
    const SSHEnvironment env = [&] {
        SSHEnvironment e;
        e.homeDir = home;
        e.sshDir = home + u"/.ssh"_s;
        e.userConfigURL = e.sshDir + u"/config"_s;
        e.managedConfigURL = e.sshDir + u'/' + SSHEnvironment::managedFileName;
        return e;
    }();
    const QString ssh = folder + u"/.ssh"_s;
    QDir().mkpath(ssh);
    QFile::setPermissions(ssh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QList<QStringList> runs;
    for (int i = 0; i < size.keys; ++i)
        runs << QStringList{u"-q"_s,
                            u"-t"_s,
                            u"ed25519"_s,
                            u"-N"_s,
                            QString(),
                            u"-C"_s,
                            u"bench %1"_s.arg(i),
                            u"-f"_s,
                            ssh + u"/key%1"_s.arg(i)};
    for (qsizetype start = 0; start < runs.size(); start += 50)
        for (const auto &run :
             KeyToolsTestSupport::runConcurrently(u"/usr/bin/ssh-keygen"_s, runs.mid(start, 50)))
            if (run.exitCode != 0)
                qFatal("ssh-keygen failed: %s", qPrintable(run.error));
    QList<Address> addresses;
    for (int i = 0; i < size.addresses; ++i)
        addresses << Address(QUuid::createUuid(), *HostPattern::create(u"host%1.example.org"_s.arg(i)),
                             i % 5 == 4 ? std::nullopt
                                        : std::optional(env.sshDir + u"/key%1"_s.arg(i % size.keys)));
    writeFile(ssh + u'/' + SSHEnvironment::managedFileName,
              ManagedFileCodec::encode({addresses, false}, env).toUtf8());
    QString config = IncludeInstaller::marker() + u'\n' + IncludeInstaller::includeLine(env) + u"\n\n"_s;
    const auto block = [&](int n) {
        return u"Host own%1.example.net\n    User u%1\n    IdentityFile ~/.ssh/key%2\n\n"_s.arg(n).arg(
            n % size.keys);
    };
    if (size.files == 0) {
        for (int i = 0; i < size.hostBlocks; ++i)
            config += block(i);
    } else {
        config += u"Include conf.d/*.conf\n"_s;
        const int perFile = size.hostBlocks / size.files;
        for (int file = 0; file < size.files; ++file) {
            QString text;
            for (int i = 0; i < perFile; ++i)
                text += block(file * perFile + i);
            writeFile(ssh + u"/conf.d/group-%1.conf"_s.arg(file, 3, 10, QChar(u'0')), text.toUtf8());
        }
    }
    writeFile(ssh + u"/config"_s, config.toUtf8());
}

// One process tree: every process whose parent chain reaches root.
QList<int> processTree(int root) {
    QHash<int, QList<int>> children;
    const QDir proc(u"/proc"_s);
    for (const QString &name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = name.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[fields[1].toInt()].append(pid);
    }
    QList<int> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree.append(children.value(tree[i]));
    return tree;
}

// The name a process runs under (its comm).
QByteArray programName(int pid) {
    QFile file(u"/proc/%1/comm"_s.arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// A figure of a tree, with its share per program (several processes of one program summed).
struct TreeFigure {
    double total = 0;
    QMap<QByteArray, QPair<double, int>> byProgram; // value, processes

    void add(int pid, double value) {
        total += value;
        auto &entry = byProgram[programName(pid)];
        entry.first += value;
        ++entry.second;
    }
    QString parts(const char *unit) const {
        QStringList out;
        for (auto it = byProgram.cbegin(); it != byProgram.cend(); ++it)
            out << u"%1 %2%3%4"_s.arg(QString::fromUtf8(it.key()))
                       .arg(it.value().first, 0, 'f', 1)
                       .arg(QString::fromLatin1(unit))
                       .arg(it.value().second > 1 ? u" (%1 processes)"_s.arg(it.value().second) : QString());
        return out.join(u", "_s);
    }
};

// CPU seconds of a tree, the children it has reaped included.
TreeFigure treeCPU(int root) {
    const double tick = double(::sysconf(_SC_CLK_TCK));
    TreeFigure figure;
    for (int pid : processTree(root)) {
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime, stime, cutime, cstime: fields 14 to 17 of the line, 11 to 14 after the name.
        if (fields.size() > 14)
            figure.add(pid, (fields[11].toDouble() + fields[12].toDouble() + fields[13].toDouble() +
                             fields[14].toDouble()) /
                                tick);
    }
    return figure;
}

// PSS of a tree in MiB.
TreeFigure treePSS(int root) {
    TreeFigure figure;
    for (int pid : processTree(root)) {
        QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : rollup.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                figure.add(pid, line.mid(4).trimmed().split(' ').first().toDouble() / 1024);
    }
    return figure;
}

// The first pid in the tree that runs the program named.
int findProgram(int root, const QByteArray &comm) {
    for (int pid : processTree(root)) {
        QFile file(u"/proc/%1/comm"_s.arg(pid));
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == comm)
            return pid;
    }
    return -1;
}

struct StartFigures {
    double mapped = -1, firstFrame = -1, keyCard = -1, analysesDone = -1, quiet = -1;
    double cpu = -1, pssMiB = -1;
    QString cpuParts, pssParts; // each figure per program
    double webPssMiB = 0;       // the web page's processes
    int sshGRuns = -1;
    QString keyName;
    bool timedOut = false;
};

struct Launch {
    QString homeFolder;
    QString display;
    QString sshLog;
};

// Starts program (keyloft or seahorse) in its namespace and watches it until it has been quiet
// for a second (and, with a trace, has said its analyses are done), or until the limit.
StartFigures runStart(const Launch &launch, const QString &program, const QByteArray &comm,
                      const QString &windowClass, bool traced, double limitSeconds) {
    StartFigures figures;
    QFile::remove(launch.sshLog);
    const QString home = realHome();
    // clang-format off
    const QString script =
        u"set -e\n"
        "mount --bind '%1' '%2'\n"
        "mount --bind '%3/ssh-logged' /usr/bin/ssh\n"
        "exec dbus-run-session -- '%4'\n"_s.arg(launch.homeFolder, home, QFileInfo(launch.sshLog).absolutePath(), program);
    // clang-format on
    QByteArrayList environment{"DISPLAY=" + launch.display.toUtf8(),
                               "HOME=" + QFile::encodeName(home),
                               "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                               "LANG=C.UTF-8",
                               "USER=" + qgetenv("USER"),
                               "XDG_RUNTIME_DIR=" + QFile::encodeName(launch.homeFolder + u"/.run"_s)};
    if (traced)
        environment << "KEYLOFT_TRACE_STARTUP=1";
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return figures;
    const QByteArray unshare = "/usr/bin/unshare";
    const QByteArray scriptBytes = script.toUtf8();
    std::vector<char *> argv{const_cast<char *>(unshare.constData()),
                             const_cast<char *>("-m"),
                             const_cast<char *>("--propagation"),
                             const_cast<char *>("private"),
                             const_cast<char *>("/bin/sh"),
                             const_cast<char *>("-c"),
                             const_cast<char *>(scriptBytes.constData()),
                             nullptr};
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned =
        posix_spawn(&pid, unshare.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(errPipe[0]);
        return figures;
    }

    // The trace lines, read as they come.
    std::atomic<long long> firstFrameUs{-1}, keyCardUs{-1}, analysesUs{-1};
    QString keyName;
    const timespec startTime = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }();
    const long long startUs = (long long)startTime.tv_sec * 1000000 + startTime.tv_nsec / 1000;
    // Everything the start prints goes to <work>/<program>.stderr for a look afterwards.
    QFile saved(QFileInfo(launch.sshLog).absolutePath() + u'/' + QString::fromUtf8(comm) + u".stderr"_s);
    saved.open(QIODevice::Append);
    std::thread reader([&] {
        QFile err;
        err.open(errPipe[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        while (true) {
            const QByteArray line = err.readLine();
            if (line.isEmpty())
                break;
            saved.write(line);
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() < 3 || parts[0] != "keyloft-trace")
                continue;
            const long long at = parts[2].toLongLong() - startUs;
            if (parts[1] == "first-frame")
                firstFrameUs = at;
            else if (parts[1] == "key-card" && keyCardUs < 0) {
                keyName = QString::fromUtf8(parts.mid(3).join(' '));
                keyCardUs = at;
            } else if (parts[1] == "analyses-done")
                analysesUs = at;
        }
    });

    // Window, CPU and quiet, polled.
    double lastCPU = 0;
    TreeFigure lastCPUFigure;
    std::vector<std::pair<double, double>> samples; // time, CPU
    std::vector<TreeFigure> sampleFigures;
    int appPid = -1;
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double now = secondsSince(start, Clock::now());
        if (appPid < 0)
            appPid = findProgram(pid, comm);
        if (figures.mapped < 0 && appPid > 0) {
            QProcess search;
            search.setProcessEnvironment([&] {
                QProcessEnvironment e;
                e.insert(u"DISPLAY"_s, launch.display);
                return e;
            }());
            search.start(u"/usr/bin/xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, windowClass});
            search.waitForFinished(5000);
            if (!search.readAllStandardOutput().trimmed().isEmpty())
                figures.mapped = secondsSince(start, Clock::now());
        }
        if (appPid > 0) {
            lastCPUFigure = treeCPU(appPid);
            lastCPU = lastCPUFigure.total;
            samples.emplace_back(now, lastCPU);
            sampleFigures.push_back(lastCPUFigure);
        }
        // Quiet: the last second of samples used under 30 ms of CPU, after the window came.
        const bool saidDone = !traced || analysesUs >= 0;
        if (figures.mapped >= 0 && saidDone && samples.size() > 50) {
            size_t back = samples.size() - 1;
            while (back > 0 && now - samples[back].first < 1.0)
                --back;
            if (now - samples[back].first >= 1.0 && lastCPU - samples[back].second < 0.03 &&
                samples[back].first >= figures.mapped) {
                figures.quiet = samples[back].first;
                // The start of the quiet second: the CPU until quiet is what was used by then.
                figures.cpu = samples[back].second;
                figures.cpuParts = sampleFigures[back].parts("s");
                break;
            }
        }
        if (now > limitSeconds) {
            figures.timedOut = true;
            figures.cpu = lastCPU;
            figures.cpuParts = lastCPUFigure.parts("s");
            break;
        }
    }
    if (appPid > 0) {
        const TreeFigure pss = treePSS(appPid);
        figures.pssMiB = pss.total;
        figures.pssParts = pss.parts(" MiB");
        figures.webPssMiB = pss.byProgram.value("QtWebEngineProc").first;
    }
    ::kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    reader.join();
    figures.firstFrame = firstFrameUs >= 0 ? double(firstFrameUs) / 1e6 : -1;
    figures.keyCard = keyCardUs >= 0 ? double(keyCardUs) / 1e6 : -1;
    figures.analysesDone = analysesUs >= 0 ? double(analysesUs) / 1e6 : -1;
    figures.keyName = keyName;
    QFile log(launch.sshLog);
    figures.sshGRuns = 0;
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.contains(" -G ") || line.startsWith("-G "))
                ++figures.sshGRuns;
    return figures;
}

QString keyloftPath;

std::optional<QString> missingTool() {
    if (::geteuid() != 0)
        return u"root (for the private mount namespace)"_s;
    for (const QString &tool : {u"/usr/bin/Xvfb"_s, u"/usr/bin/xdotool"_s, u"/usr/bin/dbus-run-session"_s,
                                u"/usr/bin/seahorse"_s, u"/usr/bin/unshare"_s})
        if (!QFileInfo(tool).isExecutable())
            return tool;
    return std::nullopt;
}

void printGoal(const char *what, double value, double goal, const char *unit, const QString &inTheWay) {
    const bool met = value >= 0 && value <= goal;
    std::printf("  %-44s %9.2f %-4s goal <= %-8.2g %s%s\n", what, value, unit, goal, met ? "met" : "MISSED",
                met || inTheWay.isEmpty() ? "" : qPrintable(u": "_s + inTheWay));
}

void BM_Startup(benchmark::State &state, HomeSize size) {
    if (const auto missing = missingTool()) {
        state.SkipWithError(qPrintable(u"needs "_s + *missing +
                                       u" (apt-get install xvfb xdotool dbus seahorse; run as root)"_s));
        return;
    }
    QTemporaryDir work(QDir::tempPath() + u"/keyloft-bench-startup-XXXXXX"_s);
    const QString homeFolder = work.path() + u"/home"_s;
    generateHome(homeFolder, size);
    QDir().mkpath(homeFolder + u"/.run"_s);
    QFile::setPermissions(homeFolder + u"/.run"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The ssh that keyloft starts, counted.
    const QString bin = work.path() + u"/bin"_s;
    QDir().mkpath(bin);
    QFile::copy(u"/usr/bin/ssh"_s, bin + u"/ssh-real"_s);
    QFile::setPermissions(bin + u"/ssh-real"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    writeFile(bin + u"/ssh-logged"_s,
              ("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(bin) + "/ssh-runs.log'\nexec '" +
               QFile::encodeName(bin) + "/ssh-real' \"$@\"\n"),
              0700);

    // One X server for the run, on the first display number with no server and no lock.
    int display = 90;
    while (display < 200 && (QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(display)) ||
                             QFileInfo::exists(u"/tmp/.X%1-lock"_s.arg(display))))
        ++display;
    const QByteArray displayName = ":" + QByteArray::number(display);
    const pid_t xvfb = ::fork();
    if (xvfb == 0) {
        const int log = ::open(QFile::encodeName(work.path() + u"/xvfb.log"_s).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl("/usr/bin/Xvfb", "Xvfb", displayName.constData(), "-screen", "0", "1600x1000x24", "-nolisten",
                "tcp", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    const auto xStart = Clock::now();
    while (!QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(display)) &&
           secondsSince(xStart, Clock::now()) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(display))) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const Launch launch{homeFolder, QString::fromLatin1(displayName), bin + u"/ssh-runs.log"_s};
    // How long one start is watched; KEYLOFT_BENCH_STARTUP_LIMIT (seconds) overrides it.
    const double limit = qEnvironmentVariableIsSet("KEYLOFT_BENCH_STARTUP_LIMIT")
                             ? qEnvironmentVariable("KEYLOFT_BENCH_STARTUP_LIMIT").toDouble()
                         : size.files > 0 ? 900
                                          : 120;
    const bool large = size.files > 0;

    for (auto _ : state) {
        // The application's cache starts empty: the cold start.
        QDir(homeFolder + u"/.cache"_s).removeRecursively();
        const StartFigures cold = runStart(launch, keyloftPath, "keyloft", u"keyloft"_s, true, limit);
        const StartFigures warm = runStart(launch, keyloftPath, "keyloft", u"keyloft"_s, true, limit);
        const StartFigures seahorse =
            runStart(launch, u"/usr/bin/seahorse"_s, "seahorse", u"seahorse"_s, false, limit);

        std::printf("\n%s home: %d keys, %d addresses, %d Host blocks%s\n", size.name, size.keys,
                    size.addresses, size.hostBlocks,
                    size.files ? qPrintable(u" in %1 files"_s.arg(size.files)) : "");
        std::printf("  %-10s %9s %9s %9s %9s %9s %9s %10s\n", "", "mapped s", "frame s", "keys s", "quiet s",
                    "CPU s", "PSS MiB", "ssh -G");
        const auto row = [](const char *name, const StartFigures &f) {
            std::printf("  %-10s %9.3f %9.3f %9.3f %9.3f %9.2f %9.1f %10d%s\n", name, f.mapped, f.firstFrame,
                        f.keyCard, f.quiet, f.cpu, f.pssMiB, f.sshGRuns,
                        f.timedOut ? "  (not quiet by the limit)" : "");
        };
        row("keyloft cold", cold);
        row("keyloft warm", warm);
        std::printf("  %-10s %9.3f %9s %9.3f %9.3f %9.2f %9.1f\n", "seahorse", seahorse.mapped, "-",
                    seahorse.quiet, seahorse.quiet, seahorse.cpu, seahorse.pssMiB);
        for (const auto &[name, f] : {std::pair{"keyloft cold", &cold}, std::pair{"keyloft warm", &warm},
                                      std::pair{"seahorse", &seahorse}})
            std::printf("  %s per program: CPU %s; PSS %s\n", name, qPrintable(f->cpuParts),
                        qPrintable(f->pssParts));
        std::printf("  first key card drawn: \"%s\"; ratios to seahorse (keys listed at window settled):\n",
                    qPrintable(warm.keyName));
        std::printf("    window mapped %.2fx, keys drawn cold %.2fx / warm %.2fx, PSS %.2fx, CPU %.2fx\n",
                    cold.mapped / seahorse.mapped, cold.keyCard / seahorse.quiet,
                    warm.keyCard / seahorse.quiet, warm.pssMiB / seahorse.pssMiB, warm.cpu / seahorse.cpu);
        const QString memory =
            u"the web page's processes hold %1 MiB; without them the tree is %2x seahorse's"_s
                .arg(warm.webPssMiB, 0, 'f', 1)
                .arg((warm.pssMiB - warm.webPssMiB) / seahorse.pssMiB, 0, 'f', 2);
        if (!large) {
            printGoal(
                "keys drawn (warm) / seahorse's keys listed", warm.keyCard / seahorse.quiet, 1.0, "x",
                u"first frame at %1 s, the first named card %2 s after it (the keys column builds every "
                "card before it draws)"_s.arg(warm.firstFrame, 0, 'f', 2)
                    .arg(warm.keyCard - warm.firstFrame, 0, 'f', 2));
            printGoal("tree PSS / seahorse's", warm.pssMiB / seahorse.pssMiB, 2.0, "x", memory);
            printGoal("CPU until quiet (cold)", cold.cpu, 2.0, "s",
                      u"the %1 ssh -G runs of the analyses, once per configuration (the warm start "
                      "uses %2 s)"_s.arg(cold.sshGRuns)
                          .arg(warm.cpu, 0, 'f', 2));
            printGoal("CPU until quiet (warm)", warm.cpu, 2.0, "s",
                      u"the window's own start (QML, the web page's processes) with no ssh -G"_s);
        } else {
            const QString building =
                u"first frame at %1 s, the first named card %2 s after it (the keys column "
                "and the config-host chips are built whole)"_s;
            printGoal(
                "keys drawn (cold)", cold.keyCard, 10.0, "s",
                building.arg(cold.firstFrame, 0, 'f', 2).arg(cold.keyCard - cold.firstFrame, 0, 'f', 2));
            printGoal(
                "keys drawn (warm)", warm.keyCard, 10.0, "s",
                building.arg(warm.firstFrame, 0, 'f', 2).arg(warm.keyCard - warm.firstFrame, 0, 'f', 2));
            printGoal("tree PSS (cold)", cold.pssMiB, 500, "MiB", memory);
            printGoal("tree PSS (warm)", warm.pssMiB, 500, "MiB", memory);
        }
        printGoal("ssh -G runs of the warm start", warm.sshGRuns, 0, "", u"answers missing from the cache"_s);
        std::fflush(stdout);
        state.counters["cold_keys_s"] = cold.keyCard;
        state.counters["warm_keys_s"] = warm.keyCard;
        state.counters["seahorse_s"] = seahorse.quiet;
        state.counters["warm_pss_MiB"] = warm.pssMiB;
        state.counters["warm_sshG"] = warm.sshGRuns;
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
}
BENCHMARK_CAPTURE(BM_Startup, small, HomeSize{"small", 50, 200, 50, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Startup, large, HomeSize{"large", 500, 2000, 10000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The askpass mode without a socket: the executable starts, finds no connection and exits 1.
void BM_AskpassWithoutSocket(benchmark::State &state) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"KEYLOFT_ASKPASS_SOCKET"_s, u"/nonexistent/keyloft.sock"_s);
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(keyloftPath, {u"Enter passphrase:"_s});
        if (!child.waitForFinished(30000) || child.exitCode() != 1) {
            state.SkipWithError("askpass mode did not exit with status 1");
            return;
        }
    }
}
BENCHMARK(BM_AskpassWithoutSocket)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    keyloftPath = QStringLiteral(KEYLOFT_APP_PATH);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
