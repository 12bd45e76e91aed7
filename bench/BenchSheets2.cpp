// The second sheets' work per redraw: the removal sheet's rows for a plan of 2,000 lines in 20
// files, and the import preview's moving addresses among 5,000 addresses, each under 2 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUuid>

#include "ImportPreviewForm.h"
#include "RemoveMissingKeyForm.h"

using namespace Qt::StringLiterals;

namespace {

// Builds 20 files of 100 edits each, which gives the 2,000 lines that the goal in main names;
// changing either loop bound means changing that printed text too.
LineRemovalPlan bigPlan() {
    LineRemovalPlan plan;
    plan.identityPath = u"/home/ann/.ssh/gone"_s;
    for (int file = 0; file < 20; ++file) {
        LineRemovalPlan::FileEdit edit;
        edit.fileURL = u"/home/ann/.ssh/conf.d/part%1.conf"_s.arg(file);
        // Numbers run 0, 3, 6 up to 297, so no two removed lines in a file are adjacent.
        for (int line = 0; line < 100; ++line)
            edit.lines.append({line * 3, u"    IdentityFile ~/.ssh/gone"_s});
        plan.edits.append(edit);
    }
    return plan;
}

// The result of create is dereferenced unchecked, so the generated names must stay valid host
// patterns. Each address holds /k/other, a different key from the rule's /k/work.
QList<Address> addresses(int count) {
    QList<Address> list;
    for (int i = 0; i < count; ++i)
        list << Address(QUuid::createUuid(), *HostPattern::create(u"host%1.corp.lan"_s.arg(i)),
                        u"/k/other"_s);
    return list;
}

ExternalRule bigRule() {
    QStringList patterns;
    // Patterns near the end of the list and some that match nothing: the worst scans.
    for (int i = 0; i < 10; ++i)
        patterns << u"HOST%1.corp.lan"_s.arg(4990 + i) << u"absent%1.lan"_s.arg(i);
    ExternalRule rule;
    rule.fileURL = u"/home/ann/.ssh/config"_s;
    rule.kind = ConfigBlock::Kind::host(patterns);
    rule.identityFiles = {u"/k/work"_s};
    return rule;
}

// Built once during static initialization, before main creates the application object, so the
// timings leave out building the input.
const LineRemovalPlan plan = bigPlan();
const QList<Address> existing = addresses(5000);
const ExternalRule rule = bigRule();

void removalRows(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RemoveMissingKeyForm::blocksFor(plan, u"/home/ann"_s));
}
BENCHMARK(removalRows)->Unit(benchmark::kMillisecond);

void movingAddresses(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportPreviewForm::movingAddresses(rule, existing));
}
BENCHMARK(movingAddresses)->Unit(benchmark::kMillisecond);

// Returns the fastest of five runs in milliseconds, since other load on the machine can only add
// time. Destroying the result inside work is timed as well.
template<typename F> double bestOfFive(F work) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Measured apart from the registered benchmarks, so a benchmark filter on the command line
    // doesn't skip the goals.
    const double rows =
        bestOfFive([] { benchmark::DoNotOptimize(RemoveMissingKeyForm::blocksFor(plan, u"/home/ann"_s)); });
    const double moving =
        bestOfFive([] { benchmark::DoNotOptimize(ImportPreviewForm::movingAddresses(rule, existing)); });
    // The unrounded value is compared: 1.996 prints as 2.00 ms and still counts as met.
    std::printf("goal removal rows (2,000 lines, 20 files) < 2 ms: %.2f ms %s\n", rows,
                rows < 2 ? "met" : "MISSED");
    std::printf("goal moving addresses (5,000 addresses) < 2 ms: %.2f ms %s\n", moving,
                moving < 2 ? "met" : "MISSED");
    // A missed goal shows only in the printed text, not in the exit status.
    return 0;
}
