// The approval dialog on large inputs: a frame of the dialog once the detail was
// measured, the first (measuring) frame, and the edit preview of a large file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "approval/approval.hpp"
#include "approval/preview.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/approval.hpp"

namespace {

using qarv::server::json::Json;

// The input is taken by value and moved on, so a caller that moves its multi-megabyte Json in pays
// for no copy here.
qarv::approval::State state_for(const char* kind, Json input) {
    qarv::approval::State s;
    qarv::approval::ApprovalCallback c;
    c.callback_id = "cb";
    c.detail.effect.tool_name = "tool";
    c.detail.effect.kind = kind;
    c.detail.effect.input = std::move(input);
    s.current = std::move(c);
    s.visible = true;
    return s;
}

Json file_write_input() {
    // Each line is 50 bytes, so the loop stops after 83,885 of them at 4,194,250 bytes. It
    // overshoots its limit by at most 49 bytes, less than the 64 held back, which keeps the
    // content just under 4 MiB.
    std::string content;
    while (content.size() < 4 * 1024 * 1024 - 64) content += "let value = compute(input, 42); // a line of code\n";
    Json input = Json::object();
    input["filePath"] = "big.rs";
    input["content"] = content;
    return input;
}

Json command_input() {
    std::string command;
    for (int i = 0; i < 100000; ++i) command += "echo line " + std::to_string(i) + "\n";
    Json input = Json::object();
    input["command"] = command;
    return input;
}

// Buffer, regions and surroundings are new on every call, so the state is the one thing that
// carries over from frame to frame. Filling a fresh 200x60 buffer is therefore part of each timed
// frame.
void draw_frame(qarv::approval::State& s) {
    qarv::tui::Buffer buf(qarv::tui::Rect(0, 0, 200, 60));
    qarv::ui::mouse::Regions regions;
    qarv::ui::approval::Surroundings around;
    qarv::ui::approval::draw(s, around, regions, buf, buf.area());
    benchmark::DoNotOptimize(buf);
}

void measured_frames(benchmark::State& state, const char* kind, Json input) {
    auto s = state_for(kind, std::move(input));
    draw_frame(s);  // measures the detail once
    for (auto _ : state) {
        // Set again on each pass, so every timed frame starts from the same scroll position
        // whatever the last draw left there.
        s.detail_offset = 40;
        draw_frame(s);
    }
}

void first_frame(benchmark::State& state, const char* kind, Json input) {
    auto s = state_for(kind, std::move(input));
    for (auto _ : state) {
        // Without the reset, the first pass would measure the detail and the later ones would
        // reuse that result.
        s.detail_key.reset();
        draw_frame(s);
    }
}

void BM_DialogFileWrite4MiB(benchmark::State& state) { measured_frames(state, "file_write", file_write_input()); }
void BM_DialogCommand100kLines(benchmark::State& state) { measured_frames(state, "shell", command_input()); }
void BM_DialogFirstFrameFileWrite4MiB(benchmark::State& state) { first_frame(state, "file_write", file_write_input()); }
void BM_DialogFirstFrameCommand100kLines(benchmark::State& state) { first_frame(state, "shell", command_input()); }

void BM_PreviewOf4MiBWith1024Matches(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "qarv_bench_preview.txt";
    {
        // 1,024 short lines with a match, each after four kilobytes of filler: 4 MiB in all.
        std::ofstream out(path, std::ios::binary);
        // The filler is 4,085 letters and a newline, 4,086 bytes; with the 10 bytes of the match
        // line each pair takes 4,096, and 1,024 pairs make exactly 4 MiB.
        const std::string filler = std::string(4096 - 11, 'a') + "\n";
        for (int i = 0; i < 1024; ++i) out << filler << "needle xy\n";
    }
    // The block above has closed the stream by now, so the whole file is written before a preview
    // reads it.
    Json input = Json::object();
    input["filePath"] = path.string();
    input["oldString"] = "needle";
    input["newString"] = "thread";
    input["replaceAll"] = true;
    for (auto _ : state) {
        auto preview = qarv::approval::preview::build(input, std::nullopt);
        // A preview that is missing or lacks matches would be quicker to build, so it is reported
        // as an error and not as a good time.
        if (!preview || preview->occurrences.size() != 1024) state.SkipWithError("no preview");
        benchmark::DoNotOptimize(preview);
    }
    std::filesystem::remove(path);
}

BENCHMARK(BM_DialogFileWrite4MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogCommand100kLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogFirstFrameFileWrite4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogFirstFrameCommand100kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewOf4MiBWith1024Matches)->Unit(benchmark::kMillisecond);

}  // namespace
