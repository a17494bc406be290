// Syntax highlighting: tokenising throughput on three language samples (also
// with no pattern skipped by its bytes), the first use of the largest
// grammar, and a cache hit.
#include "ui/highlight.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ui/highlight/embedded.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/scanner.hpp"
#include "ui/theme/theme.hpp"

namespace {

namespace hl = qarv::ui::highlight;

// A sample from the test inputs, repeated to about 64 KiB.
std::string sample(const char* name) {
    std::ifstream in(std::string(QARV_DATA_DIR) + "/../tests/fixtures/highlight/inputs/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string one = ss.str();
    std::string s;
    while (!one.empty() && s.size() < 64 * 1024) s += one;
    return s;
}

void throughput(benchmark::State& state, const char* file, const char* language, bool skipping = true) {
    const std::string code = sample(file);
    hl::Scanner::use_prefilter(skipping);
    hl::set_budget(std::chrono::minutes(1));
    if (!hl::code(code, language)) state.SkipWithError("not highlighted");
    for (auto _ : state) {
        hl::cache::CACHE().clear();
        auto lines = hl::code(code, language);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(code.size()));
    hl::Scanner::use_prefilter(true);
}

void BM_Rust(benchmark::State& state) { throughput(state, "sample.rs", "rust"); }
void BM_Python(benchmark::State& state) { throughput(state, "sample.py", "python"); }
void BM_TypeScript(benchmark::State& state) { throughput(state, "sample.ts", "ts"); }
BENCHMARK(BM_Rust)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeScript)->Unit(benchmark::kMillisecond);
// The same with every pattern searched, none skipped by its bytes: the gain.
void BM_RustNoSkipping(benchmark::State& state) { throughput(state, "sample.rs", "rust", false); }
void BM_PythonNoSkipping(benchmark::State& state) { throughput(state, "sample.py", "python", false); }
void BM_TypeScriptNoSkipping(benchmark::State& state) { throughput(state, "sample.ts", "ts", false); }
BENCHMARK(BM_RustNoSkipping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonNoSkipping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeScriptNoSkipping)->Unit(benchmark::kMillisecond);

// A fresh grammar set each time: index, parse and compile of C++, then one
// line. Dropping the set again (never done in the program) is not counted.
void BM_FirstUseCpp(benchmark::State& state) {
    for (auto _ : state) {
        auto entries = hl::grammar::Registry::parse_index(*hl::embedded::file("index.json"));
        auto set = std::make_unique<hl::grammar::Registry>(
            std::move(*entries), [](std::string_view f) -> std::optional<std::string> {
                if (auto t = hl::embedded::file(f)) return std::string(*t);
                return std::nullopt;
            });
        hl::set_registry(set.get());
        hl::cache::CACHE().clear();
        auto lines = hl::code("int main() { return 0; }\n", "cpp");
        benchmark::DoNotOptimize(lines);
        state.PauseTiming();
        hl::set_registry(nullptr);
        lines.reset();
        set.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstUseCpp)->Unit(benchmark::kMillisecond);

void BM_CacheHit4KiB(benchmark::State& state) {
    std::string code = sample("sample.py").substr(0, 4096);
    hl::cache::CACHE().clear();
    if (!hl::code(code, "python")) state.SkipWithError("not highlighted");
    for (auto _ : state) {
        auto lines = hl::code(code, "python");
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_CacheHit4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
