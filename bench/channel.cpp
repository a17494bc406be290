#include "rt/inflight.hpp"

#include <benchmark/benchmark.h>

static void BM_InFlightGuard(benchmark::State& state) {
    qarv::rt::InFlight inflight;
    for (auto _ : state) {
        auto g = inflight.enter();
        benchmark::DoNotOptimize(inflight.count());
    }
}
BENCHMARK(BM_InFlightGuard);
