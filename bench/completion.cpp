// One keystroke's completion refresh for a path mention against a workspace of
// 100,000 files, and for a slash command. The target for the path query is
// under 10 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "composer/completion_manager.hpp"
#include "event_loop/app.hpp"
#include "utils/file_index.hpp"
#include "composer/chat_input.hpp"

namespace {

namespace fs = std::filesystem;
using qarv::utils::file_index::FileIndex;

// 10 x 10 x 10 directories of 100 files each.
fs::path make_tree() {
    std::string tmpl = (fs::temp_directory_path() / "qarv-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    fs::path root = tmpl;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c) {
                const fs::path dir = root / ("pkg_" + std::to_string(a)) / ("module_" + std::to_string(b)) /
                                     ("component_" + std::to_string(c));
                fs::create_directories(dir);
                for (int f = 0; f < 100; ++f) std::ofstream(dir / ("source_file_" + std::to_string(f) + ".rs"));
            }
    return root;
}

struct Workspace {
    Workspace() : root(make_tree()) {
        // A git that fails: the listing comes from the walk.
        index = std::make_shared<FileIndex>(FileIndex::start(ctx.get_executor(), root, {"/bin/false", std::nullopt}));
        asio::co_spawn(ctx, index->version().changed(), asio::detached);
        ctx.run();
    }
    ~Workspace() {
        index.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    asio::io_context ctx;
    fs::path root;
    std::shared_ptr<FileIndex> index;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void BM_RefreshPathQuery100k(benchmark::State& state) {
    qarv::app::App app;
    app.file_index = workspace().index;
    app.composer->text = "look at @cmp";  // a subsequence of every path: the costliest query
    app.composer->cursor = app.composer->text.size();
    for (auto _ : state) {
        qarv::completion_manager::refresh(app);
        benchmark::DoNotOptimize(app.completion.entries.data());
    }
    state.counters["entries"] = static_cast<double>(app.completion.entries.size());
}
BENCHMARK(BM_RefreshPathQuery100k)->Unit(benchmark::kMillisecond);

void BM_RefreshSlashCommand(benchmark::State& state) {
    qarv::app::App app;
    app.skills = {{"review", "Review the changes"}, {"release-notes", "Write release notes"}};
    app.composer->text = "/re";
    app.composer->cursor = app.composer->text.size();
    for (auto _ : state) {
        qarv::completion_manager::refresh(app);
        benchmark::DoNotOptimize(app.completion.entries.data());
    }
}
BENCHMARK(BM_RefreshSlashCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
