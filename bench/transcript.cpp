// Transcript store throughput: streamed text appends to one growing message, and
// a whole snapshot reload.
#include <benchmark/benchmark.h>

#include <string>

#include "transcript/transcript.hpp"

namespace {

using qarv::transcript::Json;
using qarv::transcript::Transcript;

Json message(const std::string& id, const std::string& text) {
    return Json{{"id", id},
                {"type", "message"},
                {"role", "assistant"},
                {"generationStatus", "in_progress"},
                {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

// 100,000 "history/entryUpdated" appends of a short chunk to one message; the
// time reported is per patch.
void BM_StreamedPatches(benchmark::State& state) {
    const Json params{{"entryId", "answer"},
                      {"patch", Json::array({{{"op", "append"}, {"path", "/content/0/text"}, {"value", "token "}}})},
                      {"eventId", 1}};
    for (auto _ : state) {
        state.PauseTiming();
        Transcript t;
        for (int i = 0; i < 50; ++i) t.insert(message("m" + std::to_string(i), "earlier"), true);
        t.insert(message("answer", ""), false);
        state.ResumeTiming();
        for (int i = 0; i < 100000; ++i) t.update(params);
        benchmark::DoNotOptimize(t.revision());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_StreamedPatches)->Unit(benchmark::kMillisecond);

void BM_SnapshotReload(benchmark::State& state) {
    qarv::server::types::PublicSessionState s;
    s.session.id = "s";
    s.history.emplace();
    for (int i = 0; i < 10000; ++i) {
        s.history->push_back(message("e" + std::to_string(i), "Entry " + std::to_string(i) + " of the conversation."));
    }
    Transcript t;
    for (auto _ : state) {
        t.load_snapshot(s);
        benchmark::DoNotOptimize(t.size());
    }
}
BENCHMARK(BM_SnapshotReload)->Unit(benchmark::kMillisecond);

}  // namespace
