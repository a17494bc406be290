// Parsing and sorting release versions, as the release check does with a
// package index's whole version list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "update_notifier/pep440.hpp"

namespace {

using namespace qarv::update_notifier::pep440;

// Makes the unsorted input that each timed pass parses into versions and then sorts. The fixed
// seed gives the same list on every run of a build. Only 32,000 different texts are possible, so
// repeats can occur among the 10,000.
std::vector<std::string> version_texts(std::size_t n) {
    std::mt19937 rng(440);
    const char* suffixes[] = {"", "a1", "b2", "rc1", ".post1", ".dev3", "rc2.dev1", "+local.7"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(std::to_string(rng() % 5) + "." + std::to_string(rng() % 40) + "." + std::to_string(rng() % 20) +
                      suffixes[rng() % 8]);
    return out;
}

void BM_ParseAndSort10k(benchmark::State& state) {
    const auto texts = version_texts(10'000);
    for (auto _ : state) {
        // A fresh vector each pass keeps the sort from starting on sorted data.
        std::vector<Pep440Version> versions;
        versions.reserve(texts.size());
        // Texts that do not parse are left out.
        for (const auto& t : texts)
            if (auto v = parse_pep440_version(t)) versions.push_back(std::move(*v));
        std::sort(versions.begin(), versions.end());
        benchmark::DoNotOptimize(versions.data());
    }
}
BENCHMARK(BM_ParseAndSort10k)->Unit(benchmark::kMillisecond);

}  // namespace
