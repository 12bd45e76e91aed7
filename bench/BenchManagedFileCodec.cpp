/*
 * Measures writing the managed rules file's text and reading it back in two ways, decode and
 * salvage, each on 2,000 generated addresses. The config, and for the two readers its encoded
 * text, is made before the timed loop, so only the codec call counts. Writer and readers get the
 * same fixed environment, whose paths don't depend on the machine's home folder.
 */
#include <benchmark/benchmark.h>

#include <QUuid>

#include "ManagedFileCodec.h"

using namespace Qt::StringLiterals;

namespace {

SSHEnvironment benchEnvironment() {
    SSHEnvironment env = SSHEnvironment::standard(u"/bin/false"_s);
    env.homeDir = u"/home/user"_s;
    env.sshDir = u"/home/user/.ssh"_s;
    env.managedConfigURL = u"/home/user/.ssh/keyloft-managed.conf"_s;
    return env;
}

// 2,000 addresses whose wildcards overlap (so blocks carry long exclusion lists); one in ten
// has no key.
ManagedConfig generated(int count) {
    ManagedConfig config{{}, true};
    for (int i = 0; i < count; ++i) {
        QString text;
        // Entry 45 becomes db45.zone5.lan, entry 46 *.zone46.lan.
        switch (i % 5) {
        case 0:
            text = u"db%1.zone%2.lan"_s.arg(i).arg(i % 40);
            break;
        case 1:
            text = u"*.zone%1.lan"_s.arg(i);
            break;
        case 2:
            text = u"web%1-*.lan"_s.arg(i);
            break;
        case 3:
            text = u"h%1?.corp.*"_s.arg(i);
            break;
        default:
            text = u"host-%1.example.org"_s.arg(i);
            break;
        }
        std::optional<QString> key;
        // Multiples of ten all take case 0 above, so only db names go without a key.
        if (i % 10 != 0)
            key = u"/home/user/.ssh/id_%1"_s.arg(i % 50);
        // The steps 7, 3 and 11 vary which optional fields are set: entry 21 gets real21.lan and
        // ops but no port, entry 22 only port 2222. The pattern is dereferenced directly, so any
        // form added above must be one create accepts.
        config.addresses.append(Address(QUuid::createUuid(), *HostPattern::create(text), key,
                                        i % 7 == 0 ? std::optional(u"real%1.lan"_s.arg(i)) : std::nullopt,
                                        i % 3 == 0 ? std::optional(u"ops"_s) : std::nullopt,
                                        i % 11 == 0 ? std::optional(2200 + i) : std::nullopt));
    }
    return config;
}

void encode(benchmark::State &state) {
    const SSHEnvironment env = benchEnvironment();
    const ManagedConfig config = generated(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ManagedFileCodec::encode(config, env));
}

void decode(benchmark::State &state) {
    const SSHEnvironment env = benchEnvironment();
    const QString text = ManagedFileCodec::encode(generated(int(state.range(0))), env);
    for (auto _ : state)
        benchmark::DoNotOptimize(ManagedFileCodec::decode(text, env));
}

void salvage(benchmark::State &state) {
    const SSHEnvironment env = benchEnvironment();
    const QString text = ManagedFileCodec::encode(generated(int(state.range(0))), env);
    // The text is intact encoder output, so this is salvage's cost on an undamaged file.
    for (auto _ : state)
        benchmark::DoNotOptimize(ManagedFileCodec::salvage(text, env));
}

} // namespace

BENCHMARK(encode)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(decode)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(salvage)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
