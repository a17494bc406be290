/*
 * Measures the time to wrap one long line at a wide and a narrow width. The text is built once
 * before the timed loop, and throughput counts its input bytes.
 */
#include "utils/text.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// About 1 MiB of prose on one line: words of varied length, some non-ASCII.
std::string one_mib_line() {
    const char* words[] = {"the", "quick", "brown", "fox", "jumps", "över", "lazy", "dogs", "漢字", "wrapping",
                           "extraordinarily", "a"};
    std::string s;
    s.reserve((1u << 20) + 32);
    for (std::size_t i = 0; s.size() < (1u << 20); ++i) {
        if (!s.empty()) s += ' ';
        // 7 and the 12 words share no factor, so indices run 0, 7, 2, 9 and onward through all
        // twelve before repeating.
        s += words[(i * 7) % std::size(words)];
    }
    return s;
}

void BM_WrapLine1MiB(benchmark::State& state) {
    const std::string line = one_mib_line();
    for (auto _ : state) {
        auto lines = qarv::utils::text::wrap_line(line, static_cast<std::size_t>(state.range(0)));
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
// At 8, the 15-letter word is wider than a whole line.
BENCHMARK(BM_WrapLine1MiB)->Arg(80)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
