// Frame drawing: a full 200x60 frame of mixed styled text painted, diffed and
// written, and a frame in which one cell changed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "terminal/resync_backend.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/widgets.hpp"

namespace {

using namespace qarv::tui;

// Makes 60 lines, each filled until it is at least 200 columns wide. The variant shifts both the
// word and the style by one, so the span at a given place in a row differs in both between
// variants 0 and 1.
Text mixed_text(int variant) {
    const Style styles[] = {
        Style(),
        Style().with_fg(colors::Cyan).add(Modifier::BOLD),
        Style().with_fg(Color::rgb(200, 120, 40)),
        Style().with_fg(colors::DarkGray).add(Modifier::DIM),
        Style().with_bg(Color::indexed(236)).add(Modifier::ITALIC),
    };
    const char* words[] = {"function", "→", "value", "中文", "résumé", "x", "return", "0x1f", "//", "note:"};
    Text t;
    for (int row = 0; row < 60; ++row) {
        Line line;
        int width = 0;
        for (int i = 0; width < 200; ++i) {
            // Row 1, i = 2, variant 0: (7 + 6) % 10 = 3 picks "中文" and (1 + 2) % 5 = 3 picks the
            // dim style.
            const char* w = words[(row * 7 + i * 3 + variant) % 10];
            line.push(Span(std::string(w) + " ", styles[(row + i + variant) % 5]));
            // Counts terminal columns, not bytes: "中文" with its space is 5 columns but 7 bytes.
            width += line.spans.back().width();
        }
        t.lines.push_back(std::move(line));
    }
    return t;
}

// The order of the members matters: the backend is built on out and the terminal on the backend,
// so each must be declared after the one it uses. The size comes from a fixed callback, so no real
// terminal is asked.
struct Rig {
    StringWriter out;
    qarv::resync_backend::ResyncBackend backend{out, qarv::resync_backend::make_pending_resync(),
                                                [] { return Size{200, 60}; }};
    Terminal term{backend};
};

void BM_FullFrame(benchmark::State& state) {
    Rig rig;
    Paragraph a(mixed_text(0));
    Paragraph b(mixed_text(1));
    std::size_t bytes = 0;
    bool flip = false;
    for (auto _ : state) {
        // Alternating the two texts keeps the diff busy; drawing the same one twice would leave
        // nothing to write.
        const Paragraph& p = flip ? a : b;
        flip = !flip;
        rig.term.draw([&](Frame& f) { f.render_widget(p, f.area()); });
        // Read before take(), and overwritten on each pass, so the counter reports the last frame.
        bytes = rig.out.bytes().size();
        rig.out.take();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

void BM_OneCellFrame(benchmark::State& state) {
    Rig rig;
    Paragraph p(mixed_text(0));
    // Paint the text once; each frame then copies it and changes one cell.
    Buffer base(Rect(0, 0, 200, 60));
    p.render(base.area(), base);
    const std::string marks[] = {"a", "b"};
    int i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        rig.term.draw([&](Frame& f) {
            Buffer& buf = f.buffer_mut();
            buf = base;
            // The mark alternates between "a" and "b", so from the second pass on this is the one
            // cell that differs from the frame before. The first pass has no earlier text to
            // compare with and paints everything.
            buf.cell(100, 30)->set_symbol(marks[i & 1]);
        });
        ++i;
        bytes = rig.out.bytes().size();
        rig.out.take();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneCellFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
