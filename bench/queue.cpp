// The queue's mirror under a long queue: merging a 500-item server snapshot
// into 500 queued prompts (half linked, half adopted), and applying one
// enqueue result at the end of the queue (every item is found by one scan).
// The merge also reports its page faults: on a virtual machine a fault of the
// memory the adopted entries take can cost more than the merge itself.
#include <benchmark/benchmark.h>


#include <memory>
#include <string>

#include "event_loop/app.hpp"
#include "message_queue/events.hpp"
#include "message_queue/snapshot.hpp"
#include "server/process.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"
#include "process.hpp"

namespace {

namespace mq = qarv::message_queue;
using qarv::server::json::Json;

constexpr int kItems = 500;

std::shared_ptr<qarv::server::process::Client> client() {
    return std::make_shared<qarv::server::process::Client>(std::make_shared<qarv::server::process::Connection>(),
                                                           qarv::server::process::WriterSender(),
                                                           qarv::rt::Sender<qarv::server::process::Notification>());
}

std::unique_ptr<qarv::app::App> queued_app() {
    auto app = std::make_unique<qarv::app::App>();
    app->session.id = "s";
    app->set_status(qarv::app::Status::busy(qarv::app::Clock::now()));
    for (int i = 0; i < kItems; ++i) {
        mq::QueueItem item;
        item.id = item.group = "rs-local-" + std::to_string(i);
        item.text = "queued prompt number " + std::to_string(i);
        item.queue_item_id = "q-local-" + std::to_string(i);
        item.mark_sent();
        qarv::transcript::local::add_prompt(app->view->transcript, item.id, item.text, {}, true);
        app->queue->items.push_back(std::move(item));
    }
    return app;
}

Json server_snapshot() {
    Json items = Json::array();
    for (int i = 0; i < kItems; ++i) {
        // Even: an item this client knows by its server id; odd: one it adopts.
        const bool known = i % 2 == 0;
        const std::string qid = known ? "q-local-" + std::to_string(i) : "q-server-" + std::to_string(i);
        const std::string entry = known ? "rs-local-" + std::to_string(i) : "rs-server-" + std::to_string(i);
        items.push_back(Json{{"id", qid},
                             {"entries", {{{"role", "user"}, {"entryId", entry},
                                           {"content", {{{"type", "text"}, {"text", "server prompt"}}}}}}}});
    }
    return Json{{"paused", false}, {"items", std::move(items)}};
}

void BM_SnapshotSync500(benchmark::State& state) {
    const Json snapshot = server_snapshot();
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = queued_app();
        const long before = qarv::bench::minor_faults();
        state.ResumeTiming();
        mq::snapshot::sync(*app, snapshot);
        benchmark::DoNotOptimize(app->queue->items.size());
        state.PauseTiming();
        faults += qarv::bench::minor_faults() - before;
        app.reset();
        state.ResumeTiming();
    }
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SnapshotSync500)->Unit(benchmark::kMillisecond);

void BM_ApplyEnqueuedAtTheEnd(benchmark::State& state) {
    auto app = queued_app();
    auto c = client();
    const std::string last = "rs-local-" + std::to_string(kItems - 1);
    for (auto _ : state) {
        mq::events::QueueEvent ev{{}, mq::events::Enqueued{last, "q-last", "s", {}, std::nullopt}};
        benchmark::DoNotOptimize(mq::events::apply_event(*app, *c, std::move(ev)));
    }
}
BENCHMARK(BM_ApplyEnqueuedAtTheEnd)->Unit(benchmark::kMicrosecond);

}  // namespace
