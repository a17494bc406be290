// Transcript store: streamed appends, reloads and what a reloaded entry costs.
//
//   BM_StreamedPatches/N        a 100 KB answer streamed into the newest entry of N;
//                               100,000 within 1.2x of 10 (time per update)
//   BM_SnapshotReload/F         a 100,000-entry session state loaded (F 0: short
//                               alternating messages of about 150 bytes, 1: mixed
//                               tool calls with outputs, diffs, reasoning and
//                               markdown); target under 400 ms for the short one.
//                               Counters: heap bytes held per entry after the load
//                               (mallinfo2) and that as a multiple of the entry's
//                               JSON size (target at most 4)
//   BM_PatchSettledEntry        a patch to an old, settled entry of 100,000
//   BM_ResumeReply/F            what qarv does with a session/resume reply of
//                               100,000 entries (F as above) once its line is read:
//                               the line decoded, the state taken and the store
//                               loaded. Counter: page faults per run
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <string>

#include "server/json.hpp"
#include "server/types.hpp"
#include "transcript/transcript.hpp"

#include "entries.hpp"
#include "process.hpp"

namespace {

using qarv::transcript::Json;
using qarv::transcript::Transcript;
using qarv::bench::message;

// About 150 bytes of JSON each, user and assistant in turn.
Json short_entry(std::size_t i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) return message("e-" + n, "user", "Question " + n + ": what does this function return?", "completed");
    return message("e-" + n, "assistant", "It returns the parsed value, or none for entry " + n + ".", "completed");
}

const char* const kMarkdown =
    "## Summary\n\nThe parser now keeps **every** member in order. A table:\n\n"
    "| name | kind | size |\n|---|---|---|\n| id | text | 8 |\n| revision | u64 | 8 |\n\n"
    "```cpp\nstd::string out;\nwrite_compact(value, out);\n```\n";

// Tool calls with their output, edits with a diff, reasoning and markdown answers.
Json mixed_entry(std::size_t i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
        case 0:
            return message("e-" + n, "user", "Please run the tests for module " + n + " and fix what fails.", "completed");
        case 1:
            return Json{{"id", "e-" + n},
                        {"type", "reasoning"},
                        {"generationStatus", "completed"},
                        {"text", "The failure is in the decoder: the member order is lost when a key repeats, "
                                 "so the second write differs from the first one."}};
        case 2:
            return Json{{"id", "e-" + n},
                        {"type", "effect"},
                        {"generationStatus", "completed"},
                        {"detail",
                         {{"kind", "shell"},
                          {"toolName", "shell"},
                          {"input", {{"command", "ctest --test-dir build -R module_" + n}}},
                          {"display", {{"verb", "Ran"}, {"message", "ctest -R module_" + n}}}}},
                        {"state",
                         {{"status", "completed"},
                          {"exitCode", 0},
                          {"outputText", "Test project build\n    Start 1: module_" + n +
                                             "\n1/1 Test #1: module_" + n +
                                             " ....   Passed    0.02 sec\n\n100% tests passed, 0 tests failed out of 1\n"}}}};
        case 3:
            return Json{{"id", "e-" + n},
                        {"type", "effect"},
                        {"generationStatus", "completed"},
                        {"detail",
                         {{"kind", "file_edit"},
                          {"toolName", "edit_file"},
                          {"input",
                           {{"filePath", "src/module_" + n + ".cpp"},
                            {"oldString", "    return parse(text);\n"},
                            {"newString", "    auto value = parse(text);\n    if (!value) return std::nullopt;\n    return value;\n"}}},
                          {"display", {{"verb", "Edited"}, {"message", "src/module_" + n + ".cpp"}}}}},
                        {"state",
                         {{"status", "completed"},
                          {"outputText", "@@ -10,1 +10,3 @@\n-    return parse(text);\n+    auto value = parse(text);\n"
                                         "+    if (!value) return std::nullopt;\n+    return value;\n"}}}};
        default:
            return message("e-" + n, "assistant", kMarkdown, "completed");
    }
}

qarv::server::types::PublicSessionState session(std::size_t count, bool mixed, std::size_t& json_bytes) {
    qarv::server::types::PublicSessionState s;
    s.session.id = "s";
    s.history.emplace();
    s.history->reserve(count);
    json_bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Json entry = mixed ? mixed_entry(i) : short_entry(i);
        json_bytes += qarv::server::json::to_compact(entry).size();
        s.history->emplace_back(std::move(entry));
    }
    return s;
}

// Bytes handed out by malloc: small blocks plus mmapped large ones.
std::size_t heap_in_use() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_SnapshotReload(benchmark::State& state) {
    constexpr std::size_t kEntries = 100000;
    std::size_t json_bytes = 0;
    const auto s = session(kEntries, state.range(0) == 1, json_bytes);
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Transcript>();
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        t->load_snapshot(s);
        state.PauseTiming();
        held = static_cast<double>(heap_in_use() - before);
        benchmark::DoNotOptimize(t->size());
        t.reset();
        state.ResumeTiming();
    }
    const double per_entry = held / static_cast<double>(kEntries);
    const double json_per_entry = static_cast<double>(json_bytes) / static_cast<double>(kEntries);
    state.counters["bytes_per_entry"] = per_entry;
    state.counters["json_bytes_per_entry"] = json_per_entry;
    state.counters["x_json"] = per_entry / json_per_entry;
    state.SetLabel(state.range(0) == 1 ? "mixed" : "short");
}
BENCHMARK(BM_SnapshotReload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The newest entry receives a 100 KB answer in 16-byte appends; the time per update.
void BM_StreamedPatches(benchmark::State& state) {
    constexpr std::size_t kUpdates = 100 * 1024 / 16;
    const Json params{{"entryId", "answer"},
                      {"patch", Json::array({{{"op", "append"}, {"path", "/content/0/text"}, {"value", "sixteen bytes..."}}})},
                      {"eventId", 1}};
    const auto entries = static_cast<std::size_t>(state.range(0));
    Transcript t;
    for (std::size_t i = 0; i < entries; ++i) t.insert(short_entry(i), true);
    for (auto _ : state) {
        state.PauseTiming();
        t.remove("answer");
        t.insert(message("answer", "assistant", "", "in_progress"), false);
        state.ResumeTiming();
        for (std::size_t i = 0; i < kUpdates; ++i) t.update(params);
        benchmark::DoNotOptimize(t.revision());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kUpdates));
}
BENCHMARK(BM_StreamedPatches)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

// A status change of an entry far from the end (held compact when settled).
void BM_PatchSettledEntry(benchmark::State& state) {
    Transcript t;
    for (std::size_t i = 0; i < 100000; ++i) t.insert(short_entry(i), true);
    const Json params{{"entryId", "e-500"},
                      {"patch", Json::array({{{"op", "replace"}, {"path", "/generationStatus"}, {"value", "completed"}}})}};
    for (auto _ : state) {
        t.update(params);
        benchmark::DoNotOptimize(t.revision());
    }
}
BENCHMARK(BM_PatchSettledEntry)->Unit(benchmark::kMicrosecond);

void BM_ResumeReply(benchmark::State& state) {
    constexpr std::size_t kEntries = 100000;
    const bool mixed = state.range(0) == 1;
    Json history = Json::array();
    for (std::size_t i = 0; i < kEntries; ++i) history.push_back(mixed ? mixed_entry(i) : short_entry(i));
    const Json reply{{"jsonrpc", "2.0"},
                     {"id", 7},
                     {"result",
                      {{"state",
                        {{"eventId", 1},
                         {"session", {{"id", "s"}, {"cwd", "/w"}}},
                         {"history", std::move(history)},
                         {"turns", Json::array()},
                         {"turnQueue", {{"paused", false}, {"items", Json::array()}}},
                         {"childSessions", Json::array()}}}}}};
    const std::string line = qarv::server::json::to_compact(reply);
    double faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Transcript>();
        const long before = qarv::bench::minor_faults();
        state.ResumeTiming();
        auto incoming = qarv::server::types::decode_incoming(line);
        if (!incoming || !incoming->result) {
            state.SkipWithError("the reply does not decode");
            break;
        }
        auto taken = qarv::server::types::take_state(std::move((*incoming->result)["state"]));
        if (!taken) {
            state.SkipWithError("the state does not decode");
            break;
        }
        t->load_snapshot(*taken);
        incoming.value().result.reset();
        state.PauseTiming();
        faults = std::max(faults, static_cast<double>(qarv::bench::minor_faults() - before));
        benchmark::DoNotOptimize(t->size());
        t.reset();
        state.ResumeTiming();
    }
    state.counters["page_faults"] = faults;
    state.counters["line_bytes"] = static_cast<double>(line.size());
    state.SetLabel(mixed ? "mixed" : "short");
}
BENCHMARK(BM_ResumeReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
