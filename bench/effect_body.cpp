// A transcript frame at 200x60 with one shell call open whose body is 10,000
// lines long, the end of the body in view (target < 2 ms per unchanged frame).
//
//   BM_ExpandedShellBodyFrame/0   the output as structured "stdout"
//   BM_ExpandedShellBodyFrame/1   the output as plain "outputText"
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "mouse/regions.hpp"
#include "selection/region.hpp"
#include "transcript/transcript.hpp"
#include "tui/buffer.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/theme.hpp"
#include "ui/transcript/draw.hpp"

namespace {

using qarv::transcript::Json;

void BM_ExpandedShellBodyFrame(benchmark::State& state) {
    qarv::ui::theme::registry::set_active_index(11);
    std::string output;
    for (int i = 0; i < 10000; ++i) output += "build step " + std::to_string(i) + ": compiling src/module_" + std::to_string(i) + ".cpp\n";
    Json call{{"id", "call-1"},
              {"type", "effect"},
              {"detail", {{"kind", "shell"}, {"toolName", "shell"}, {"display", {{"verb", "Ran"}, {"message", "make"}}}}},
              {"state", {{"status", "completed"}}}};
    if (state.range(0) == 0) {
        call["state"]["output"] = Json{{"stdout", output}};
    } else {
        call["state"]["outputText"] = output;
    }

    qarv::transcript::Transcript transcript;
    transcript.insert(call, true);
    qarv::utils::transcript_cache::TranscriptCache cache;
    qarv::ui::markdown::cache::MarkdownCache markdown;
    const std::vector<qarv::tui::Line> banner{qarv::tui::Line("banner")};
    const std::optional<std::string> promo;
    const std::set<std::string> expanded{"call-1"};
    std::uint16_t offset = 0, target = 0, last_height = 0;
    bool at_top = false, scrollbar = false;
    std::optional<qarv::utils::scroll::ScrollAnchor> anchor;
    std::optional<std::size_t> jump;
    std::vector<qarv::ui::transcript::EntryRegion> regions;
    std::vector<qarv::ui::transcript::VisibleLink> links;
    std::vector<qarv::ui::transcript::DiffGutterRegion> gutters;
    std::vector<qarv::selection::table::TableCellHit> cells;
    std::vector<qarv::utils::scroll::VisibleEntry> visible;
    qarv::ui::transcript::Viewport viewport;
    qarv::selection::region::Region region;
    qarv::mouse::Regions mouse;
    qarv::tui::Buffer buf{qarv::tui::Rect{0, 0, 200, 60}};
    auto frame = [&] {
        buf.reset();
        mouse.clear();
        qarv::ui::transcript::DrawState s{
            .transcript = transcript,
            .cache = cache,
            .markdown = &markdown,
            .banner = banner,
            .promo = promo,
            .placeholder = std::nullopt,
            .expanded = expanded,
            .scroll = {offset, target, last_height, at_top, anchor, jump, scrollbar},
            .hits = {regions, links, gutters, cells, visible},
            .viewport = viewport,
            .region = region,
            .mouse_regions = mouse,
            .theme_index = 11,
        };
        qarv::ui::transcript::draw(s, buf, qarv::tui::Rect{0, 0, 200, 60});
    };
    frame();
    for (auto _ : state) frame();
}
BENCHMARK(BM_ExpandedShellBodyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
