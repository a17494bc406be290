// Transcript view frame cost at 200×60: the frame follows the visible rows, so
// unchanged entries answer from the memo and only rows in view are rendered.
//
//   BM_StreamingFrame/N         one entry streaming, a frame each update (target < 1 ms at 10,000)
//   BM_UnchangedFrame/N         nothing changed; 100,000 within 1.2× of 10 (answers of
//                               several paragraphs, so that 10 entries fill the screen too
//                               and both frames paint the same number of rows)
//   BM_ResizeByOneColumn/10000  a one-column resize re-measures everything (target < 100 ms)
//   BM_ResizeWithLongAnswer     the frame after a one-column resize with a 300 KB answer of
//                               tables and code in view (target < 33 ms)
//   BM_FrameOverLongPrompt/K    a frame while an answer streams under a 3 MB prompt in view,
//                               K = 1 with the prompt's rows kept, 0 wrapping them every frame
//                               as before they were kept (target < 1 ms with them kept)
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

// A frame after each token of an answer "live" streaming at the end: replies
// of up to 64 tokens, one after the other, so that the cost of one update does
// not grow with the number of iterations run.
void stream_frames(benchmark::State& state, Scene& scene, std::uint16_t width) {
    scene.transcript.insert(message("live", "assistant", "start"), false);
    scene.frame(width);
    std::string text = "start";
    std::size_t tokens = 0;
    for (auto _ : state) {
        if (++tokens > 64) {
            tokens = 1;
            text = "start";
        }
        text += " token";
        scene.transcript.insert(message("live", "assistant", text), false);
        scene.frame(width);
    }
}

void BM_StreamingFrame(benchmark::State& state) {
    Scene scene(static_cast<std::size_t>(state.range(0)));
    stream_frames(state, scene, 200);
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

// About `size` bytes of headed sections, each a paragraph, a table and a code block.
std::string table_and_code_answer(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "## Section " + n + "\n\nA paragraph with **bold** and `code` words that runs on for a while so that "
               "it wraps at the terminal's width, section " + n + ".\n\n| name | value | note |\n|---|---|---|\n";
        for (int r = 0; r < 8; ++r)
            out += "| item-" + n + "-" + std::to_string(r) + " | " + std::to_string(i * 7 + r) + " | a note about row " +
                   std::to_string(r) + " of section " + n + ", long enough to wrap |\n";
        out += "\n```python\ndef section_" + n + "():\n";
        for (int r = 0; r < 8; ++r)
            out += "    value_" + std::to_string(r) + " = compute(section=" + n + ", row=" + std::to_string(r) +
                   ")  # keep the row\n";
        out += "    return " + n + "\n```\n\n";
    }
    return out;
}

void BM_ResizeWithLongAnswer(benchmark::State& state) {
    Scene scene(20);
    scene.transcript.insert(message("p", "user", "show me"), true);
    scene.transcript.insert(message("a", "assistant", table_and_code_answer(300'000)), true);
    std::uint16_t width = 120;
    scene.frame(width);
    for (auto _ : state) {
        width = width == 120 ? 119 : 120;
        scene.frame(width);
    }
}
BENCHMARK(BM_ResizeWithLongAnswer)->Unit(benchmark::kMillisecond);

void BM_FrameOverLongPrompt(benchmark::State& state) {
    Scene scene(20);
    std::string prompt;
    for (std::size_t i = 0; prompt.size() < 3'000'000; ++i)
        prompt += "a line of a pasted log, long enough to wrap once at the width of the terminal here, number " +
                  std::to_string(i) + "\n";
    scene.transcript.insert(message("p", "user", prompt), true);
    scene.keep_prompt_rows = state.range(0) != 0;
    stream_frames(state, scene, 120);
}
BENCHMARK(BM_FrameOverLongPrompt)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
