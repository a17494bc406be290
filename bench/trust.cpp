// Drawing the workspace-trust dialog: 1,000 detected files at 200x60, the
// body laid out whole every frame (target: under 1 ms a frame). The second
// case scrolls the body by a row between frames, as a wheel or a held key does.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/trust_folders.hpp"

namespace {

using namespace qarv;

trust_folders::TrustFolders dialog(std::size_t files) {
    server::proto_trust::WorkspaceTrustDetails d;
    d.cwd = "/home/user/projects/service";
    d.repo_root = "/home/user/projects";
    d.available_decisions = {"trust_repo", "trust_cwd", "decline"};
    for (std::size_t i = 0; i < files; ++i) {
        d.detected_files.push_back("packages/module-" + std::to_string(i) + "/.qarv/agents/AGENTS.md");
    }
    d.repo_detected_files = {"AGENTS.md", ".qarv/config.toml"};
    d.settings_path = "/home/user/.qarv/config.toml";
    trust_folders::TrustFolders t;
    t.options = trust_folders::build_options(d);
    t.selected = 1;
    t.details = std::move(d);
    t.is_open = true;
    return t;
}

void BM_DrawDialog(benchmark::State& state) {
    auto t = dialog(static_cast<std::size_t>(state.range(0)));
    ui::mouse::Regions regions;
    ui::selection::region::Region document;
    tui::Buffer buf(tui::Rect{0, 0, 200, 60});
    const bool scrolling = state.range(1) != 0;
    for (auto _ : state) {
        buf.reset();
        regions.clear();
        ui::trust_folders::draw({t, regions, document}, buf, buf.area());
        if (scrolling) t.scroll = t.scroll >= t.max_scroll ? 0 : t.scroll + 1;
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_DrawDialog)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
