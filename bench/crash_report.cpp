// What crash reports and telemetry cost the thread that records them: an error
// record while reporting is off, building and queuing one report (the stack,
// the event, its scrub and its envelope), and queuing one telemetry event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "observability/logging.hpp"
#include "observability/sentry.hpp"
#include "observability/telemetry.hpp"
#include "rt/channel.hpp"

namespace {

namespace obs = qarv::observability;
namespace sentry = qarv::observability::sentry;
namespace telemetry = qarv::telemetry;

obs::logging::Record error_record() {
    return obs::logging::Record{obs::Level::Error, "qarv_rs::bench",
                                "open /home/alice/project/src/main.rs failed: connection reset by peer",
                                {{"err", "read /home/alice/project/.env: permission denied"},
                                 {"qarv_boundary", "event_loop"},
                                 {"fatal", true}}};
}

void BM_ErrorRecordWhileReportingIsOff(benchmark::State& state) {
    sentry::drop_client();
    const auto record = error_record();
    for (auto _ : state) sentry::capture_record(record);
}
BENCHMARK(BM_ErrorRecordWhileReportingIsOff);

void BM_BuildAndQueueOneReport(benchmark::State& state) {
    // Nothing listens on port 1: reports leave and are refused at once, so the
    // sender never holds the queue full for long.
    const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:1/42";
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "SENTRY_DSN") return dsn;
        return std::nullopt;
    };
    if (!sentry::init_sentry(true, false, {{"entrypoint", "qarv-rs"}}, env, "")) {
        state.SkipWithError("no client");
        return;
    }
    const auto record = error_record();
    for (auto _ : state) sentry::capture_record(record);
    sentry::drop_client();
}
BENCHMARK(BM_BuildAndQueueOneReport)->Unit(benchmark::kMicrosecond);

// Each round queues as many events as the queue holds, timed, then empties it
// untimed; the time shown is per event.
void BM_TelemetryEnqueue(benchmark::State& state) {
    constexpr int kRound = 64;
    auto [tx, rx] = qarv::rt::channel<telemetry::TelemetryEvent>(kRound);
    const std::optional<telemetry::Sender> sender = std::move(tx);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kRound; ++i)
            telemetry::enqueue(sender, "qarv.user_copied_text", telemetry::Properties{{"text_length", 5}});
        const auto took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(std::chrono::duration<double>(took).count() / kRound);
        while (rx.try_recv()) {
        }
    }
}
BENCHMARK(BM_TelemetryEnqueue)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
