// Timing whole application frames for the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "event_loop/app.hpp"
#include "tui/buffer.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::bench {

// Draws the whole 200x60 screen once, then times each further frame.
inline void time_frames(benchmark::State& state, app::App& app) {
    tui::Buffer buf(tui::Rect{0, 0, 200, 60});
    auto draw = [&] {
        buf.reset();
        tui::Frame frame(buf, buf.area());
        app.draw(frame);
    };
    draw();
    for (auto _ : state) {
        draw();
        benchmark::DoNotOptimize(buf);
    }
}

}  // namespace qarv::bench
