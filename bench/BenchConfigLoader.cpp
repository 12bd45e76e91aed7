/*
 * Measures loading a large ssh configuration with ConfigLoader against one ssh -G on the same
 * files. GeneratedTree writes the files when it is constructed and then starts the child processes
 * that read them, so it has to live as long as the measurement. The benchmark first runs fifteen
 * rounds of fresh processes, then fifteen loads inside its own process. It ends by turning the
 * collected samples into medians, which go to the counters and to one printed line.
 */
#include <cstdio>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include "BenchSupport.h"
#include "ConfigLoader.h"
#include "EngineWork.h"
#include "TestHome.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int fileCount = 100;
constexpr int blocksPerFile = 100;
// The extra block is the "Host *" in the main config file: 100 x 100 + 1 = 10,001. The loader
// process is given this number and the warm loads are checked against it.
constexpr qsizetype expectedBlocks = fileCount * blocksPerFile + 1;

// 10,000 Host blocks in 100 files that ~/.ssh/config pulls in with one glob, in a temporary
// home that ssh, under libnss_wrapper, takes for the user's own.
class GeneratedTree {
public:
    GeneratedTree() {
        QByteArray config = "# generated\nInclude conf.d/*.conf\n\nHost *\n    ServerAliveInterval 30\n";
        // The size of every written file is added up, as the text size is the divisor for the
        // memory figure.
        m_textBytes = config.size();
        m_home.write(m_home.sshPath(QStringLiteral("config")), config);
        for (int file = 0; file < fileCount; ++file) {
            QByteArray text = "# hosts of group " + QByteArray::number(file) + "\n\n";
            for (int block = 0; block < blocksPerFile; ++block) {
                // Numbers the blocks across all files, so no two have the same host name: file 3,
                // block 7 is 307.
                const int n = file * blocksPerFile + block;
                text += QStringLiteral("Host host-%1.example.com h%1\n"
                                       "    HostName 10.%2.%3.%4\n"
                                       "    User user%5\n"
                                       "    Port %6\n"
                                       "    IdentityFile ~/.ssh/id_%7\n"
                                       "    IdentitiesOnly yes\n"
                                       "    ServerAliveCountMax 3\n\n")
                            .arg(n)
                            .arg(n / 65536)
                            .arg((n / 256) % 256)
                            .arg(n % 256)
                            .arg(n % 50)
                            .arg(2000 + n % 1000)
                            .arg(n % 20)
                            .toUtf8();
            }
            m_textBytes += text.size();
            // Padding to three digits, as in group-003.conf, makes the sorted order of the glob
            // the numeric order.
            m_home.write(
                m_home.sshPath(QStringLiteral("conf.d/group-%1.conf").arg(file, 3, 10, QLatin1Char('0'))),
                text);
        }
    }

    const TestHome &home() const { return m_home; }
    qsizetype textBytes() const { return m_textBytes; }

    // One ssh -G on the tree, started directly as the user's ssh would be.
    BenchSupport::ProcessRun sshRun() const {
        // With -G, ssh prints the resulting options and exits without connecting. The name
        // somehost matches no numbered block, just "Host *", but ssh still has to read the whole
        // tree; "--" ends the options.
        return BenchSupport::measure("/usr/bin/ssh", {"-G", "--", "somehost"},
                                     BenchSupport::nssEnvironment(m_home));
    }
    // One fresh engine process that loads the tree once.
    BenchSupport::ProcessRun loaderRun() const {
        // Runs in the same environment as sshRun, so both processes resolve the same home.
        // encodeName turns the path into the bytes the file system uses.
        return BenchSupport::measureEngine(
            {"load-config", QFile::encodeName(m_home.homeDir()), QByteArray::number(expectedBlocks)},
            BenchSupport::nssEnvironment(m_home));
    }
    // The same fresh process that only starts: what the cold load pays before it loads.
    BenchSupport::ProcessRun startRun() const {
        return BenchSupport::measureEngine({"start-only"}, BenchSupport::nssEnvironment(m_home));
    }

private:
    TestHome m_home;
    qsizetype m_textBytes = 0;
};

// What a user pays, side by side in one run: a fresh process loading the tree (cold) and a
// warm repeat in this process, with peak memory, against one ssh -G on the same tree; and what
// the fresh process costs when it only starts.
void BM_ConfigLoaderAgainstSshG(benchmark::State &state) {
    const GeneratedTree tree;
    const SSHEnvironment env = EngineWork::homeEnvironment(tree.home().homeDir());
    // One sample per round goes into each list; the order within a list does not matter, as
    // medians are taken at the end.
    std::vector<double> cold, coldPeak, start, startPeak, ssh, sshPeak, warm;
    double dataBytes = 0;
    for (auto _ : state) {
        // The three processes take turns within a round, so that a slow phase of the machine
        // affects all of them and not just one side of the ratio.
        for (int round = 0; round < 15; ++round) {
            const BenchSupport::ProcessRun loader = tree.loaderRun();
            const BenchSupport::ProcessRun sshG = tree.sshRun();
            const BenchSupport::ProcessRun started = tree.startRun();
            // A process that failed early could pass for a fast one, so a single failure ends the
            // benchmark. The message names the first failure in the order loader, ssh, start-only.
            if (loader.status != 0 || sshG.status != 0 || started.status != 0) {
                state.SkipWithError(loader.status != 0 ? "the loader process failed"
                                    : sshG.status != 0 ? "ssh -G failed"
                                                       : "the start-only process failed");
                return;
            }
            cold.push_back(loader.seconds);
            coldPeak.push_back(loader.peakMiB);
            ssh.push_back(sshG.seconds);
            sshPeak.push_back(sshG.peakMiB);
            start.push_back(started.seconds);
            startPeak.push_back(started.peakMiB);
        }
        for (int round = 0; round < 15; ++round) {
            // Heap bytes in use as malloc counts them, read before the clock starts.
            const size_t before = mallinfo2().uordblks;
            // Hides the outer list of the same name until the end of this round; the list is
            // filled in the loop above and read again after the rounds.
            const auto start = Clock::now();
            {
                // The inner scope destroys the loaded config before the clock is read again.
                const LoadedConfig loaded = ConfigLoader::load(env);
                // Has to be read while the config is alive, since its memory is what the
                // difference shows. One reading is enough, so the other rounds skip it.
                if (round == 0)
                    dataBytes = double(mallinfo2().uordblks - before);
                // Loading too few blocks would look fast, so a wrong count ends the benchmark
                // without a result.
                if (loaded.blocks.size() != expectedBlocks) {
                    state.SkipWithError("unexpected number of blocks");
                    return;
                }
                benchmark::DoNotOptimize(loaded);
            }
            warm.push_back(std::chrono::duration<double>(Clock::now() - start).count()); // freeing included
        }
    }
    // Samples are in seconds and reported in milliseconds. The median keeps a single slow round,
    // such as a first load, from shifting the figure.
    const double sshMs = BenchSupport::median(ssh) * 1e3;
    const double coldMs = BenchSupport::median(cold) * 1e3;
    const double warmMs = BenchSupport::median(warm) * 1e3;
    const double startMs = BenchSupport::median(start) * 1e3;
    state.counters["text_MB"] = double(tree.textBytes()) / 1e6;
    state.counters["sshG_ms"] = sshMs;
    state.counters["cold_ms"] = coldMs;
    state.counters["warm_ms"] = warmMs;
    // A cold load of 20 ms against 25 ms for ssh gives 0.8 and meets the goal.
    state.counters["cold_over_sshG"] = coldMs / sshMs; // the goal: at most 1
    state.counters["warm_over_sshG"] = warmMs / sshMs;
    state.counters["start_only_ms"] = startMs;
    state.counters["start_only_peak_MiB"] = BenchSupport::median(startPeak);
    state.counters["sshG_peak_MiB"] = BenchSupport::median(sshPeak);
    state.counters["cold_peak_MiB"] = BenchSupport::median(coldPeak);
    state.counters["peak_over_sshG"] = BenchSupport::median(coldPeak) / BenchSupport::median(sshPeak);
    // Memory kept per byte of configuration text: 5,000,000 bytes held for 2,500,000 bytes of text
    // give 2.
    state.counters["data_bytes_per_text_byte"] = dataBytes / double(tree.textBytes()); // goal: under 4
    std::printf("config loader, medians of 15: fresh process %.1f ms (%.2fx ssh -G %.1f ms), warm %.1f ms "
                "(%.2fx), peak memory %.1f MiB (%.2fx ssh -G %.1f MiB), loaded data %.2f bytes per byte of "
                "%.2f MB text; the same process only starting %.1f ms (%.2fx ssh -G), %.1f MiB\n",
                coldMs, coldMs / sshMs, sshMs, warmMs, warmMs / sshMs, BenchSupport::median(coldPeak),
                BenchSupport::median(coldPeak) / BenchSupport::median(sshPeak), BenchSupport::median(sshPeak),
                dataBytes / double(tree.textBytes()), double(tree.textBytes()) / 1e6, startMs,
                startMs / sshMs, BenchSupport::median(startPeak));
}
// One iteration is enough, as the function repeats the work itself and takes its own medians. Real
// time is used because much of the work happens in child processes, which this process's CPU time
// does not include.
BENCHMARK(BM_ConfigLoaderAgainstSshG)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left over is a mistake on the command
    // line and stops the program before a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
