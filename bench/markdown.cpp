// Markdown preparation at width 100: a 16 KiB and a 256 KiB answer, a cache
// hit, a 40 x 500 table narrowed at width 80, and wide tables. The parser's
// table time grows much faster than the column count, so a row of more than
// 256 cells turns its table into plain lines:
//
//   BM_Table256Columns        20 rows of 256 columns, the widest table still parsed as one
//   BM_Table4000Columns       20 rows of 4,000 columns, shown as plain lines by the guard
//   BM_GuardedTable200x5000   200 rows of 5,000 columns, the same (target < 50 ms)
//   BM_EstimateAgainstHeap    the cache's size estimate of a prepared text against the
//                             heap it takes, per byte of source (tables and code, prose)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "ui/markdown.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv::ui::markdown;

std::string answer(std::size_t bytes) {
    const std::string chunk =
        "## Section\n\nSome *emphasis*, **strong** text, `inline code` and a [link](https://example.org) "
        "with a bare address example.com in it.\n\n- first item\n- second item\n  1. nested\n  2. again\n\n"
        "```cpp\nint main() {\n\treturn 0;\n}\n```\n\n| a | b |\n|---|---|\n| one | two |\n\n> quoted line\n\n";
    std::string s;
    while (s.size() < bytes) s += chunk;
    return s;
}

std::string table(std::size_t rows, std::size_t cols, std::string_view cell) {
    std::string s = "|";
    for (std::size_t c = 0; c < cols; ++c) s += " h |";
    s += "\n|";
    for (std::size_t c = 0; c < cols; ++c) s += "---|";
    s += "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        s += "|";
        for (std::size_t c = 0; c < cols; ++c) (s += " ") += std::string(cell) + " |";
        s += "\n";
    }
    return s;
}

void prepare_text(benchmark::State& state, const std::string& source, std::uint16_t width) {
    qarv::ui::theme::registry::set_active_index(11);
    for (auto _ : state) benchmark::DoNotOptimize(prepare(source, width, TRANSCRIPT_OPTIONS, false));
}

void BM_Prepare16KiB(benchmark::State& state) { prepare_text(state, answer(16 * 1024), 100); }
void BM_Prepare256KiB(benchmark::State& state) { prepare_text(state, answer(256 * 1024), 100); }
void BM_NarrowedTable40x500(benchmark::State& state) {
    prepare_text(state, table(500, 40, "some words here"), 80);
}
void BM_Table256Columns(benchmark::State& state) { prepare_text(state, table(20, 256, "x"), 100); }
void BM_Table4000Columns(benchmark::State& state) { prepare_text(state, table(20, 4000, "x"), 100); }
void BM_GuardedTable200x5000(benchmark::State& state) { prepare_text(state, table(200, 5000, "x"), 100); }

void BM_CacheHit(benchmark::State& state) {
    qarv::ui::theme::registry::set_active_index(11);
    cache::MarkdownCache c;
    const std::vector<std::string> parts{answer(16 * 1024)};
    c.prepare(0, 1, 100, 11, parts);
    for (auto _ : state) benchmark::DoNotOptimize(c.prepare(0, 1, 100, 11, parts));
}

// Heap taken by the prepared text against retained_bytes, per source byte.
void estimate_against_heap(benchmark::State& state, const std::string& source) {
    qarv::ui::theme::registry::set_active_index(11);
    prepare(source, 100, TRANSCRIPT_OPTIONS, false);  // grammars compiled, buffers grown
    double heap = 0, estimate = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto p = std::make_shared<const PreparedMarkdown>(prepare(source, 100, TRANSCRIPT_OPTIONS, false));
        heap = static_cast<double>(mallinfo2().uordblks - before);
        estimate = static_cast<double>(p->retained_bytes());
    }
    state.counters["heap_per_byte"] = heap / static_cast<double>(source.size());
    state.counters["estimate_per_byte"] = estimate / static_cast<double>(source.size());
}
void BM_EstimateAgainstHeapTables(benchmark::State& state) {
    const std::string block = "| name | kind | size | note |\n|---|---|---|---|\n| id | text | 8 | the key |\n"
                              "| revision | u64 | 8 | bumped on change |\n\n```cpp\nstd::string out;\n"
                              "write_compact(value, out);\n```\n\n";
    std::string s;
    while (s.size() < 256 * 1024) s += block;
    estimate_against_heap(state, s);
}
void BM_EstimateAgainstHeapProse(benchmark::State& state) { estimate_against_heap(state, answer(256 * 1024)); }

}  // namespace

BENCHMARK(BM_EstimateAgainstHeapTables)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EstimateAgainstHeapProse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Prepare16KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prepare256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHit);
BENCHMARK(BM_NarrowedTable40x500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table256Columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table4000Columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedTable200x5000)->Unit(benchmark::kMillisecond);
