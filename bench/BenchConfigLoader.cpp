#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ConfigLoader.h"

namespace {

using Clock = std::chrono::steady_clock;

// 10,000 Host blocks spread over 100 files that ~/.ssh/config pulls in with one glob.
class GeneratedTree {
public:
    static constexpr int fileCount = 100;
    static constexpr int blocksPerFile = 100;

    GeneratedTree() : m_env(SSHEnvironment::fixture(m_dir.path(), QStringLiteral("/bin/false"))) {
        QDir().mkpath(m_env.sshDir + QStringLiteral("/conf.d"));
        // Absolute include paths: ssh -G -F would take relative ones from the real ~/.ssh.
        write(m_env.userConfigURL,
              QStringLiteral("# generated\nInclude %1/conf.d/*.conf\n\nHost *\n    ServerAliveInterval 30\n")
                  .arg(m_env.sshDir)
                  .toUtf8());
        for (int file = 0; file < fileCount; ++file) {
            QByteArray text = "# hosts of group " + QByteArray::number(file) + "\n\n";
            for (int block = 0; block < blocksPerFile; ++block) {
                const int n = file * blocksPerFile + block;
                text += QStringLiteral("Host host-%1.example.com h%1\n"
                                       "    HostName 10.%2.%3.%4\n"
                                       "    User user%5\n"
                                       "    Port %6\n"
                                       "    IdentityFile ~/.ssh/id_%7\n"
                                       "    IdentitiesOnly yes\n\n")
                            .arg(n)
                            .arg(n / 65536)
                            .arg((n / 256) % 256)
                            .arg(n % 256)
                            .arg(n % 50)
                            .arg(2000 + n % 1000)
                            .arg(n % 20)
                            .toUtf8();
            }
            write(m_env.sshDir + QStringLiteral("/conf.d/group-%1.conf").arg(file, 3, 10, QLatin1Char('0')),
                  text);
        }
        m_sshCommand = QStringLiteral("/usr/bin/ssh -G -F '%1' -- somehost >/dev/null 2>&1")
                           .arg(m_env.userConfigURL)
                           .toUtf8();
    }

    const SSHEnvironment &env() const { return m_env; }

    // Seconds of one ssh -G run on the tree, or -1 when it fails.
    double sshRun() const {
        const auto start = Clock::now();
        const int status = std::system(m_sshCommand.constData());
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        return status == 0 ? elapsed.count() : -1;
    }

    double medianSshRun() const {
        std::vector<double> runs;
        for (int i = 0; i < 7; ++i)
            runs.push_back(sshRun());
        std::sort(runs.begin(), runs.end());
        return runs.front() < 0 ? -1 : runs[runs.size() / 2];
    }

private:
    static void write(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    QTemporaryDir m_dir;
    SSHEnvironment m_env;
    QByteArray m_sshCommand;
};

const GeneratedTree &tree() {
    static const GeneratedTree instance;
    return instance;
}

void BM_ConfigLoaderLoad(benchmark::State &state) {
    const GeneratedTree &generated = tree();
    const double ssh = generated.medianSshRun();
    std::size_t blocks = 0;
    std::chrono::duration<double> loading{};
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            const LoadedConfig loaded = ConfigLoader::load(generated.env());
            blocks = std::size_t(loaded.blocks.size());
            benchmark::DoNotOptimize(loaded);
        }
        loading += Clock::now() - start; // freeing the result included
    }
    if (blocks != GeneratedTree::fileCount * GeneratedTree::blocksPerFile + 1)
        state.SkipWithError("unexpected number of blocks");
    if (ssh < 0)
        state.SkipWithError("ssh -G failed on the generated tree");
    const double load = loading.count() / double(state.iterations());
    state.counters["blocks"] = double(blocks);
    state.counters["load_ms"] = load * 1e3;
    state.counters["sshG_ms"] = ssh * 1e3;         // median of 7 runs
    state.counters["load_over_sshG"] = load / ssh; // the goal: at most 1
}
BENCHMARK(BM_ConfigLoaderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SshGOnSameTree(benchmark::State &state) {
    const GeneratedTree &generated = tree();
    for (auto _ : state) {
        if (generated.sshRun() < 0) {
            state.SkipWithError("ssh -G failed on the generated tree");
            break;
        }
    }
}
BENCHMARK(BM_SshGOnSameTree)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
