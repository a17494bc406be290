// Indexing a generated tree of 100,000 files with the directory walk, and
// ranking 100,000 paths for a three-letter query; one key's ranking over a
// workspace of 200,000 files, for queries that match a few entries and ones
// that match nearly all.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "utils/file_index.hpp"
#include "utils/file_match.hpp"

namespace {

namespace fs = std::filesystem;
using qarv::utils::file_index::FileIndex;
using qarv::utils::file_match::PathMap;

// 10 x 10 x 10 directories of 100 files each.
std::string path_of(int a, int b, int c, int f) {
    return "pkg_" + std::to_string(a) + "/module_" + std::to_string(b) + "/component_" + std::to_string(c) +
           "/source_file_" + std::to_string(f) + ".rs";
}

const fs::path& tree() {
    static fs::path root = [] {
        std::string tmpl = (fs::temp_directory_path() / "qarv-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        fs::path r = tmpl;
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 10; ++c) {
                    fs::create_directories(r / path_of(a, b, c, 0).substr(0, path_of(a, b, c, 0).rfind('/')));
                    for (int f = 0; f < 100; ++f) std::ofstream(r / path_of(a, b, c, f));
                }
        std::ofstream(r / ".ignore") << "*.tmp\n";
        return r;
    }();
    return root;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(tree(), ec);
    }
};

void BM_IndexWalk100k(benchmark::State& state) {
    static Cleanup cleanup;
    const fs::path& root = tree();
    std::size_t entries = 0;
    double bytes = 0;
    for (auto _ : state) {
        asio::io_context ctx;
        std::size_t before = mallinfo2().uordblks;
        // A git that fails: the listing comes from the walk.
        FileIndex index = FileIndex::start(ctx.get_executor(), root, {"/bin/false", std::nullopt});
        asio::co_spawn(ctx, index.version().changed(), asio::detached);
        ctx.run();
        entries = index.read([](const PathMap& m) { return m.size(); });
        bytes = static_cast<double>(mallinfo2().uordblks - before);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["heap_MB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_IndexWalk100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Rank100k(benchmark::State& state) {
    PathMap index;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
                for (int f = 0; f < 100; ++f) index.emplace(path_of(a, b, c, f), false);
    // "cmp" is a subsequence of every path, the costliest case.
    for (auto _ : state) benchmark::DoNotOptimize(qarv::utils::file_match::matching(index, "cmp", 100));
}
BENCHMARK(BM_Rank100k)->Unit(benchmark::kMillisecond);

// 200 directories of 1,000 files, and one file past them in key order.
const PathMap& index200k() {
    static const PathMap index = [] {
        PathMap m;
        for (int d = 0; d < 200; ++d) {
            const std::string dir = "d" + std::to_string(d);
            m.emplace(dir, true);
            for (int f = 0; f < 1000; ++f) m.emplace(dir + "/f" + std::to_string(f), false);
        }
        m.emplace("zzz", true);
        m.emplace("zzz/needle.txt", false);
        return m;
    }();
    return index;
}

// The query is the benchmark's label; the figure is one key's ranking.
void BM_Rank200k(benchmark::State& state, const char* query) {
    const PathMap& index = index200k();
    std::size_t found = 0;
    for (auto _ : state) {
        auto hits = qarv::utils::file_match::matching(index, query, 100);
        found = hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_Rank200k, needle, "needle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rank200k, d199_f999, "d199/f999")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rank200k, f9, "f9")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rank200k, d, "d")->Unit(benchmark::kMillisecond);

}  // namespace
