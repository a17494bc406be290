// Transcript view frame cost at 200×60: the frame follows the visible rows, so
// unchanged entries answer from the memo and only rows in view are rendered.
//
//   BM_StreamingFrame/N         one entry streaming, a frame each update (target < 1 ms at 10,000)
//   BM_UnchangedFrame/N         nothing changed; 100,000 within 1.2× of 10 (answers of
//                               several paragraphs, so that 10 entries fill the screen too
//                               and both frames paint the same number of rows)
//   BM_ResizeByOneColumn/10000  a one-column resize re-measures everything (target < 100 ms)
#include <benchmark/benchmark.h>

#include <string>

#include "transcript_scene.hpp"

namespace {

using qarv::transcript::Json;

Json message(const std::string& id, const std::string& role, const std::string& text) {
    return Json{{"id", id}, {"type", "message"}, {"role", role},
                {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

struct Scene : qarv::bench::TranscriptScene {
    explicit Scene(std::size_t entries, std::size_t paragraphs = 1) {
        std::string answer = "An *answer* with `code` and a [link](https://example.org).";
        for (std::size_t p = 1; p < paragraphs; ++p) answer += "\n\nParagraph " + std::to_string(p) + " of the answer.";
        for (std::size_t i = 0; i < entries; ++i) {
            const std::string id = "e" + std::to_string(i);
            if (i % 2 == 0) {
                transcript.insert(message(id, "user", "question number " + std::to_string(i)), true);
            } else {
                transcript.insert(message(id, "assistant", answer), true);
            }
        }
    }
};

void BM_StreamingFrame(benchmark::State& state) {
    Scene scene(static_cast<std::size_t>(state.range(0)));
    scene.transcript.insert(message("live", "assistant", "start"), false);
    scene.frame(200);
    std::string text = "start";
    std::size_t tokens = 0;
    for (auto _ : state) {
        // Replies of up to 64 tokens, one after the other, so that the cost of
        // one update does not grow with the number of iterations run.
        if (++tokens > 64) {
            tokens = 1;
            text = "start";
        }
        text += " token";
        scene.transcript.insert(message("live", "assistant", text), false);
        scene.frame(200);
    }
}
BENCHMARK(BM_StreamingFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State& state) {
    Scene scene(static_cast<std::size_t>(state.range(0)), 6);
    scene.frame(200);
    for (auto _ : state) scene.frame(200);
}
BENCHMARK(BM_UnchangedFrame)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ResizeByOneColumn(benchmark::State& state) {
    Scene scene(static_cast<std::size_t>(state.range(0)));
    std::uint16_t width = 200;
    scene.frame(width);
    for (auto _ : state) {
        width = width == 200 ? 199 : 200;
        scene.frame(width);
    }
}
BENCHMARK(BM_ResizeByOneColumn)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
