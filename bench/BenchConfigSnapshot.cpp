/*
 * Times a full configuration reload in a generated home, in a new process and again in this one,
 * and sets each time against the bare ssh runs that reload needs. One shared home is built on
 * first use. A reload through a logging wrapper script first collects the arguments of its ssh
 * runs, and those lists are then replayed without the engine to give the floor. Each round takes a
 * cold reload, a warm reload, a snapshot load and a single ssh -G, and the medians end up as
 * counters and one printed line.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include "BenchSupport.h"
#include "ConfigStore.h"
#include "EngineWork.h"
#include "IncludeInstaller.h"
#include "TestHome.h"

using namespace Qt::StringLiterals;

namespace {

// A home with the rules on: 200 addresses (150 exact hosts, 50 wildcards) over 50 keys in
// the rules file, and 100 host patterns in 50 Host blocks of the user's own files (five
// included files), half of them naming a key, plus a Host * with a key of its own.
class GeneratedHome {
public:
    GeneratedHome() {
        const SSHEnvironment env = m_home.environment();
        ManagedConfig managed{{}, true};
        // Each key gets four addresses: key_7 has i = 7, 57, 107 and 157. Exact hosts also fall
        // under the wildcards of zones 0 to 9, sometimes with another key: host-12.zone2 uses
        // key_12, while *.zone2 (i = 152) uses key_2.
        for (int i = 0; i < 200; ++i) {
            const QString pattern = i < 150 ? u"host-%1.zone%2.example.com"_s.arg(i).arg(i % 10)
                                            : u"*.zone%1.example.com"_s.arg(i - 150);
            managed.addresses.append(Address(QUuid::createUuid(), *HostPattern::create(pattern),
                                             m_home.sshPath(u"key_%1"_s.arg(i % 50))));
        }
        m_home.write(env.managedConfigURL, ManagedFileCodec::encode(managed, env).toUtf8());
        m_managed = managed;

        QByteArray config = IncludeInstaller::installing(std::nullopt, env).toUtf8();
        // ssh resolves the relative Include against ~/.ssh, which is where the conf.d files below
        // are written.
        config += "\nInclude conf.d/*.conf\n\nHost *\n  IdentityFile ~/.ssh/key_default\n  "
                  "ServerAliveInterval 30\n";
        m_home.write(env.userConfigURL, config);
        for (int file = 0; file < 5; ++file) {
            QByteArray text;
            for (int block = 0; block < 10; ++block) {
                // n runs from 0 to 49 across the files, so no pattern repeats: file 3, block 7
                // gives own-37.lan and *.own37.lan, without a key because 37 is odd.
                const int n = file * 10 + block;
                text += "Host own-" + QByteArray::number(n) + ".lan *.own" + QByteArray::number(n) +
                        ".lan\n  User u" + QByteArray::number(n) + "\n";
                if (n % 2 == 0)
                    text += "  IdentityFile ~/.ssh/key_" + QByteArray::number(n % 50) + "\n";
            }
            m_home.write(m_home.sshPath(u"conf.d/own-%1.conf"_s.arg(file)), text);
        }
    }

    SSHEnvironment environment() const { return m_home.environment(); }
    const ManagedConfig &managed() const { return m_managed; }
    const TestHome &testHome() const { return m_home; }

    // The same environment with an ssh that writes each run's arguments, one per line, to a
    // log of its own before running the real one.
    SSHEnvironment recordingEnvironment(const QString &log) const {
        SSHEnvironment env = environment();
        const QString script = m_home.root() + u"/bin/recording-ssh"_s;
        // mktemp gives each run its own file, so runs going on at the same time can't mix their
        // lines. exec puts the real ssh in the shell's place, so the caller gets ssh's own output
        // and exit status.
        m_home.write(script,
                     "#!/bin/sh\nf=$(mktemp '" + log.toUtf8() +
                         ".XXXXXX')\nfor a in \"$@\"; do printf '%s\\n' \"$a\" "
                         ">> \"$f\"; done\nexec '" +
                         env.sshPath.toUtf8() + "' \"$@\"\n",
                     0755);
        env.sshPath = script;
        return env;
    }
    // Only the stem of the log names: mktemp adds a dot and a suffix, and recordedRuns() finds the
    // files by the pattern ssh-runs.*, so the two must change together.
    QString logPath() const { return m_home.root() + u"/ssh-runs"_s; }

private:
    TestHome m_home;
    ManagedConfig m_managed;
};

const GeneratedHome &home() {
    static const GeneratedHome instance;
    return instance;
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The arguments of every ssh run one reload makes, read back from the recording ssh's logs.
QList<QList<QByteArray>> recordedRuns() {
    QFile::remove(home().logPath());
    QDir bin(home().testHome().root());
    // Logs left by an earlier call would be counted as runs of this reload.
    for (const QString &name : bin.entryList({u"ssh-runs.*"_s}, QDir::Files))
        bin.remove(name);
    EngineWork::reload(home().recordingEnvironment(home().logPath()));
    QList<QList<QByteArray>> runs;
    for (const QString &name : bin.entryList({u"ssh-runs.*"_s}, QDir::Files)) {
        QFile log(bin.filePath(name));
        // Each argument ends in a newline, so the last one is cut before splitting: "-G\n--\nh\n"
        // gives three arguments, where the uncut text would give a fourth, empty one.
        if (log.open(QIODevice::ReadOnly))
            runs.append(log.readAll().chopped(1).split('\n'));
    }
    return runs;
}

// The floor: the same ssh -G runs, started directly (no shell), four at a time as the engine
// runs them, in the same home.
double floorMs(const QList<QList<QByteArray>> &runs) {
    const std::vector<QByteArray> environment = BenchSupport::nssEnvironment(home().testHome());
    const auto start = Clock::now();
    std::atomic<qsizetype> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            // Each worker takes the next index in one atomic step, so no run is started twice. A
            // worker stops at its first index past the end; with 10 runs, next finishes at 14.
            for (qsizetype run = next++; run < runs.size(); run = next++) {
                if (BenchSupport::spawnAndWait("/usr/bin/ssh", runs[run], environment).status != 0)
                    failed = true;
            }
        });
    // The workers hold references to this function's locals, and the time counts only once the
    // last run has ended.
    for (std::thread &worker : workers)
        worker.join();
    return failed ? -1 : msSince(start);
}

// The runs are recorded before any timing, so the wrapper script's cost is in none of the figures.
// Each floor is taken right after the reload it is compared with, under much the same machine
// load.
void snapshotAndAnalyses(benchmark::State &state) {
    const QList<QList<QByteArray>> runs = recordedRuns();
    std::vector<double> cold, coldFloor, warm, warmFloor, load, oneSsh;
    double peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const BenchSupport::ProcessRun fresh = BenchSupport::measureEngine(
                {"reload", QFile::encodeName(home().testHome().root())}, {"LC_ALL=C", "PATH=/usr/bin:/bin"});
            if (fresh.status != 0) {
                state.SkipWithError("the reload process failed");
                return;
            }
            cold.push_back(fresh.seconds * 1e3);
            // Memory is kept as the highest of the rounds, unlike the times, which are reduced to
            // medians.
            peak = std::max(peak, fresh.peakMiB);
            coldFloor.push_back(floorMs(runs));

            auto start = Clock::now();
            if (EngineWork::reload(home().environment()) < 0) {
                state.SkipWithError("ssh rejected the generated home");
                return;
            }
            warm.push_back(msSince(start));
            warmFloor.push_back(floorMs(runs));

            // The store is constructed before the clock restarts, so only load() is timed.
            ConfigStore store(home().environment());
            start = Clock::now();
            store.load();
            load.push_back(msSince(start));
            const BenchSupport::ProcessRun ssh =
                BenchSupport::spawnAndWait("/usr/bin/ssh", {"-G", "--", "host-1.zone1.example.com"},
                                           BenchSupport::nssEnvironment(home().testHome()));
            oneSsh.push_back(ssh.seconds * 1e3);
        }
    }
    const double coldMs = BenchSupport::median(cold), floorCold = BenchSupport::median(coldFloor);
    const double warmMs = BenchSupport::median(warm), floorWarm = BenchSupport::median(warmFloor);
    const double loadMs = BenchSupport::median(load), sshMs = BenchSupport::median(oneSsh);
    state.counters["ssh_runs"] = double(runs.size());
    state.counters["cold_reload_ms"] = coldMs;
    state.counters["warm_reload_ms"] = warmMs;
    // This is the floor measured beside the warm reloads. The cold ratio divides by its own floor,
    // which appears only in the printed line.
    state.counters["floor_ms"] = floorWarm;
    state.counters["cold_over_floor"] = coldMs / floorCold;
    state.counters["warm_over_floor"] = warmMs / floorWarm;
    state.counters["snapshot_ms"] = loadMs;
    state.counters["one_sshG_ms"] = sshMs;
    state.counters["snapshot_over_one_sshG"] = loadMs / sshMs;
    state.counters["cold_peak_MiB"] = peak;
    std::printf(
        "reload (snapshot + analyses, %lld ssh runs), medians of 3: fresh process %.1f ms (%.2fx the same "
        "runs started directly, %.1f ms), warm %.1f ms (%.2fx, %.1f ms); snapshot alone %.1f ms (%.2fx one "
        "ssh -G, %.1f ms); peak memory of the fresh process %.1f MiB\n",
        qlonglong(runs.size()), coldMs, coldMs / floorCold, floorCold, warmMs, warmMs / floorWarm, floorWarm,
        loadMs, loadMs / sshMs, sshMs, peak);
}

} // namespace

// The function does its own three rounds, so one iteration is enough, and the printed "medians of
// 3" relies on that. Real time is used because much of the work happens in child processes and
// other threads, which this thread's CPU time would miss.
BENCHMARK(snapshotAndAnalyses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken the library's own flags out of argv, so whatever is left is
    // unknown and ends the program before the slow setup.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
