// Syntax highlighting: tokenising throughput on three language samples (also
// with no pattern skipped by its bytes), the first use of the largest
// grammar, the first C++ fence of a fresh process, and a cache hit.
#include "ui/highlight.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ui/highlight/embedded.hpp"
#include "ui/highlight/grammar.hpp"
#include "ui/highlight/scanner.hpp"
#include "ui/markdown.hpp"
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
        hl::set_registry(nullptr);  // forgets the tokenising kept for code that grows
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

// The fresh process: prepares an answer with a C++ fence as a frame would and
// prints the milliseconds until the fence is drawn, then until it is drawn
// highlighted. "inline" compiles the grammar while drawing (the first frame
// waits for it); "deferred" hands the compile to a thread and draws plain.
int first_fence(bool deferred) {
    namespace md = qarv::ui::markdown;
    using Clock = std::chrono::steady_clock;
    const std::string source =
        "The fix:\n\n```cpp\n#include <vector>\n\ntemplate <typename T>\nstruct Stack {\n"
        "    std::vector<T> items;  // grows\n    void push(const T& t) { items.push_back(t); }\n};\n```\n";
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    std::thread worker;
    if (deferred) {
        hl::defer_compiles([&](std::function<void()> job) { worker = std::thread(std::move(job)); },
                           [&] {
                               std::lock_guard lock(mutex);
                               ready = true;
                               cv.notify_all();
                           });
    }
    const auto start = Clock::now();
    auto drawn = md::prepare(source, 100, md::TRANSCRIPT_OPTIONS, false);
    const auto drawn_at = Clock::now();
    auto highlighted_at = drawn_at;
    if (deferred) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return ready; });
        lock.unlock();
        auto again = md::prepare(source, 100, md::TRANSCRIPT_OPTIONS, false);
        highlighted_at = Clock::now();
        benchmark::DoNotOptimize(again);
        worker.join();
    }
    benchmark::DoNotOptimize(drawn);
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    std::printf("%.3f %.3f\n", ms(drawn_at), ms(highlighted_at));
    return 0;
}

void BM_FirstFenceFreshProcess(benchmark::State& state, const char* mode) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return state.SkipWithError("no /proc/self/exe");
    self[n] = '\0';
    const std::string command = std::string("QARV_BENCH_FIRST_FENCE=") + mode + " '" + self + "'";
    double highlighted = 0;
    for (auto _ : state) {
        FILE* child = ::popen(command.c_str(), "r");
        double drawn_ms = 0, highlighted_ms = 0;
        const bool read = child && std::fscanf(child, "%lf %lf", &drawn_ms, &highlighted_ms) == 2;
        if (child) ::pclose(child);
        if (!read) return state.SkipWithError("the child reported nothing");
        state.SetIterationTime(drawn_ms / 1000.0);
        highlighted += highlighted_ms;
    }
    state.counters["highlighted_ms"] = highlighted / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_FirstFenceFreshProcess, inline, "inline")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_FirstFenceFreshProcess, deferred, "deferred")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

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

int main(int argc, char** argv) {
    if (const char* mode = std::getenv("QARV_BENCH_FIRST_FENCE")) return first_fence(std::strcmp(mode, "deferred") == 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
