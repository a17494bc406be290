// The resume picker: one frame over a list of 1,000 saved sessions at 200x60
// (only the visible rows are formatted), and the two transcript swaps of a
// picker over a 10,000-entry conversation: a message placed behind the
// preview, and closing after a preview.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "event_loop/app.hpp"
#include "ui/mouse/regions.hpp"
#include "resume_picker/resume_picker.hpp"
#include "server/json.hpp"
#include "tui/buffer.hpp"
#include "ui/resume_picker.hpp"
#include "event_loop/view.hpp"

namespace {

using qarv::server::json::Json;

void BM_ResumePickerFrame(benchmark::State& state) {
    qarv::resume_picker::ResumePicker s;
    s.open = true;
    for (int i = 0; i < 1000; ++i)
        s.sessions.push_back({"session-" + std::to_string(i) + "-abcdef", "A saved conversation about item " + std::to_string(i),
                              "", 1'700'000'000'000ULL - static_cast<unsigned long long>(i) * 90'000ULL, "/home/me/project"});
    s.folder = "/home/me/project";
    s.selected = 500;
    qarv::tui::Buffer buf(qarv::tui::Rect(0, 0, 200, 60));
    const qarv::ui::Surroundings around;
    const std::optional<std::string> current = "session-3-abcdef";
    for (auto _ : state) {
        qarv::ui::mouse::Regions regions;
        qarv::ui::resume_picker::draw(s, current, 1'700'000'100'000ULL, around, regions, buf, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ResumePickerFrame)->Unit(benchmark::kMicrosecond);

// A transcript of 10,000 entries (user prompts and assistant answers), saved
// by an open picker that shows a short preview.
void fill_conversation(qarv::app::App& app) {
    auto& t = app.view->transcript;
    for (int i = 0; i < 10'000; ++i) {
        Json entry = {{"id", "e" + std::to_string(i)},
                      {"type", "message"},
                      {"role", i % 2 == 0 ? "user" : "assistant"},
                      {"content", Json::array({{{"type", "text"}, {"text", "Entry number " + std::to_string(i) +
                                                                             " of a long conversation, with some text."}}})},
                      {"generationStatus", "completed"}};
        t.add(Json{{"entry", std::move(entry)}});
    }
    app.resume_picker->open = true;
    app.resume_picker->saved = t.snapshot();
    app.resume_picker->previewed = true;
    t.clear();
    t.add(Json{{"entry", {{"id", "p0"}, {"type", "message"}, {"role", "user"},
                          {"content", Json::array({{{"type", "text"}, {"text", "preview"}}})}}}});
}

void BM_ResumePickerBehind(benchmark::State& state) {
    qarv::app::App app;
    fill_conversation(app);
    for (auto _ : state) {
        qarv::resume_picker::notice::behind(app, [](qarv::app::App& a) {
            qarv::resume_picker::notice::error(a, "Failed to delete session: session/delete failed");
        });
    }
}
BENCHMARK(BM_ResumePickerBehind)->Unit(benchmark::kMillisecond);

void BM_ResumePickerClose(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<qarv::app::App>();
        fill_conversation(*app);
        state.ResumeTiming();
        qarv::resume_picker::notice::close(*app);
        benchmark::DoNotOptimize(app->view->transcript.size());
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResumePickerClose)->Unit(benchmark::kMillisecond);

}  // namespace
