// Address edits at scale. Goals:
//   a 10,000-entry paste into 2,000 addresses <= 2 x the normaliser's own work on that text
//   (patterns looked up by hash, not scanned per entry);
//   the main-thread part of a commit on 2,000 addresses <= 0.05 x ConfigStore::save of that list.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QUuid>

#include "AddressEdits.h"
#include "AddressNormalizer.h"
#include "AppModelHarness.h"
#include "ConfigStore.h"

using namespace Qt::StringLiterals;

namespace {

// Every fourth address is a wildcard and the others are plain hosts: 4 gives *.zone4.lan, 5 gives
// host5.corp.lan. The key paths repeat after 40. The result of HostPattern::create is dereferenced
// without a test, so each text made here must be a valid pattern.
QList<Address> existingAddresses(int count) {
    QList<Address> addresses;
    addresses.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString text = i % 4 == 0 ? u"*.zone%1.lan"_s.arg(i) : u"host%1.corp.lan"_s.arg(i);
        addresses.append(
            Address(QUuid::createUuid(), *HostPattern::create(text), u"/home/u/.ssh/id_%1"_s.arg(i % 40)));
    }
    return addresses;
}

// Half the entries name existing hosts, half are new; some have ports, users or URLs.
QString pastedText(int count) {
    QStringList entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0:
            // The index wraps at 2000, so 4 and 2004 give the same text and the paste holds
            // duplicates.
            entries.append(u"host%1.corp.lan"_s.arg(i % 2000));
            break;
        case 1:
            entries.append(u"git@new%1.example.org:2222"_s.arg(i));
            break;
        case 2:
            entries.append(u"ssh://deploy@web%1.corp.lan"_s.arg(i));
            break;
        default:
            // The upper-case spelling of a host that existingAddresses(2000) contains: 2003 gives
            // HOST3.corp.lan, and the list has host3.corp.lan.
            entries.append(u"HOST%1.corp.lan"_s.arg(i % 2000));
            break;
        }
    }
    return entries.join(u",\n"_s);
}

// Both are built once, before main runs, and shared by the benchmarks and the goal check, so that
// parsing and adding are measured on the same text.
const QList<Address> existing = existingAddresses(2000);
const QString paste = pastedText(10000);

void parseMany(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AddressNormalizer::parseMany(paste));
}
BENCHMARK(parseMany)->Unit(benchmark::kMillisecond);

void addAddresses(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AddressEdits::adding(existing, paste, u"/home/u/.ssh/id_new"_s));
}
BENCHMARK(addAddresses)->Unit(benchmark::kMillisecond);

// Returns milliseconds. The minimum is the run least disturbed by other load; the huge start value
// lets the first run replace it.
template<typename F> double bestOfFive(F work) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

// The commit's own work on the main thread (compare, apply, undo step, starting the write)
// against the store's write of the same list, on a home with the rules on.
void commitGoal() {
    AppModelHarness harness;
    QList<Address> addresses;
    for (int i = 0; i < 2000; ++i) {
        const QString text = i % 4 == 0 ? u"*.zone%1.lan"_s.arg(i) : u"host%1.corp.lan"_s.arg(i);
        // No key path is given here, unlike in existingAddresses.
        addresses.append(Address(QUuid::createUuid(), *HostPattern::create(text)));
    }
    harness.writeRules(addresses, true);
    // The model's addresses are read and edited below, so it has to be started and loaded first.
    // On failure the commit goal is skipped with a message.
    if (!harness.startAndWait()) {
        std::printf("commit goal: the model did not start\n");
        return;
    }
    AppModel &model = harness.model();
    double commit = 1e300;
    for (int i = 0; i < 5; ++i) {
        // Copied from the model anew in each round, so that the edit builds on the commits before
        // it.
        QList<Address> edited = model.addresses();
        // Another entry and port in each round, from index 0 with port 2000 to index 4 with port
        // 2004, so that the commit has a difference to work on.
        edited[i].port = 2000 + i;
        QElapsedTimer timer;
        timer.start();
        model.commitAddresses(edited, u"Edit Address"_s);
        // The time is taken before waitUntilIdle, which keeps the background part of the commit
        // out of the figure.
        commit = std::min(commit, timer.nsecsElapsed() / 1e6);
        // Lets the work started by this commit finish, so that it does not run into the next
        // round's timing.
        harness.waitUntilIdle();
    }
    ConfigStore store(harness.env());
    const QList<Address> current = model.addresses();
    double save = 1e300;
    for (int i = 0; i < 3; ++i) {
        QList<Address> edited = current;
        // Ports from 3000 up differ from those committed above, so the saved list is not the one
        // the model holds.
        edited[i].port = 3000 + i;
        QElapsedTimer timer;
        timer.start();
        store.save(ManagedConfig{edited, true});
        save = std::min(save, timer.nsecsElapsed() / 1e6);
    }
    // Both sides are the best of their rounds. A save of 40 ms, for example, allows a commit of 2
    // ms.
    std::printf("goal commit main-thread part <= 0.05 x save: %.2f ms vs %.1f ms (%.3f x) %s\n", commit, save,
                commit / save, commit <= 0.05 * save ? "met" : "MISSED");
}

int main(int argc, char **argv) {
    // Must be set before QGuiApplication is constructed, since the platform plugin is chosen
    // there; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The goal is measured apart from the registered benchmarks, whose results are not available
    // here as numbers. A missed goal shows in the printed line and leaves the exit code at 0.
    const double parse = bestOfFive([] { benchmark::DoNotOptimize(AddressNormalizer::parseMany(paste)); });
    const double add =
        bestOfFive([] { benchmark::DoNotOptimize(AddressEdits::adding(existing, paste, u"/k"_s)); });
    std::printf("goal addAddresses <= 2 x parseMany: %.1f ms vs %.1f ms (%.2f x) %s\n", add, parse,
                add / parse, add <= 2 * parse ? "met" : "MISSED");
    commitGoal();
    return 0;
}
