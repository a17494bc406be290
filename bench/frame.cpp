// Frame composition: `ui::draw` of a full 200x60 main screen (through
// App::draw, into a cell buffer), `redraw_frame` of a screen that did not
// change (nothing reaches the terminal), and the cost of a frame over a
// transcript of 10 and of 100,000 entries, which should stay within 1.2x of
// each other: once laid out, a frame renders only the entries on screen. The
// first frame, which measures every entry, is drawn before the timing starts.
// The main screen, the approval dialog and the model picker over 10,000
// entries show what choosing the screen that draws costs a frame. A frame
// during a turn is timed with and without the feedback question. The set-up
// wizard's theme screen at 200x60 renders its markdown sample once per frame,
// uncached. A key over the open thinking-level picker and the frame after it,
// with the active model's display name from the app-server 10 KB and 1 MB long:
// a field drawn into a fixed width is cut before it is measured, so the two
// should be within a few percent of each other.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <memory>
#include <string>

#include "config/thinking_picker.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "event_loop/helpers.hpp"
#include "event_loop/keys.hpp"
#include "rt/watch.hpp"
#include "tui/backend.hpp"
#include "tui/buffer.hpp"
#include "ui/setup/paint.hpp"

#include "frames.hpp"
#include "approval/approval.hpp"
#include "config/model_picker.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"
#include "observability/feedback.hpp"

namespace {

using namespace qarv;
using bench::time_frames;
using Json = transcript::Json;

void fill(app::App& app, int entries) {
    app.set_status(app::Status::idle());
    app.startup_config->disable_welcome_banner_animation = true;
    for (int i = 0; i < entries; ++i) {
        const std::string id = "m" + std::to_string(i);
        app.view->transcript.insert(Json{{"id", id},
                                        {"type", "message"},
                                        {"role", i % 2 ? "assistant" : "user"},
                                        {"content", Json::array({{{"type", "text"},
                                                                  {"text", "Entry " + id + " with **some** text"}}})}},
                                   false);
    }
}

void BM_DrawMainScreen(benchmark::State& state) {
    app::App app;
    fill(app, static_cast<int>(state.range(0)));
    time_frames(state, app);
}
BENCHMARK(BM_DrawMainScreen)->Arg(10)->Arg(10000)->Arg(100000);

// A shell approval of 200 command lines over the conversation.
void BM_DrawApprovalDialog(benchmark::State& state) {
    app::App app;
    fill(app, static_cast<int>(state.range(0)));
    approval::ApprovalCallback callback;
    callback.callback_id = "cb-bench";
    callback.detail.effect.tool_name = "bash";
    callback.detail.effect.kind = "shell";
    std::string command;
    for (int i = 0; i < 200; ++i) command += "echo line " + std::to_string(i) + "\n";
    callback.detail.effect.input = Json{{"command", command}};
    app.approval->current = std::move(callback);
    app.approval->visible = true;
    time_frames(state, app);
}
BENCHMARK(BM_DrawApprovalDialog)->Arg(10000);

// The model picker with 30 models, so its list scrolls and has a scrollbar.
void BM_DrawModelPicker(benchmark::State& state) {
    app::App app;
    fill(app, static_cast<int>(state.range(0)));
    for (int i = 0; i < 30; ++i)
        app.model_picker->options.push_back({"m" + std::to_string(i), "Model " + std::to_string(i)});
    app.model_picker->selected = 20;
    app.model_picker->open = true;
    time_frames(state, app);
}
BENCHMARK(BM_DrawModelPicker)->Arg(10000);

// A frame during a turn, with (1) or without (0) the feedback question at the
// right end of the loading row.
void BM_DrawTurnFrame(benchmark::State& state) {
    app::App app;
    fill(app, 10);
    app.set_status(app::Status::busy(app::Clock::now()));
    if (state.range(0) != 0) app.feedback->message = feedback::Message::Question;
    time_frames(state, app);
}
BENCHMARK(BM_DrawTurnFrame)->ArgName("feedback")->Arg(0)->Arg(1);

void BM_RedrawUnchangedScreen(benchmark::State& state) {
    app::App app;
    fill(app, 10);
    tui::TestBackend backend(200, 60);
    tui::Terminal term(backend);
    server::process::Client client(std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>());
    // The frame reads the file index's version: a live watch, as the loop has.
    asio::io_context io;
    auto [version_tx, version] = rt::watch<std::uint64_t>(io.get_executor(), 0);
    event_loop::helpers::redraw_frame(app, client, version, term, true);
    const std::size_t written = backend.bytes().size();
    for (auto _ : state) {
        auto flags = event_loop::helpers::redraw_frame(app, client, version, term, true);
        benchmark::DoNotOptimize(flags);
    }
    state.counters["bytes_per_frame"] =
        static_cast<double>(backend.bytes().size() - written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RedrawUnchangedScreen);

// The runtime value as a "runtime/updated" notification brings it, its active
// model's display name `name_bytes` long.
Json long_name_runtime(std::size_t name_bytes) {
    Json model{{"alias", "m1"},
               {"displayName", std::string(name_bytes, 'A')},
               {"thinking", "low"},
               {"thinkingLevels", Json::array({"low", "medium", "high"})}};
    return Json{{"runtime",
                 {{"config",
                   {{"models", Json::array({Json{{"alias", "m1"}, {"displayName", model["displayName"]}}})},
                    {"activeModel", model},
                    {"theme", "auto"}}},
                  {"agents", Json::array()}}}};
}

void BM_KeyOverThinkingPickerLongModelName(benchmark::State& state) {
    app::App app;
    fill(app, 10);
    app.session.id = "s";
    server::process::Client client(std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>());
    rt::Sender<config_fields::Loaded> loaded;
    const Json runtime = long_name_runtime(static_cast<std::size_t>(state.range(0)));
    // What applying the notification does, without the start-up cache's file.
    event_handler::show_startup_config(app, *utils::startup_cache::StartupConfig::from_runtime("1.0", runtime));
    model_picker::apply_runtime(app, runtime);
    thinking_picker::apply_runtime(app, runtime);
    thinking_picker::open(app, client);
    const tui::Event down = tui::KeyEvent{tui::KeyCode::of(tui::KeyCode::Type::Down)};
    tui::Buffer buf(tui::Rect{0, 0, 200, 60});
    for (auto _ : state) {
        event_loop::keys::handle_input_event(app, client, loaded, down, false);
        buf.reset();
        tui::Frame frame(buf, buf.area());
        app.draw(frame);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_KeyOverThinkingPickerLongModelName)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_DrawWizardThemeScreen(benchmark::State& state) {
    setup::wizard::OnboardingState wizard;
    wizard.open = true;
    wizard.screen = setup::wizard::Screen::Theme;
    tui::Buffer buf(tui::Rect{0, 0, 200, 60});
    ui::mouse::Regions regions;
    std::vector<ui::transcript::VisibleLink> links;
    for (auto _ : state) {
        regions.clear();
        setup::wizard::paint::PaintView view{regions, std::nullopt, std::nullopt, links, ""};
        setup::wizard::paint::draw(wizard, buf, buf.area(), view);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_DrawWizardThemeScreen);

}  // namespace
