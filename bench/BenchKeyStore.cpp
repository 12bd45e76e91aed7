// The key scan as a user pays for it, side by side in one run with what it is measured against:
// a fresh process scanning 500 keys (cold) and the same scan repeated in this process (warm),
// against ssh-keygen -l over a file of their 500 public lines and against merely reading the
// files. Every process starts directly (no shell, through the measuring process of BenchSupport.h)
// in the same temporary home under libnss_wrapper. The fresh process is keyloft-bench-engine, which
// links only the engine (helpers/EngineChild.cpp says why). The ratios are printed at the end.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "BenchSupport.h"
#include "KeyStore.h"
#include "TestHome.h"

namespace {

constexpr int keyCount = 500;

// The generated keys are kept beside this executable, so they go with the build folder: making
// them takes several seconds, and they are copied into a fresh temporary home for each run.
QString keyCache() {
    return QFileInfo(SSHEnvironment::currentExecutablePath()).absolutePath() +
           QStringLiteral("/keystore-500-v1");
}

// 500 distinct keys made by the real ssh-keygen: mostly Ed25519, every fifth with a passphrase,
// a few ECDSA and RSA (half of those in PEM form), every tenth without its .pub, beside the
// files a real ~/.ssh holds that are not keys.
QString keyFolder() {
    const QString folder = keyCache();
    if (QFile::exists(folder + QStringLiteral("/.complete")))
        return folder;
    // Earlier versions kept the keys in the temporary folder, where nothing removed them.
    QDir(QDir::tempPath() + QStringLiteral("/keyloft-bench-keystore-500-v1")).removeRecursively();

    TestHome home; // its wrapped ssh-keygen never sees the real ~/.ssh
    // Made beside the cache and renamed into place when whole: /tmp may be another file system.
    const QString staging = folder + QStringLiteral(".partial");
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    std::vector<std::unique_ptr<QProcess>> running;
    auto finish = [&running] {
        for (auto &process : running) {
            process->waitForFinished(120000);
            if (process->exitCode() != 0)
                qFatal("ssh-keygen failed: %s", process->readAllStandardError().constData());
        }
        running.clear();
    };
    for (int i = 0; i < keyCount; ++i) {
        QStringList arguments{QStringLiteral("-q")};
        const QString name = QStringLiteral("key%1").arg(i);
        if (i % 50 == 1)
            arguments << QStringLiteral("-t") << QStringLiteral("rsa") << QStringLiteral("-b")
                      << QStringLiteral("2048");
        else if (i % 25 == 2)
            arguments << QStringLiteral("-t") << QStringLiteral("ecdsa") << QStringLiteral("-b")
                      << QStringLiteral("256");
        else
            arguments << QStringLiteral("-t") << QStringLiteral("ed25519");
        if (i % 100 == 1 || i % 50 == 2)
            arguments << QStringLiteral("-m") << QStringLiteral("PEM");
        arguments << QStringLiteral("-N") << (i % 5 == 0 ? QStringLiteral("bench passphrase") : QString())
                  << QStringLiteral("-C") << QStringLiteral("bench %1").arg(i) << QStringLiteral("-f")
                  << staging + u'/' + name;
        auto &process = running.emplace_back(std::make_unique<QProcess>());
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(home.tool(QStringLiteral("ssh-keygen")), arguments);
        if (running.size() == 16)
            finish();
    }
    finish();
    for (int i = 3; i < keyCount; i += 10)
        QFile::remove(staging + QStringLiteral("/key%1.pub").arg(i));
    home.write(staging + QStringLiteral("/config"), "Host *\n  IdentityFile ~/.ssh/key1\n");
    home.write(staging + QStringLiteral("/known_hosts"), QByteArray(20000, 'k'));
    home.write(staging + QStringLiteral("/authorized_keys"), "");
    home.write(staging + QStringLiteral("/keyloft-managed.conf"), "# rules\n");
    home.write(staging + QStringLiteral("/.complete"), "");

    QDir(folder).removeRecursively();
    if (!QDir().rename(staging, folder))
        qFatal("can't move the generated keys to %s", qPrintable(folder));
    return folder;
}

// One temporary home holding the 500 keys in its ~/.ssh, a file of their public lines, and the
// environment that puts a started tool in that home.
struct Setup {
    std::unique_ptr<TestHome> home;
    SSHEnvironment env;
    QString publicLines;
    std::vector<QByteArray> environment; // NAME=value, for the started processes
    std::vector<QString> keyFiles;       // what the scan reads
};

Setup &setup() {
    static Setup made = [] {
        Setup made;
        Setup *result = &made;
        result->home = std::make_unique<TestHome>();
        const TestHome &home = *result->home;
        const QDir cache(keyFolder());
        for (const QString &name : cache.entryList(QDir::Files | QDir::Hidden)) {
            QFile::copy(cache.filePath(name), home.sshPath(name));
            if (name.startsWith(QStringLiteral("key")))
                result->keyFiles.push_back(home.sshPath(name));
        }
        result->env = home.environment();

        QByteArray lines;
        for (const SSHKey &key : KeyStore::scan(result->env)) {
            if (key.publicKeyLine)
                lines += key.publicKeyLine->toUtf8() + '\n';
        }
        result->publicLines = home.root() + QStringLiteral("/public-lines");
        home.write(result->publicLines, lines, 0644);

        result->environment = BenchSupport::nssEnvironment(home);
        return made;
    }();
    return made;
}

// Starts the program directly (no shell) through the measuring process, in the temporary
// home's environment, and records its time and peak memory.
void runProcessBenchmark(benchmark::State &state, const QByteArray &program,
                         const QList<QByteArray> &arguments) {
    double peakMiB = 0;
    for (auto _ : state) {
        const BenchSupport::ProcessRun run = BenchSupport::measure(program, arguments, setup().environment);
        if (run.seconds < 0 || run.status != 0) {
            state.SkipWithError("the process failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peakMiB = std::max(peakMiB, run.peakMiB);
    }
    state.counters["peak_KiB"] = peakMiB * 1024.0;
}

// Every figure by benchmark name: seconds per iteration and the peak memory counter.
struct Figures {
    std::map<std::string, double> seconds;
    std::map<std::string, double> peakKiB;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(Figures &figures) : m_figures(figures) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            m_figures.seconds[run.run_name.function_name] =
                run.real_accumulated_time / double(run.iterations);
            if (const auto peak = run.counters.find("peak_KiB"); peak != run.counters.end())
                m_figures.peakKiB[run.run_name.function_name] = peak->second.value;
        }
    }

private:
    Figures &m_figures;
};

void printRatio(const Figures &figures, const char *label, const std::string &ours, const std::string &theirs,
                double goal) {
    const auto a = figures.seconds.find(ours);
    const auto b = figures.seconds.find(theirs);
    if (a == figures.seconds.end() || b == figures.seconds.end() || b->second <= 0)
        return;
    const double ratio = a->second / b->second;
    std::printf("%-46s %6.2fx  (%.2f ms against %.2f ms; goal %.1fx)\n", label, ratio, a->second * 1e3,
                b->second * 1e3, goal);
}

} // namespace

// A whole reload's key scan of a ~/.ssh with 500 keys, repeated in this process.
static void BM_ScanWarm(benchmark::State &state) {
    const SSHEnvironment env = setup().env;
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<SSHKey> keys = KeyStore::scan(env);
        found = keys.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["keys"] = double(found);
}
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening and reading each of the scan's files once, nothing more: the floor of any scan.
static void BM_ReadFilesOnly(benchmark::State &state) {
    std::vector<QByteArray> paths;
    for (const QString &path : setup().keyFiles)
        paths.push_back(QFile::encodeName(path));
    char buffer[65536];
    for (auto _ : state) {
        size_t total = 0;
        for (const QByteArray &path : paths) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ssize_t count;
            while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
                total += size_t(count);
            ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh engine process that scans once and exits: what a start-up pays.
static void BM_ScanColdProcess(benchmark::State &state) {
    runProcessBenchmark(state, KEYLOFT_BENCH_ENGINE,
                        {"scan-keys", QFile::encodeName(setup().env.sshDir), QByteArray::number(keyCount)});
}
BENCHMARK(BM_ScanColdProcess)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same fresh process doing nothing: what starting it costs before any scan.
static void BM_StartOnlyProcess(benchmark::State &state) {
    runProcessBenchmark(state, KEYLOFT_BENCH_ENGINE, {"start-only"});
}
BENCHMARK(BM_StartOnlyProcess)->Unit(benchmark::kMillisecond)->UseManualTime();

// ssh-keygen -l over a file of the same 500 keys' public lines.
static void BM_SshKeygenList(benchmark::State &state) {
    runProcessBenchmark(state, "/usr/bin/ssh-keygen", {"-l", "-f", QFile::encodeName(setup().publicLines)});
}
BENCHMARK(BM_SshKeygenList)->Unit(benchmark::kMillisecond)->UseManualTime();

// The name order alone (collation keys and the stable sort) of 500 records.
static void BM_SortByName500(benchmark::State &state) {
    const QList<SSHKey> scanned = KeyStore::scan(setup().env);
    for (auto _ : state) {
        QList<SSHKey> keys = scanned;
        KeyStore::sortByName(keys);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_SortByName500)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Figures figures;
    RecordingReporter reporter(figures);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    printRatio(figures, "cold scan process / ssh-keygen -l process", "BM_ScanColdProcess", "BM_SshKeygenList",
               1.0);
    printRatio(figures, "warm scan / reading the files", "BM_ScanWarm", "BM_ReadFilesOnly", 2.0);
    printRatio(figures, "starting the engine process / ssh-keygen -l", "BM_StartOnlyProcess",
               "BM_SshKeygenList", 1.0);
    const auto printPeak = [&figures](const char *label, const std::string &ours, const std::string &theirs) {
        const auto a = figures.peakKiB.find(ours);
        const auto b = figures.peakKiB.find(theirs);
        if (a != figures.peakKiB.end() && b != figures.peakKiB.end() && b->second > 0)
            std::printf("%-46s %6.2fx  (%.0f KiB against %.0f KiB)\n", label, a->second / b->second,
                        a->second, b->second);
    };
    printPeak("peak memory, scan process / ssh-keygen", "BM_ScanColdProcess", "BM_SshKeygenList");
    printPeak("peak memory, engine process alone / ssh-keygen", "BM_StartOnlyProcess", "BM_SshKeygenList");
    benchmark::Shutdown();
    return 0;
}
