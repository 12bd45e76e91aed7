#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include "KeyStore.h"
#include "TestHome.h"

namespace {

constexpr int keyCount = 500;

// 500 distinct keys made by the real ssh-keygen, kept in the temporary folder between runs
// (they take a few seconds to make): mostly Ed25519, every fifth with a passphrase, a few
// ECDSA and RSA (half of those in PEM form), every tenth without its .pub, beside the
// files a real ~/.ssh holds that are not keys.
QString keyFolder() {
    const QString folder = QDir::tempPath() + QStringLiteral("/keyloft-bench-keystore-500-v1");
    if (QFile::exists(folder + QStringLiteral("/.complete")))
        return folder;

    TestHome home; // its wrapped ssh-keygen never sees the real ~/.ssh
    const QString staging = home.root() + QStringLiteral("/ssh");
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

SSHEnvironment environmentFor(const QString &sshDir) {
    SSHEnvironment env;
    env.sshDir = sshDir;
    return env;
}

} // namespace

// A whole reload's key scan of a ~/.ssh with 500 keys.
static void BM_Scan500(benchmark::State &state) {
    const SSHEnvironment env = environmentFor(keyFolder());
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<SSHKey> keys = KeyStore::scan(env);
        found = keys.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["keys"] = double(found);
}
BENCHMARK(BM_Scan500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The name order alone (collation keys and the stable sort) of 500 records.
static void BM_SortByName500(benchmark::State &state) {
    const QList<SSHKey> scanned = KeyStore::scan(environmentFor(keyFolder()));
    for (auto _ : state) {
        QList<SSHKey> keys = scanned;
        KeyStore::sortByName(keys);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_SortByName500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
