// One pointer move routed and shaped over a frame of 50 regions; resolving and
// extracting a whole 200x60 selection; the clipboard sequence of 1 MiB.
#include <benchmark/benchmark.h>

#include <string>

#include "event_loop/app.hpp"
#include "mouse/mouse.hpp"
#include "mouse/pointer.hpp"
#include "selection/flow.hpp"
#include "terminal/clipboard.hpp"
#include "event_loop/view.hpp"

namespace {

using namespace qarv;

// Times a pointer sweeping along row 30, one column per iteration, with each move routed and then
// shaped against the same app.
void BM_RouteAndShapeOverFiftyRegions(benchmark::State& state) {
    app::App app;
    auto& r = app.view->mouse.regions;
    // The background spans the frame, so each position lies in at least one region; with the 49
    // below it makes fifty.
    r.register_region(tui::Rect(0, 0, 200, 60), ui::mouse::MouseTarget::Background);
    // Lays three-cell regions on a diagonal, one per row. Only number 30 is on the pointer's row,
    // at columns 120 to 122.
    for (std::uint16_t i = 0; i < 49; ++i) {
        r.register_region(tui::Rect(static_cast<std::uint16_t>(i * 4), static_cast<std::uint16_t>(i % 50), 3, 1),
                          ui::mouse::MouseTarget::Toast);
    }
    std::uint16_t col = 0;
    for (auto _ : state) {
        tui::MouseEvent ev{tui::MouseKind::Moved, tui::MouseButton::Left, col, 30};
        benchmark::DoNotOptimize(mouse::route(app, ev));
        benchmark::DoNotOptimize(pointer::shape(app));
        col = static_cast<std::uint16_t>((col + 1) % 200);
    }
}
BENCHMARK(BM_RouteAndShapeOverFiftyRegions);

void BM_ResolveAndExtractFullFrame(benchmark::State& state) {
    tui::Buffer buf(tui::Rect(0, 0, 200, 60));
    const std::string row = "\u23A2 " + std::string(190, 'x') + " word_end";
    for (std::uint16_t y = 0; y < 60; ++y) buf.set_string(0, y, row, {});
    // The corners are the first and last cells of the frame, counted from zero.
    selection::flow::Selection sel{{0, 0}, {199, 59}, 0, false, true};
    for (auto _ : state) {
        // Resolving the selection to spans and extracting their text are timed together.
        auto spans = selection::flow::resolve(sel, 0, buf, buf.area(), {}, true);
        benchmark::DoNotOptimize(ui::selection::region::extract(buf, spans));
    }
}
BENCHMARK(BM_ResolveAndExtractFullFrame)->Unit(benchmark::kMicrosecond);

void BM_ClipboardSequenceOneMebibyte(benchmark::State& state) {
    // OSC 52 carries base64, which turns these 1,048,576 bytes into 1,398,104 characters.
    const std::string text(1 << 20, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(clipboard::osc52(clipboard::clean(text), false));
}
BENCHMARK(BM_ClipboardSequenceOneMebibyte)->Unit(benchmark::kMillisecond);

}  // namespace
