// Pastes in the composer: display metadata over a large prompt, the rewriting
// of bare image paths after each keystroke, and a very large bracketed paste.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "composer/collapsed_pastes.hpp"
#include "composer/input.hpp"
#include "composer/paste_path.hpp"
#include "event_loop/app.hpp"
#include "composer/chat_input.hpp"

namespace {

using namespace qarv;

// 64 remembered pastes of 64 KiB in a 1 MiB prompt holding 16 of them.
void BM_DisplayMetadata(benchmark::State& state) {
    collapsed_pastes::CollapsedPastes pastes;
    std::string prompt;
    for (int i = 0; i < 64; ++i) {
        std::string p(64 * 1024, static_cast<char>('a' + i % 26));
        p += std::to_string(i);
        if (i % 4 == 0) prompt += p + "\n";
        pastes.remember(std::make_shared<const std::string>(std::move(p)));
    }
    prompt.resize(1 << 20, 'z');
    for (auto _ : state) benchmark::DoNotOptimize(pastes.display(prompt));
}
BENCHMARK(BM_DisplayMetadata)->Unit(benchmark::kMillisecond);

void BM_RewriteNoTrigger(benchmark::State& state) {
    std::string text;
    while (text.size() < 10000) text += "plain words typed in the composer ";
    text.resize(10000);
    for (auto _ : state) benchmark::DoNotOptimize(paste_path::rewrite_bare_image_paths_with_spans(text));
}
BENCHMARK(BM_RewriteNoTrigger)->Unit(benchmark::kMicrosecond);

void BM_RewriteHundredPaths(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "/home/u/p/shot" + std::to_string(i) + ".png and some words between ";
    text.resize(10000, 'w');
    for (auto _ : state) benchmark::DoNotOptimize(paste_path::rewrite_bare_image_paths_with_spans(text));
}
BENCHMARK(BM_RewriteHundredPaths)->Unit(benchmark::kMicrosecond);

// A 10 MiB paste collapsed into its label, as the event loop routes it.
void BM_TenMebibytePaste(benchmark::State& state) {
    std::string paste;
    while (paste.size() < (10u << 20)) paste += "a line of pasted log output, rather long and dull\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<app::App>();
        state.ResumeTiming();
        input::handle_paste(*app, paste);
        benchmark::DoNotOptimize(app->composer->text);
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TenMebibytePaste)->Unit(benchmark::kMillisecond);

}  // namespace
