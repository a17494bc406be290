// The notification dispatcher on the streaming path: one reply streamed in
// 16-byte "history/entryUpdated" chunks (a 1 KB and a 100 KB reply, so the cost
// per update can be compared with the reply's length), and one drain of 513
// queued notifications as the intake takes them in a single loop turn.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "event_loop/notifications.hpp"

namespace {

using qarv::server::json::Json;
using qarv::server::process::Notification;

constexpr std::size_t kChunk = 16;

std::shared_ptr<qarv::server::process::Client> quiet_client() {
    return std::make_shared<qarv::server::process::Client>(std::make_shared<qarv::server::process::Connection>(),
                                                           qarv::server::process::WriterSender(),
                                                           qarv::rt::Sender<Notification>());
}

std::unique_ptr<qarv::app::App> busy_app() {
    auto app = std::make_unique<qarv::app::App>();
    app->session.id = "s";
    app->set_status(qarv::app::Status::busy(qarv::app::Clock::now()));
    return app;
}

Notification reply_started() {
    return {"history/entryAdded", Json::parse(R"({"sessionId":"s","entry":{"id":"answer","type":"message",
        "role":"assistant","generationStatus":"in_progress","content":[{"type":"text","text":""}]}})")};
}

Notification chunk() {
    Json params = Json::parse(R"({"sessionId":"s","entryId":"answer","eventId":7})");
    params["patch"] = Json::array({{{"op", "append"}, {"path", "/content/0/text"}, {"value", std::string(kChunk, 'x')}}});
    return {"history/entryUpdated", std::move(params)};
}

// Time per update; the argument is the reply's length in bytes.
void BM_StreamedReply(benchmark::State& state) {
    const auto updates = static_cast<std::size_t>(state.range(0)) / kChunk;
    auto client = quiet_client();
    const Notification update = chunk();
    for (auto _ : state) {
        state.PauseTiming();
        auto app = busy_app();
        (void)qarv::event_handler::apply_notification(*app, *client, reply_started());
        std::vector<Notification> stream(updates, update);
        state.ResumeTiming();
        for (auto& n : stream) benchmark::DoNotOptimize(qarv::event_handler::apply_notification(*app, *client, std::move(n)));
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * updates));
}
BENCHMARK(BM_StreamedReply)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

// One intake call that applies the received notification and 512 queued ones.
void BM_Drain513(benchmark::State& state) {
    auto client = quiet_client();
    const Notification update = chunk();
    for (auto _ : state) {
        state.PauseTiming();
        auto app = busy_app();
        (void)qarv::event_handler::apply_notification(*app, *client, reply_started());
        auto [tx, rx] = qarv::rt::channel<Notification>(qarv::rt::kUnbounded);
        for (int i = 0; i < 512; ++i) (void)tx.try_send(update);
        std::optional<Notification> held;
        state.ResumeTiming();
        qarv::event_loop::notifications::absorb_notification(*app, *client, rx, update, held);
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 513);
}
BENCHMARK(BM_Drain513)->Unit(benchmark::kMicrosecond);

}  // namespace
