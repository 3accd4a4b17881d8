/*
 * Times building one engine message from a template with three %s places, including construction
 * of the argument list each pass.
 */
#include <benchmark/benchmark.h>

#include "orxstring.h"

static void BM_FormatEngineMessage(benchmark::State& state) {
    for (auto _ : state) {
        auto s = halvo::FormatEngineMessage("An error occurred with the %s %s (%s)",
                                            {"value", "70000", "out of range"});
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatEngineMessage);
