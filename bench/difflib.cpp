// The line differ on edit-sized inputs.
//
//   BM_OnePercentChanged   two 5,000-line texts, every 100th line changed (target < 5 ms)
//   BM_RepeatedLine        a 10,000-line new text of one repeated line, which the
//                          popular-line rule keeps from starting matches (target < 5 ms)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/transcript/difflib.hpp"

namespace {

using qarv::ui::transcript::difflib::Lines;
using qarv::ui::transcript::difflib::unified_diff;

Lines views(const std::vector<std::string>& lines) { return Lines(lines.begin(), lines.end()); }

void BM_OnePercentChanged(benchmark::State& state) {
    std::vector<std::string> old_text, new_text;
    for (int i = 0; i < 5000; ++i) {
        old_text.push_back("    let value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ");");
        new_text.push_back(i % 100 == 50 ? "    // changed line " + std::to_string(i) : old_text.back());
    }
    const Lines a = views(old_text), b = views(new_text);
    for (auto _ : state) benchmark::DoNotOptimize(unified_diff(a, b, 2));
}
BENCHMARK(BM_OnePercentChanged)->Unit(benchmark::kMillisecond);

void BM_RepeatedLine(benchmark::State& state) {
    std::vector<std::string> old_text(10000, "}"), new_text(10000, "}");
    old_text[5000] = "old middle";
    new_text[5000] = "new middle";
    const Lines a = views(old_text), b = views(new_text);
    for (auto _ : state) benchmark::DoNotOptimize(unified_diff(a, b, 2));
}
BENCHMARK(BM_RepeatedLine)->Unit(benchmark::kMillisecond);

}  // namespace
