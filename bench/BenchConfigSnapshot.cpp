#include <chrono>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QFile>

#include "ConfigStore.h"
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
        for (int i = 0; i < 200; ++i) {
            const QString pattern = i < 150 ? u"host-%1.zone%2.example.com"_s.arg(i).arg(i % 10)
                                            : u"*.zone%1.example.com"_s.arg(i - 150);
            managed.addresses.append(Address(QUuid::createUuid(), *HostPattern::create(pattern),
                                             m_home.sshPath(u"key_%1"_s.arg(i % 50))));
        }
        m_home.write(env.managedConfigURL, ManagedFileCodec::encode(managed, env).toUtf8());
        m_managed = managed;

        QByteArray config = IncludeInstaller::installing(std::nullopt, env).toUtf8();
        config += "\nInclude conf.d/*.conf\n\nHost *\n  IdentityFile ~/.ssh/key_default\n  "
                  "ServerAliveInterval 30\n";
        m_home.write(env.userConfigURL, config);
        for (int file = 0; file < 5; ++file) {
            QByteArray text;
            for (int block = 0; block < 10; ++block) {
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

    // The same environment with an ssh that counts its runs.
    SSHEnvironment countingEnvironment(const QString &log) const {
        SSHEnvironment env = environment();
        const QString script = m_home.root() + u"/bin/counting-ssh"_s;
        m_home.write(script,
                     "#!/bin/sh\necho run >> '" + log.toUtf8() + "'\nexec '" + env.sshPath.toUtf8() +
                         "' \"$@\"\n",
                     0755);
        env.sshPath = script;
        return env;
    }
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

void snapshotAndAnalyses(benchmark::State &state) {
    ConfigStore store(home().environment());
    double loadMs = 0, conflictsMs = 0, usesMs = 0;
    qsizetype conflicts = 0, uses = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const ConfigSnapshot snapshot = store.load();
        loadMs += msSince(start);
        start = Clock::now();
        conflicts = store.detectConflicts(snapshot.managed, snapshot.externalRules).size();
        conflictsMs += msSince(start);
        start = Clock::now();
        uses = store.resolveConfigHosts(snapshot.externalRules).size();
        usesMs += msSince(start);
        if (snapshot.configError)
            state.SkipWithError(qPrintable(*snapshot.configError));
    }
    const double n = double(state.iterations());
    state.counters["load_ms"] = loadMs / n;
    state.counters["conflicts_ms"] = conflictsMs / n;
    state.counters["host_uses_ms"] = usesMs / n;
    state.counters["conflicts"] = double(conflicts);
    state.counters["host_uses"] = double(uses);

    // One untimed pass through a counting ssh, and one plain ssh -G on the same home.
    QFile::remove(home().logPath());
    ConfigStore counted(home().countingEnvironment(home().logPath()));
    const ConfigSnapshot snapshot = counted.load();
    counted.detectConflicts(snapshot.managed, snapshot.externalRules);
    counted.resolveConfigHosts(snapshot.externalRules);
    QFile log(home().logPath());
    state.counters["ssh_runs"] = log.open(QIODevice::ReadOnly) ? double(log.readAll().count('\n')) : -1;

    const Resolver resolver(home().environment());
    double single = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        resolver.resolve(u"host-1.zone1.example.com"_s);
        single += msSince(start);
    }
    state.counters["one_sshG_ms"] = single / 10;

    // The floor: the same 200 conflict runs as bare processes, four at a time, from a shell.
    QByteArray script;
    for (qsizetype i = 0; i < snapshot.managed.addresses.size(); ++i) {
        script += "'" + home().environment().sshPath.toUtf8() + "' -T -G -- " +
                  snapshot.managed.addresses[i].pattern.sampleHost().toUtf8() + " >/dev/null 2>&1 &\n";
        if (i % 4 == 3)
            script += "wait\n";
    }
    script += "wait\n";
    const QString scriptPath = home().logPath() + u".sh"_s;
    QFile file(scriptPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(script);
    file.close();
    const auto start = Clock::now();
    if (std::system(("/bin/sh '" + scriptPath.toUtf8() + "'").constData()) != 0)
        state.SkipWithError("the shell batches failed");
    state.counters["bare_conflict_batches_ms"] = msSince(start);
}

} // namespace

BENCHMARK(snapshotAndAnalyses)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
