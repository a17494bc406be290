// Submission of one 1 MiB pasted line: classification, trimming, the prompt
// history and the local prompt entry (the requests are queued, not answered).
// The composer is set up as a paste leaves it: its mentions are already synced
// with the text (every edit and every frame does that), and the prompt history
// is the real one without a file.
// Also reports the page faults of one submission: on a machine where a fault is
// dear (a virtual machine), the fresh memory the copies of the line take costs
// more than copying it.
#include <benchmark/benchmark.h>


#include <memory>
#include <string>

#include "commands/submission.hpp"
#include "event_loop/app.hpp"
#include "server/process.hpp"
#include "utils/history_manager.hpp"
#include "composer/chat_input.hpp"
#include "process.hpp"

namespace {

using qarv::server::process::Notification;

void BM_SubmitPastedLine(benchmark::State& state) {
    auto client = std::make_shared<qarv::server::process::Client>(
        std::make_shared<qarv::server::process::Connection>(), qarv::server::process::WriterSender(),
        qarv::rt::Sender<Notification>());
    qarv::rt::Sender<qarv::config_fields::Loaded> loaded;
    std::string line = "  ";
    while (line.size() < (1u << 20)) line += "a pasted line of text with words\n";
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<qarv::app::App>();
        app->session.id = "s";
        app->set_status(qarv::app::Status::idle());
        app->composer->text = line;
        app->composer->sync_mentions();
        app->composer->prompt_history.emplace(std::make_shared<qarv::utils::history_persist::Persister>(std::nullopt));
        const long before = qarv::bench::minor_faults();
        state.ResumeTiming();
        benchmark::DoNotOptimize(qarv::commands::submission::submit(*app, *client, loaded));
        state.PauseTiming();
        faults += qarv::bench::minor_faults() - before;
        app.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SubmitPastedLine)->Unit(benchmark::kMillisecond);

}  // namespace
