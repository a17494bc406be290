// Teleport progress in a long transcript.
//
//   BM_TeleportProgressPatch    one progress text set on the status entry of a
//                               100,000-entry transcript; target under 50 µs.
//                               Counters: entries added and revisions per patch
//                               (0 and 1: the entry is patched in place)
#include <benchmark/benchmark.h>

#include <string>

#include "transcript/local/teleport.hpp"
#include "transcript/transcript.hpp"

#include "entries.hpp"

namespace {

using qarv::transcript::Transcript;
namespace status = qarv::transcript::local::teleport;

void BM_TeleportProgressPatch(benchmark::State& state) {
    Transcript t;
    for (std::size_t i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        t.insert(qarv::bench::message("e-" + n, i % 2 == 0 ? "user" : "assistant",
                                      "Entry " + n + " of a long session, with a line of text.", "completed"),
                 true);
    }
    status::add_teleport_status(t, "rs-1-status");
    const std::size_t entries = t.size();
    const auto revision = t.revision();
    const char* const texts[] = {"Summarizing context...", "Preparing workspace...", "Syncing with remote..."};
    std::size_t step = 0;
    for (auto _ : state) {
        status::set_teleport_status(t, "rs-1-status", texts[step++ % 3]);
        benchmark::DoNotOptimize(t.revision());
    }
    const auto patches = static_cast<double>(state.iterations());
    state.counters["entries_added"] = static_cast<double>(t.size() - entries);
    state.counters["revisions_per_patch"] = patches > 0 ? static_cast<double>(t.revision() - revision) / patches : 0.0;
}
BENCHMARK(BM_TeleportProgressPatch)->Unit(benchmark::kMicrosecond);

}  // namespace
