#include <cstdio>
#include <cstring>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include "BenchSupport.h"
#include "ConfigLoader.h"
#include "TestHome.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int fileCount = 100;
constexpr int blocksPerFile = 100;
constexpr qsizetype expectedBlocks = fileCount * blocksPerFile + 1;

// The environment of a home folder, as the application builds it for its user.
SSHEnvironment environmentOf(const QString &home) {
    SSHEnvironment env = SSHEnvironment::standard(QStringLiteral("/bin/false"));
    env.homeDir = home;
    env.sshDir = home + QStringLiteral("/.ssh");
    env.userConfigURL = env.sshDir + QStringLiteral("/config");
    env.managedConfigURL = env.sshDir + u'/' + SSHEnvironment::managedFileName;
    return env;
}

// 10,000 Host blocks in 100 files that ~/.ssh/config pulls in with one glob, in a temporary
// home that ssh, under libnss_wrapper, takes for the user's own.
class GeneratedTree {
public:
    GeneratedTree() {
        QByteArray config = "# generated\nInclude conf.d/*.conf\n\nHost *\n    ServerAliveInterval 30\n";
        m_textBytes = config.size();
        m_home.write(m_home.sshPath(QStringLiteral("config")), config);
        for (int file = 0; file < fileCount; ++file) {
            QByteArray text = "# hosts of group " + QByteArray::number(file) + "\n\n";
            for (int block = 0; block < blocksPerFile; ++block) {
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
            m_home.write(
                m_home.sshPath(QStringLiteral("conf.d/group-%1.conf").arg(file, 3, 10, QLatin1Char('0'))),
                text);
        }
    }

    const TestHome &home() const { return m_home; }
    qsizetype textBytes() const { return m_textBytes; }

    // One ssh -G on the tree, started directly as the user's ssh would be.
    BenchSupport::ProcessRun sshRun() const {
        return BenchSupport::spawnAndWait("/usr/bin/ssh", {"-G", "--", "somehost"},
                                          BenchSupport::nssEnvironment(m_home));
    }
    // One fresh process of this executable that loads the tree once.
    BenchSupport::ProcessRun loaderRun() const {
        return BenchSupport::spawnAndWait(BenchSupport::selfPath(),
                                          {"--load-once", QFile::encodeName(m_home.homeDir())},
                                          BenchSupport::nssEnvironment(m_home));
    }

private:
    TestHome m_home;
    qsizetype m_textBytes = 0;
};

// What a user pays, side by side in one run: a fresh process loading the tree (cold) and a
// warm repeat in this process, with peak memory, against one ssh -G on the same tree.
void BM_ConfigLoaderAgainstSshG(benchmark::State &state) {
    const GeneratedTree tree;
    const SSHEnvironment env = environmentOf(tree.home().homeDir());
    std::vector<double> cold, coldPeak, ssh, sshPeak, warm;
    double dataBytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < 15; ++round) {
            const BenchSupport::ProcessRun loader = tree.loaderRun();
            const BenchSupport::ProcessRun sshG = tree.sshRun();
            if (loader.status != 0 || sshG.status != 0) {
                state.SkipWithError(loader.status != 0 ? "the loader process failed" : "ssh -G failed");
                return;
            }
            cold.push_back(loader.seconds);
            coldPeak.push_back(loader.peakMiB);
            ssh.push_back(sshG.seconds);
            sshPeak.push_back(sshG.peakMiB);
        }
        for (int round = 0; round < 15; ++round) {
            const size_t before = mallinfo2().uordblks;
            const auto start = Clock::now();
            {
                const LoadedConfig loaded = ConfigLoader::load(env);
                if (round == 0)
                    dataBytes = double(mallinfo2().uordblks - before);
                if (loaded.blocks.size() != expectedBlocks) {
                    state.SkipWithError("unexpected number of blocks");
                    return;
                }
                benchmark::DoNotOptimize(loaded);
            }
            warm.push_back(std::chrono::duration<double>(Clock::now() - start).count()); // freeing included
        }
    }
    const double sshMs = BenchSupport::median(ssh) * 1e3;
    const double coldMs = BenchSupport::median(cold) * 1e3;
    const double warmMs = BenchSupport::median(warm) * 1e3;
    state.counters["text_MB"] = double(tree.textBytes()) / 1e6;
    state.counters["sshG_ms"] = sshMs;
    state.counters["cold_ms"] = coldMs;
    state.counters["warm_ms"] = warmMs;
    state.counters["cold_over_sshG"] = coldMs / sshMs; // the goal: at most 1
    state.counters["warm_over_sshG"] = warmMs / sshMs;
    state.counters["sshG_peak_MiB"] = BenchSupport::median(sshPeak);
    state.counters["cold_peak_MiB"] = BenchSupport::median(coldPeak);
    state.counters["peak_over_sshG"] = BenchSupport::median(coldPeak) / BenchSupport::median(sshPeak);
    state.counters["data_bytes_per_text_byte"] = dataBytes / double(tree.textBytes()); // goal: under 4
    std::printf("config loader, medians of 15: fresh process %.1f ms (%.2fx ssh -G %.1f ms), warm %.1f ms "
                "(%.2fx), peak memory %.1f MiB (%.2fx ssh -G %.1f MiB), loaded data %.2f bytes per byte of "
                "%.2f MB text\n",
                coldMs, coldMs / sshMs, sshMs, warmMs, warmMs / sshMs, BenchSupport::median(coldPeak),
                BenchSupport::median(coldPeak) / BenchSupport::median(sshPeak), BenchSupport::median(sshPeak),
                dataBytes / double(tree.textBytes()), double(tree.textBytes()) / 1e6);
}
BENCHMARK(BM_ConfigLoaderAgainstSshG)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // The fresh process of a cold run: load once, exit 0 when every block is there.
    if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) {
        const LoadedConfig loaded = ConfigLoader::load(environmentOf(QFile::decodeName(argv[2])));
        return loaded.blocks.size() == expectedBlocks ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
