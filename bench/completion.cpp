// One keystroke's completion refresh for a path mention against a workspace of
// 100,000 files (on the loop, and until the paths are shown), and for a slash
// command.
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

// A path query over 100,000 files is ranked off the loop: the loop's part of
// a key (the query handed over), and a key until its ranked paths are shown.
// Each key alternates between two queries that every path matches, the
// costliest kind.
void type_path_key(qarv::app::App& app, std::size_t key) {
    const char* texts[] = {"look at @cmp", "look at @cmq"};
    app.composer->text = texts[key % 2];
    app.composer->cursor = app.composer->text.size();
    qarv::completion_manager::refresh(app);
}

void BM_RefreshPathQuery100k(benchmark::State& state) {
    qarv::app::App app;
    app.file_index = workspace().index;
    std::size_t key = 0;
    for (auto _ : state) {
        type_path_key(app, key++);
        benchmark::DoNotOptimize(app.completion.entries.data());
    }
}
BENCHMARK(BM_RefreshPathQuery100k)->Unit(benchmark::kMicrosecond);

// The loop's side waits as the event loop does, on the rankings' watch,
// whose wake-ups run on the workspace's context.
asio::awaitable<void> show_ranking(qarv::app::App& app) {
    auto& rankings = app.file_index->rankings();
    while (qarv::completion_manager::ranking_pending(app)) {
        if (!co_await rankings.changed()) co_return;
        const auto ranking = rankings.borrow();
        qarv::completion_manager::apply_ranking(app, ranking.serial, ranking.mentions);
    }
}

void BM_PathQueryShown100k(benchmark::State& state) {
    qarv::app::App app;
    app.file_index = workspace().index;
    asio::io_context& ctx = workspace().ctx;
    std::size_t key = 0;
    for (auto _ : state) {
        type_path_key(app, key++);
        asio::co_spawn(ctx, show_ranking(app), asio::detached);
        ctx.restart();
        ctx.run();
    }
    state.counters["entries"] = static_cast<double>(app.completion.entries.size());
}
BENCHMARK(BM_PathQueryShown100k)->Unit(benchmark::kMillisecond)->UseRealTime();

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
