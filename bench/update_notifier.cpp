// The release check's pure work: parsing and sorting a package index's version
// list, and reading a whole index answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "server/json.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/pep440.hpp"

namespace {

using namespace qarv::update_notifier::pep440;

// The fixed seed gives repeated runs of one build the same list. There are 5 × 40 × 20 × 8 =
// 32,000 possible texts, so a long list can hold the same version more than once.
std::vector<std::string> version_texts(std::size_t n) {
    std::mt19937 rng(440);
    // Covers pre-release, post-release, development and local forms, whose order is not that of
    // their text: under PEP 440, 1.0.dev3 < 1.0a1 < 1.0rc2.dev1 < 1.0+local.7 < 1.0.post1.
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
        // Rebuilt on each pass because the sort works in place; sorting an already sorted vector
        // again would time a different case.
        std::vector<Pep440Version> versions;
        versions.reserve(texts.size());
        for (const auto& t : texts)
            if (auto v = parse_pep440_version(t)) versions.push_back(std::move(*v));
        std::sort(versions.begin(), versions.end());
        benchmark::DoNotOptimize(versions.data());
    }
}
BENCHMARK(BM_ParseAndSort10k)->Unit(benchmark::kMillisecond);

// An index answer of 10,000 files (about 5 MiB of JSON with the usual members).
void BM_IndexAnswer10kFiles(benchmark::State& state) {
    using qarv::server::json::Json;
    const auto texts = version_texts(10'000);
    Json doc = Json::object();
    doc["versions"] = Json::array();
    doc["files"] = Json::array();
    for (const auto& t : texts) {
        doc["versions"].push_back(t);
        Json file = Json::object();
        file["filename"] = "zorvane_qarv-" + t + "-py3-none-any.whl";
        // The 300 filler characters are the largest part of an entry. With the hash and the other
        // members a file comes to a little over 500 bytes, which is how 10,000 of them reach the
        // size given above.
        file["url"] = "https://files.example/packages/" + std::string(300, 'x') + "/zorvane_qarv-" + t + ".whl";
        file["hashes"] = Json::object({{"sha256", std::string(64, 'a')}});
        file["requires-python"] = ">=3.10";
        file["yanked"] = false;
        doc["files"].push_back(std::move(file));
    }
    const std::string text = doc.dump();
    state.counters["bytes"] = static_cast<double>(text.size());
    const bool parse_text = state.range(0) != 0;
    // Parsed once, outside the timed loop, so the 0 case pays only for parse_response. The
    // difference between the two cases is then the cost of reading the text as JSON.
    const auto parsed = qarv::server::json::parse(text);
    for (auto _ : state) {
        if (parse_text) {
            auto value = qarv::update_notifier::gateway::read_index_answer(text);
            benchmark::DoNotOptimize(qarv::update_notifier::gateway::parse_response(*value));
        } else {
            benchmark::DoNotOptimize(qarv::update_notifier::gateway::parse_response(*parsed));
        }
    }
}
// 1: the body's text read as JSON and then the answer; 0: the answer from the read JSON.
BENCHMARK(BM_IndexAnswer10kFiles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
