#include <benchmark/benchmark.h>

#include <QStringList>

#include "ProcessRunner.h"
#include "Resolver.h"
#include "TestHome.h"

// The runner's own cost per run (spawn, drain, exit detection) with a tool that does nothing.
static void BM_RunTrue(benchmark::State &state) {
    for (auto _ : state) {
        const ProcessResult result = ProcessRunner::run(QStringLiteral("/bin/true"), {}, {}, 5);
        benchmark::DoNotOptimize(result.status);
    }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tool whose output fills several pipe buffers.
static void BM_RunLargeOutput(benchmark::State &state) {
    const ProcessEnvironment env{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    for (auto _ : state) {
        const ProcessResult result =
            ProcessRunner::run(QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("head -c 4194304 /dev/zero")}, env, 5);
        benchmark::DoNotOptimize(result.stdoutData.size());
    }
    state.SetBytesProcessed(state.iterations() * 4194304);
}
BENCHMARK(BM_RunLargeOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

// One ssh -G resolve of the real ssh in a temporary home, as every validation runs it.
static void BM_ResolveRealSsh(benchmark::State &state) {
    TestHome home;
    home.write(home.sshPath(QStringLiteral("config")),
               "Host db\n  HostName db1.corp.lan\n  IdentityFile ~/.ssh/k\n");
    const Resolver resolver(home.environment());
    for (auto _ : state) {
        const Resolution resolution = resolver.resolve(QStringLiteral("db"));
        benchmark::DoNotOptimize(resolution.port);
    }
}
BENCHMARK(BM_ResolveRealSsh)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
