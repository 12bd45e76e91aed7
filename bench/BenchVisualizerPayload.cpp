/*
 * Times the payload's build and its JSON encoding, together and apart, on the generated inputs.
 * Setup stands before each loop and is not timed.
 */
#include <benchmark/benchmark.h>

#include "BenchVisualizerInputs.h"

namespace {

using BenchVisualizerInputs::generated;

// What one redraw of the card costs: build, encode, and compare with the text sent last.
void BM_BuildEncodeCompare(benchmark::State &state) {
    // Both texts must come from this one set, as a second call would draw other address ids.
    const VisualizerPayload::Inputs in = generated();
    const QString sent = QString::fromUtf8(VisualizerPayload::build(in).toJson());
    for (auto _ : state) {
        const QString json = QString::fromUtf8(VisualizerPayload::build(in).toJson());
        benchmark::DoNotOptimize(json == sent);
    }
}
BENCHMARK(BM_BuildEncodeCompare)->Unit(benchmark::kMicrosecond);

void BM_Build(benchmark::State &state) {
    const VisualizerPayload::Inputs in = generated();
    // The unnamed result is destroyed in each pass, so its destruction is timed too.
    for (auto _ : state)
        benchmark::DoNotOptimize(VisualizerPayload::build(in));
}
BENCHMARK(BM_Build)->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State &state) {
    const VisualizerPayload payload = VisualizerPayload::build(generated());
    for (auto _ : state)
        benchmark::DoNotOptimize(payload.toJson());
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
