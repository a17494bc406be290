// The demo conversation (tests/fixtures/replay/demo.json) replayed at full
// speed over a 2,000-entry transcript: every notification the replay agent
// would send (prompts, streamed chunks, tool-call entries and their updates) is
// applied as the event loop applies it and a 200x60 frame is drawn after each,
// as a terminal that never falls behind would see them.
//
// Counters: frames drawn, bytes written per frame (median, p99), frame time
// (median, p99, longest; target p99 under 4 ms) and the process's peak RSS
// (target under 60 MB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "event_loop/helpers.hpp"
#include "rt/watch.hpp"
#include "tui/backend.hpp"

#include "entries.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"

namespace {

using namespace qarv;
using bench::message;
using Json = server::json::Json;
using server::process::Notification;

// Set on the app and stamped on every notification, so that both name the same session.
constexpr const char* kSession = "replay-session-1";

Json load_demo() {
    std::ifstream in(std::string(QARV_DATA_DIR) + "/../tests/fixtures/replay/demo.json");
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The history behind the road: questions and markdown answers in turn.
void fill(app::App& app, std::size_t entries) {
    // Even entries are questions and odd ones answers, 1,000 of each for 2,000 entries. The h-
    // prefix keeps their ids apart from the u- and a- ids of the replayed turns.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        app.view->transcript.insert(
            i % 2 == 0 ? message("h-" + n, "user", "Question " + n + ": what does this function return?", "completed")
                       : message("h-" + n, "assistant",
                                 "It returns the **parsed** value, or `none` for entry " + n +
                                     ".\n\n- first point\n- second point\n\n```python\nprint(" + n + ")\n```",
                                 "completed"),
            true);
    }
}

// Overwrites any session id already in the params, so scripted steps also land in the benchmark's
// session. The params are a copy, and the demo stays as loaded.
Notification note(std::string method, Json params) {
    params["sessionId"] = kSession;
    return Notification{std::move(method), std::move(params)};
}

// What the replay agent sends for each scripted reply, in order.
std::vector<Notification> road(const Json& demo) {
    std::vector<Notification> out;
    const auto& agent = demo["agent"];
    // The chunk size counts bytes and must be above zero, or the loop over the text would not
    // advance.
    const std::size_t chunk = agent.value("chunkSize", 16);
    int turn = 0;
    for (const auto& reply : agent["replies"]) {
        ++turn;
        // A scripted reply is either a bare string or an object with a text field; an object
        // without one gives an empty answer.
        const std::string text = reply.is_string() ? reply.get<std::string>() : reply.value("text", "");
        const std::string user = "u-" + std::to_string(turn), answer = "a-" + std::to_string(turn);
        out.push_back(note("turn/started", Json{{"turn", {{"id", "t" + std::to_string(turn)}, {"status", "in_progress"}}}}));
        out.push_back(note("history/entryAdded", Json{{"entry", message(user, "user", "Prompt " + std::to_string(turn),
                                                                         "completed")}}));
        // The answer has to be added before the updates, which find it by its id and append to its
        // empty text.
        out.push_back(note("history/entryAdded", Json{{"entry", message(answer, "assistant", "", "in_progress")}}));
        // A text of 40 bytes in chunks of 16 gives updates of 16, 16 and 8 bytes; an empty text
        // gives none.
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            out.push_back(note("history/entryUpdated",
                               Json{{"entryId", answer},
                                    {"patch", Json::array({{{"op", "append"},
                                                            {"path", "/content/0/text"},
                                                            {"value", text.substr(at, chunk)}}})}}));
        }
        // Follows the last chunk, so the answer stays in progress for as long as its text grows.
        out.push_back(note("history/entryUpdated",
                           Json{{"entryId", answer},
                                {"patch", Json::array({{{"op", "replace"},
                                                        {"path", "/generationStatus"},
                                                        {"value", "completed"}}})}}));
        // Bare string replies have no steps. Of an object's steps, those of type notify are turned
        // into notifications and the others are passed over.
        if (reply.is_object() && reply.contains("steps")) {
            for (const auto& step : reply["steps"]) {
                if (step.value("type", "") != "notify") continue;
                out.push_back(note(step["method"].get<std::string>(), step["params"]));
            }
        }
        out.push_back(note("turn/completed",
                           Json{{"turn", {{"id", "t" + std::to_string(turn)}, {"status", "completed"}}}}));
    }
    return out;
}

// Takes a copy because it sorts. The position is rounded down without interpolation: for 200
// values, p99 is 0.99 * 199 = 197.01, so index 197, the third largest. The check for an empty list
// also keeps size() - 1 from wrapping around.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void BM_DemoRoad(benchmark::State& state) {
    // Built once before the loop, so parsing the demo is not timed and every iteration replays the
    // same notifications.
    const auto notes = road(load_demo());
    asio::io_context io;
    std::vector<double> times_us, bytes;
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the app with its long transcript can be destroyed while the
        // timer is paused.
        auto app = std::make_unique<app::App>();
        app->startup_config->disable_welcome_banner_animation = true;
        app->session.id = kSession;
        app->set_status(app::Status::idle());
        fill(*app, 2000);
        tui::TestBackend backend(200, 60);
        tui::Terminal term(backend);
        // A client without a live connection, there because applying and drawing take one as an
        // argument.
        server::process::Client client(std::make_shared<server::process::Connection>(),
                                       server::process::WriterSender(), rt::Sender<Notification>());
        auto [version_tx, version] = rt::watch<std::uint64_t>(io.get_executor(), 0);
        // Draws the first full frame ahead of the timing; its bytes are then thrown away, so they
        // do not count towards the first notification's frame.
        event_loop::helpers::redraw_frame(*app, client, version, term, true);
        (void)backend.take_bytes();
        // Cleared in each iteration, so the counters at the end describe the last iteration and
        // not all three.
        times_us.clear();
        bytes.clear();
        state.ResumeTiming();
        for (const auto& n : notes) {
            // The time of a frame covers both applying the notification and drawing it.
            const auto start = std::chrono::steady_clock::now();
            (void)event_handler::apply_notification(*app, client, n);
            event_loop::helpers::redraw_frame(*app, client, version, term, true);
            times_us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            // Taking the bytes empties the backend, which makes each value the output of a single
            // frame. It happens after the frame's time was recorded.
            bytes.push_back(static_cast<double>(backend.take_bytes().size()));
        }
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["frames"] = static_cast<double>(times_us.size());
    state.counters["bytes_median"] = percentile(bytes, 0.5);
    state.counters["bytes_p99"] = percentile(bytes, 0.99);
    state.counters["frame_us_median"] = percentile(times_us, 0.5);
    state.counters["frame_us_p99"] = percentile(times_us, 0.99);
    state.counters["frame_us_max"] = times_us.empty() ? 0 : *std::max_element(times_us.begin(), times_us.end());
    // Linux gives ru_maxrss in kilobytes, hence the division. It is the peak over the life of the
    // process, so benchmarks run earlier in the same process count towards it too.
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_DemoRoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
