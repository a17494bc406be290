// Child transcripts: a refresh whose newest 20 entries are unchanged (joined,
// compared, not rebuilt), a rebuild after a changed tail, the join of 10 to
// 40 fetched pages of 500 entries (linear in the entries), and a frame that
// shows a 10,000-entry child beside the same transcript shown as the main
// conversation (the child is drawn in place, so the two should be within
// 1.1x of each other). A burst of "session/childSessionUpdated" notifications
// for 1,000 and 10,000 new children and a rename of one of them, taken in as
// the loop takes them (in drained batches) until the first frame after it.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "event_loop/app.hpp"
#include "event_loop/notifications.hpp"
#include "server/process.hpp"
#include "subagents/fetch.hpp"
#include "subagents/subagents.hpp"
#include "frames.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"

namespace {

using namespace qarv;
using Json = transcript::Json;

Json subagents_entry(int i, const std::string& text) {
    return Json{{"id", "h" + std::to_string(i)},
                {"type", "message"},
                {"role", i % 2 ? "assistant" : "user"},
                {"generationStatus", "completed"},
                {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

std::vector<Json> subagents_history(int n) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) out.push_back(subagents_entry(i, "Entry " + std::to_string(i) + " with **some** text"));
    return out;
}

std::vector<Json> newest(const std::vector<Json>& all, std::size_t n) {
    return std::vector<Json>(all.end() - static_cast<long>(n), all.end());
}

void BM_SubagentsRefreshUnchangedTail(benchmark::State& state) {
    subagents::transcripts::SubagentTranscripts t;
    const auto all = subagents_history(5000);
    t.replace_history("c", all, true, false);
    const auto tail = newest(all, 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.replace_history("c", tail, false, false));
    }
}
BENCHMARK(BM_SubagentsRefreshUnchangedTail)->Unit(benchmark::kMicrosecond);

void BM_SubagentsRebuildChangedTail(benchmark::State& state) {
    subagents::transcripts::SubagentTranscripts t;
    auto all = subagents_history(5000);
    t.replace_history("c", all, true, false);
    auto tail = newest(all, 20);
    int round = 0;
    for (auto _ : state) {
        tail.back() = subagents_entry(4999, "changed " + std::to_string(++round));
        benchmark::DoNotOptimize(t.replace_history("c", tail, false, false));
    }
}
BENCHMARK(BM_SubagentsRebuildChangedTail)->Unit(benchmark::kMillisecond);

// One whole-history fetch of `pages` pages of 500 over a client whose
// requests are answered in place.
void BM_SubagentsJoinPages(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const int total = pages * 500 + 20;
    const auto all = subagents_history(total);
    for (auto _ : state) {
        state.PauseTiming();
        asio::io_context io;
        auto conn = std::make_shared<server::process::Connection>();
        auto [tx, rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
        auto client = std::make_shared<server::process::Client>(conn, tx, ntx);
        std::optional<subagents::fetch::Fetched> result;
        asio::co_spawn(io, subagents::fetch::fetch(client, "c", {}, false),
                       [&](std::exception_ptr, subagents::fetch::Fetched f) { result = std::move(f); });
        state.ResumeTiming();
        while (!result) {
            io.restart();
            io.poll();
            while (auto item = rx.try_recv()) {
                if (!*item) continue;
                const Json request = Json::parse(**item);
                Json reply;
                if (request["method"] == "session/read") {
                    reply = Json{{"state", {{"history", newest(all, 20)}}}};
                } else {
                    int end = 0;
                    const std::string cursor = request["params"]["page"]["cursor"];
                    while (all[static_cast<std::size_t>(end)]["id"] != cursor) ++end;
                    const int from = end > 500 ? end - 500 : 0;
                    reply = Json{{"items", std::vector<Json>(all.begin() + from, all.begin() + end)}};
                    if (from > 0) reply["nextCursor"] = all[static_cast<std::size_t>(from)]["id"];
                }
                conn->pending.complete(request["id"].get<std::uint64_t>(), std::move(reply));
            }
        }
        benchmark::DoNotOptimize(result->entries.size());
    }
    state.SetComplexityN(total);
}
BENCHMARK(BM_SubagentsJoinPages)->Arg(10)->Arg(20)->Arg(40)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The same 10,000 entries as the main conversation (0) or as a viewed child (1).
void BM_SubagentsFrame(benchmark::State& state) {
    app::App app;
    app.set_status(app::Status::idle());
    app.startup_config->disable_welcome_banner_animation = true;
    const auto all = subagents_history(10000);
    subagents::PublicChildSession child;
    child.id = "c";
    child.name = "scout";
    child.agent_type = "explore";
    child.status = subagents::SessionStatus::idle;
    app.subagents->seed_snapshot({child});
    subagents::list::refresh(app);
    if (state.range(0) == 0) {
        for (const auto& e : all) app.view->transcript.insert(e, false);
    } else {
        subagents::list::show_subagent_chat(app, "c");
        app.subagents->transcripts.replace_history("c", all, true, false);
    }
    bench::time_frames(state, app);
}
BENCHMARK(BM_SubagentsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

Json child_update(int i, const std::string& name) {
    return Json{{"sessionId", "s"},
                {"childSession",
                 {{"id", "child-" + std::to_string(i)},
                  {"name", name},
                  {"agentType", "explore"},
                  {"status", {{"type", "idle"}}},
                  {"createdAt", i},
                  {"updatedAt", i}}}};
}

// One run per figure: the set-up is made before the timing starts.
void BM_SubagentsBurstToFrame(benchmark::State& state) {
    using server::process::Notification;
    const int n = static_cast<int>(state.range(0));
    app::App app;
    app.session.id = "s";
    app.set_status(app::Status::idle());
    app.startup_config->disable_welcome_banner_animation = true;
    auto [wtx, wrx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
    auto [ntx, nrx] = rt::channel<Notification>(rt::kUnbounded);
    server::process::Client client(std::make_shared<server::process::Connection>(), wtx, ntx);
    for (int i = 0; i < n; ++i) (void)ntx.try_send({"session/childSessionUpdated", child_update(i, "scout")});
    (void)ntx.try_send({"session/childSessionUpdated", child_update(n / 2, "renamed")});
    tui::Buffer buf(tui::Rect{0, 0, 200, 60});
    for (auto _ : state) {
        std::optional<Notification> held;
        while (auto first = nrx.try_recv())
            event_loop::notifications::absorb_notification(app, client, nrx, std::move(*first), held);
        tui::Frame frame(buf, buf.area());
        app.draw(frame);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_SubagentsBurstToFrame)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
