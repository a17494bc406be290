// The project picker at its limit: a reply of 10,000 projects with three
// repositories each. Every key in the list rebuilds the rows, so building
// them with a one-letter query must stay well under 5 ms; decoding the whole
// reply must stay under 30 ms, and one frame at 200x60 under 2 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/mouse/regions.hpp"
#include "qarv_code_project/items.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "ui/selection/region.hpp"
#include "server/proto_projects.hpp"
#include "tui/buffer.hpp"
#include "ui/qarv_code_project.hpp"

namespace {

namespace pp = qarv::server::proto_projects;
using qarv::server::json::Json;

constexpr int kProjects = 10000;

// Every project holds this repository among three, under names of mixed case.
Json large_reply() {
    Json projects = Json::array();
    for (int i = 0; i < kProjects; ++i) {
        const std::string n = std::to_string(i);
        projects.push_back({{"projectId", "p" + n},
                            {"name", (i % 2 ? "Service " : "web Project ") + n},
                            {"repositories",
                             Json::array({{{"repoUrl", "https://code.example.com/Team/Lib" + n + ".git"}},
                                          {{"repoUrl", "git@code.example.com:team/app.git"}},
                                          {{"repoUrl", "https://code.example.com/other/tools-" + n}}})},
                            {"isReadOnly", i % 97 == 0}});
    }
    return {{"pickerId", "P1"},
            {"view",
             {{"context", {{"repoUrl", "https://code.example.com/Team/App.git"}, {"repoName", "App"}}},
              {"state", {{"projects", projects}, {"nextCursor", "c1"}}},
              {"git", {{"branch", "main"}}}}}};
}

pp::PickerView large_view() {
    static const pp::PickerView view = qarv::server::record::decode<pp::OpenResponse>(large_reply())->view;
    return view;
}

void BM_ProjectItems(benchmark::State& state) {
    const pp::PickerView view = large_view();
    for (auto _ : state) {
        auto rows = qarv::qarv_code_project::items::build_project_picker_items(view, "s");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ProjectItems)->Unit(benchmark::kMillisecond);

void BM_ProjectReplyDecode(benchmark::State& state) {
    const Json reply = large_reply();
    for (auto _ : state) {
        auto decoded = qarv::server::record::decode<pp::OpenResponse>(reply);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_ProjectReplyDecode)->Unit(benchmark::kMillisecond);

void BM_ProjectPickerFrame(benchmark::State& state) {
    qarv::qarv_code_project::State s;
    s.view = large_view();
    s.shown = true;
    s.show_picker();
    s.selection = s.items.size() / 2;
    s.search_focused = false;
    qarv::tui::Buffer buf(qarv::tui::Rect(0, 0, 200, 60));
    const qarv::ui::Surroundings around;
    for (auto _ : state) {
        qarv::ui::mouse::Regions regions;
        qarv::ui::selection::region::Region document;
        qarv::ui::qarv_code_project::draw(s, true, around, regions, document, buf, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ProjectPickerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
