// The composer per frame: laying out and drawing a long prompt in a box of
// width 100 (10,000 characters of typing, and a 1 MiB expanded paste);
// recording one keystroke's undo step over 1 MiB; bringing the mentions up to
// date when the text did not change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "composer/chat_input.hpp"
#include "composer/edit_history.hpp"
#include "composer/mentions.hpp"
#include "tui/buffer.hpp"
#include "ui/chat_input.hpp"

namespace {

using namespace qarv;

std::string prose(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "plain words typed into the composer, wrapping at the box edge ";
    text.resize(bytes);
    return text;
}

// What a frame does for the composer after a keystroke: the layout that sizes
// the box, then the box drawn with the cursor at the end of the text. The last
// character changes every frame, so no frame reuses the rows of the one before.
void BM_LayoutAndDraw(benchmark::State& state) {
    chat_input::ChatInput input;
    input.text = prose(static_cast<std::size_t>(state.range(0)));
    input.cursor = input.text.size();
    tui::Buffer buf(tui::Rect(0, 0, 100, 12));
    for (auto _ : state) {
        input.text.back() = input.text.back() == 'x' ? 'y' : 'x';
        benchmark::DoNotOptimize(ui::chat_input::composer_layout(input, 100).row_count());
        ui::chat_input::DrawState draw_state{input};
        ui::chat_input::draw(draw_state, buf, buf.area());
        benchmark::DoNotOptimize(buf.content().data());
    }
}
BENCHMARK(BM_LayoutAndDraw)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutAndDraw)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One typed character at the end of a 1 MiB text, as the key handler records
// it: the before snapshot, the edit, the after snapshot and the merge or push.
void BM_RecordOneMebibyte(benchmark::State& state) {
    chat_input::ChatInput input;
    input.text = prose(1 << 20);
    input.cursor = input.text.size();
    auto now = edit_history::Clock::now();
    for (auto _ : state) {
        auto before = edit_history::Snapshot::capture(input);
        input.text += 'x';
        input.cursor = input.text.size();
        input.record_edit(before, false, now);
        now += std::chrono::milliseconds(10);
    }
}
BENCHMARK(BM_RecordOneMebibyte)->Unit(benchmark::kMillisecond);

void BM_SyncUnchanged(benchmark::State& state) {
    const std::string text = prose(static_cast<std::size_t>(state.range(0)));
    mentions::Mentions m;
    m.sync_at(text);
    (void)m.add(text, 0, 5, nullptr);
    for (auto _ : state) {
        m.sync_at(text, text.size());
        benchmark::DoNotOptimize(m.spans().data());
    }
}
BENCHMARK(BM_SyncUnchanged)->Arg(10000)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
