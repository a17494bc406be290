// The MCP screen's rows for 1,000 sources filtered by a two-letter query
// (target: under 1 ms), and one whole frame of the screen at 200×60 (target:
// under 5 ms). Both are rebuilt several times per frame and key, uncached.
#include <benchmark/benchmark.h>

#include <string>

#include "mcp/rows.hpp"
#include "ui/mcp.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;

mcp::MCPApp bench_screen(int sources) {
    mcp::MCPApp app;
    app.open = true;
    for (int s = 0; s < sources; ++s) {
        mcp::MCPSourceSummary src;
        src.name = "server-" + std::to_string(s);
        src.display_name = s % 2 ? "Server Number " + std::to_string(s) : "";
        src.kind = s % 5 ? mcp::MCPSourceKind::server : mcp::MCPSourceKind::connector;
        src.transport = "streamable-http";
        src.status = s % 7 ? mcp::MCPSourceStatus::connected : mcp::MCPSourceStatus::needs_auth;
        for (int t = 0; t < s % 4; ++t) src.tools.push_back({"tool_" + std::to_string(t), "", t % 3 != 0});
        app.state.sources.push_back(std::move(src));
    }
    app.selected = 1;
    return app;
}

void BM_RowsWithQuery(benchmark::State& state) {
    mcp::MCPApp app = bench_screen(static_cast<int>(state.range(0)));
    app.search.text = "s3";
    for (auto _ : state) {
        auto rows = mcp::rows::rows(app);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RowsWithQuery)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_WholeFrame(benchmark::State& state) {
    ui::theme::registry::set_active_index(0);
    mcp::MCPApp app = bench_screen(static_cast<int>(state.range(0)));
    tui::Buffer buf(tui::Rect(0, 0, 200, 60));
    ui::mouse::Regions regions;
    for (auto _ : state) {
        regions.clear();
        ui::mcp::draw(app, true, ui::Surroundings{}, regions, buf, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_WholeFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
