// The application model on a large generated home: 500 keys, 2,000 addresses (a quarter of
// them wildcards), 10,000 Host blocks (half naming a key), the Include line installed.
//
// Every goal is a ratio to the same engine calls made directly in the same run, so the figures
// hold on any machine:
//   reload, unchanged files   <= 1.2 x (load + scan + agent listing), no extra ssh run
//   start-up to hasLoaded     <= 1.2 x (load + scan)
//   start-up to its end       <= 1.1 x all its calls (both analyses: ~12,000 ssh -G runs)
//   longest main-thread stall <= 0.25 x (load + scan + agent listing)  (gaps of a 1 ms timer)
//   second read of derived data without a change < 5 % of the first
// One iteration: the analyses alone take minutes (KEYLOFT_BENCH_SCALE=0.1 for a smaller home).
#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "AppModel.h"
#include "AppModelHarness.h"
#include "KeyOperations.h"
#include "KeyStore.h"
#include "KeyToolsTestSupport.h"
#include "StallMeter.h"

using namespace Qt::StringLiterals;

namespace {

// KEYLOFT_BENCH_SCALE (default 1) shrinks the home for a quick look; the goals are the same.
double scale() {
    bool ok = false;
    const double value = qEnvironmentVariable("KEYLOFT_BENCH_SCALE").toDouble(&ok);
    return ok && value > 0 ? value : 1.0;
}
const int keyCount = std::max(1, int(500 * scale()));
const int addressCount = std::max(1, int(2000 * scale()));
const int hostBlockCount = std::max(1, int(10000 * scale()));

void generateHome(AppModelHarness &harness) {
    TestHome &home = harness.home();
    QList<QStringList> batch;
    const auto flush = [&] {
        KeyToolsTestSupport::runConcurrently(home.tool(u"ssh-keygen"_s), batch);
        batch.clear();
    };
    for (int i = 0; i < keyCount; ++i) {
        batch.append({u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, QString(), u"-C"_s, u"bench"_s, u"-f"_s,
                      home.sshPath(u"key%1"_s.arg(i, 3, 10, QChar(u'0')))});
        if (batch.size() == 16)
            flush();
    }
    flush();

    QByteArray config;
    for (int j = 0; j < hostBlockCount; ++j) {
        config += "Host h" + QByteArray::number(j) + ".internal\n";
        if (j % 2 == 0)
            config += "    IdentityFile ~/.ssh/key" +
                      QString::number(j % keyCount).rightJustified(3, u'0').toUtf8() + "\n";
        else
            config += "    User u" + QByteArray::number(j) + "\n";
    }
    harness.writeSSHFile(u"config"_s, config);

    QList<Address> addresses;
    for (int i = 0; i < addressCount; ++i) {
        const QString pattern = i % 4 == 0 ? u"*.zone%1.example"_s.arg(i) : u"host%1.example"_s.arg(i);
        std::optional<QString> key;
        if (i % 10 != 9)
            key = home.sshPath(u"key%1"_s.arg(i % keyCount, 3, 10, QChar(u'0')));
        addresses.append(testAddress(pattern, key));
    }
    harness.writeRules(addresses, true);
}

// Milliseconds of one call.
template<typename F> double timed(F &&call) {
    QElapsedTimer timer;
    timer.start();
    call();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Every derived value a window reads, each row's captions included.
void readDerived(AppModel &model) {
    benchmark::DoNotOptimize(model.sortedAddresses());
    benchmark::DoNotOptimize(model.sortedKeys());
    benchmark::DoNotOptimize(model.missingKeys());
    benchmark::DoNotOptimize(model.addressesWithMissingKey());
    benchmark::DoNotOptimize(model.linkedHostCount());
    benchmark::DoNotOptimize(model.managedPreviewText());
    for (const Address &address : model.addresses()) {
        benchmark::DoNotOptimize(model.alsoOffersText(address));
        benchmark::DoNotOptimize(model.overlapText(address));
        benchmark::DoNotOptimize(model.overriddenText(address));
    }
    for (const SSHKey &key : model.keys()) {
        benchmark::DoNotOptimize(model.configHostUsesForKey(key));
        benchmark::DoNotOptimize(model.addressesForKey(key));
    }
}

void reportGoal(benchmark::State &state, const char *name, double value, double goal, bool below = true) {
    state.counters[name] = value;
    std::fprintf(stderr, "%-34s %10.3f (goal %s %.3f) %s\n", name, value, below ? "<=" : ">=", goal,
                 (below ? value <= goal : value >= goal) ? "met" : "MISSED");
}

void BM_AppModel(benchmark::State &state) {
    AppModelTiming timing; // the real durations
    AppModelHarness harness(timing);
    generateHome(harness);
    const SSHEnvironment &env = harness.env();

    for (auto _ : state) {
        // The engine calls made directly.
        ConfigStore store(env);
        ConfigSnapshot snapshot;
        harness.resetRuns();
        const double load = timed([&] { snapshot = store.load(); });
        const int loadRuns = harness.sshRuns();
        const double scan = timed([&] { KeyStore::scan(env, snapshot.referencedIdentityPaths); });
        const double agent = timed([&] { KeyOperations(env).agentFingerprints(); });
        const double hosts = timed([&] { store.resolveConfigHosts(snapshot.externalRules); });
        const double conflicts =
            timed([&] { store.detectConflicts(snapshot.managed, snapshot.externalRules); });
        const double direct = load + scan + agent;

        // Start-up.
        AppModel &model = harness.model();
        StallMeter stalls;
        QElapsedTimer clock;
        double loaded = 0;
        QObject::connect(&model, &AppModel::hasLoadedChanged,
                         [&] { loaded = double(clock.nsecsElapsed()) / 1e6; });
        stalls.start();
        clock.start();
        model.start();
        harness.waitUntilIdle(3600 * 1000);
        const double startEnd = double(clock.nsecsElapsed()) / 1e6;

        // A reload with unchanged files.
        harness.resetRuns();
        clock.restart();
        model.scheduleRefresh(true);
        harness.waitUntilIdle(3600 * 1000);
        const double reload = double(clock.nsecsElapsed()) / 1e6;
        const int reloadRuns = harness.sshRuns();
        stalls.stop();

        // Derived data: after a change, then again without one.
        QList<Address> changed = model.addresses();
        changed.first().user = u"bench"_s;
        const double first = timed([&] {
            model.replaceAddresses(changed);
            readDerived(model);
        });
        const double second = timed([&] { readDerived(model); });

        state.counters["load_ms"] = load;
        state.counters["scan_ms"] = scan;
        state.counters["agent_ms"] = agent;
        state.counters["hosts_ms"] = hosts;
        state.counters["conflicts_ms"] = conflicts;
        reportGoal(state, "reload / (load+scan+agent)", reload / direct, 1.2);
        reportGoal(state, "reload extra ssh runs", double(reloadRuns - loadRuns), 0);
        reportGoal(state, "hasLoaded / (load+scan)", loaded / (load + scan), 1.2);
        reportGoal(state, "start-up end / all its calls", startEnd / (direct + hosts + conflicts), 1.1);
        reportGoal(state, "longest stall / (load+scan+agent)", stalls.longest() / direct, 0.25);
        reportGoal(state, "second derived read / first", second / first, 0.05);
        state.SetIterationTime(startEnd / 1000);
    }
}

BENCHMARK(BM_AppModel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
