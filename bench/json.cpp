// JSON layer throughput: one 4 KiB notification line and one 1 MiB history page,
// decoded from line text and encoded back to line text.
#include <benchmark/benchmark.h>

#include <string>

#include "server/types.hpp"

namespace {

using namespace qarv::server::types;
namespace json = qarv::server::json;

// Builds the entry that both kinds of test line are made from; the lines then go through
// decode_incoming and encode_request in the timed loops. The text mixes quotes, a tab, a newline
// and a two-byte letter so that escaping has work to do. Roles alternate and ten entries share a
// turn: entry 13 is an assistant message in turn-1.
Json history_entry(int i) {
    Json content = Json::array();
    content.push_back(Json{{"type", "text"},
                           {"text", "Line " + std::to_string(i) +
                                        " of the answer, with \"quotes\", a tab\t and caf\xC3\xA9 text to escape.\n"}});
    return Json{{"id", "entry-" + std::to_string(i)},
                {"turnId", "turn-" + std::to_string(i / 10)},
                {"type", "message"},
                {"role", i % 2 ? "assistant" : "user"},
                {"generationStatus", "completed"},
                {"content", content},
                {"createdAt", 1700000000000 + i},
                {"cost", 0.25 * i}};
}

// A notification carrying one entry, padded to about `bytes` bytes.
std::string notification_line(std::size_t bytes) {
    Json entry = history_entry(1);
    // Grows in 33-byte steps until within 200 bytes of the target, room kept for the fields around
    // it. For 4096 it stops after 119 steps, at 3927 bytes; escaping the quotes and newlines then
    // adds three bytes a step.
    std::string text;
    while (text.size() + 200 < bytes) text += "streamed text \xE2\x9C\x93 with \"escapes\"\n";
    entry["content"][0]["text"] = text;
    std::string line;
    encode_request(Request::notification("history/entryUpdated", Json{{"sessionId", "s1"}, {"eventId", 42},
                                                                      {"entry", entry}}),
                   line);
    return line;
}

// A reply holding a page of entries, about `bytes` bytes long.
std::string history_page_line(std::size_t bytes) {
    Json items = Json::array();
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        items.push_back(history_entry(i));
        // The extra byte is the comma between items. The envelope is not counted, so the page ends
        // slightly over the target.
        size += json::to_compact(items.back()).size() + 1;
    }
    std::string line;
    Json result{{"items", items}, {"nextCursor", "cursor-1"}};
    line = R"({"jsonrpc":"2.0","id":12,"result":)" + json::to_compact(result) + "}";
    return line;
}

void decode(benchmark::State& state, const std::string& line) {
    for (auto _ : state) {
        auto decoded = decode_incoming(line);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void encode(benchmark::State& state, const std::string& line) {
    auto decoded = decode_incoming(line);
    // Refers into `decoded`, which must outlive the loop. A notification supplies params and a
    // reply its result; the line must decode and hold one of them.
    const Json& payload = decoded->params ? *decoded->params : *decoded->result;
    std::string out;
    for (auto _ : state) {
        out.clear();
        encode_request(Request::call(12, "history/page", payload), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the bytes of the request written, not of `line`, since the payload gets a new
    // envelope.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_DecodeNotification4K(benchmark::State& state) {
    // Static because the library may call this function several times while choosing an iteration
    // count; the line is built once.
    static const std::string line = notification_line(4096);
    decode(state, line);
}
void BM_EncodeNotification4K(benchmark::State& state) {
    static const std::string line = notification_line(4096);
    encode(state, line);
}
void BM_DecodeHistoryPage1M(benchmark::State& state) {
    static const std::string line = history_page_line(1 << 20);
    decode(state, line);
}
void BM_EncodeHistoryPage1M(benchmark::State& state) {
    static const std::string line = history_page_line(1 << 20);
    encode(state, line);
}

BENCHMARK(BM_DecodeNotification4K);
BENCHMARK(BM_EncodeNotification4K);
BENCHMARK(BM_DecodeHistoryPage1M);
BENCHMARK(BM_EncodeHistoryPage1M);

}  // namespace
// The library's own parser on the same page, for comparison.
namespace {
void BM_BaselineParse1M(benchmark::State& state) {
    static const std::string line = history_page_line(1 << 20);
    for (auto _ : state) {
        auto v = Json::parse(line);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_BaselineParse1M);
}  // namespace
