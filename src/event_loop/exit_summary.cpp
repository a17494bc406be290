/*
 * Works out the tokens a session used and asks the app-server whether it can be resumed; the id
 * enters the summary only after a positive answer.
 */
#include "event_loop/exit_summary.hpp"

#include "event_loop/app.hpp"
#include "server/session_log.hpp"

namespace qarv::event_loop::exit_summary {

TokenUsage usage_since_baseline(const app::App& app) {
    if (!app.usage_baseline) return {};
    const auto& now = app.stats;
    const auto& base = *app.usage_baseline;
    TokenUsage usage;
    // The counters are unsigned, so the comparison guards the subtraction: 40 against a baseline
    // of 100 gives 0 instead of wrapping round.
    usage.input = now.session_prompt_tokens > base.prompt ? now.session_prompt_tokens - base.prompt : 0;
    usage.output =
        now.session_completion_tokens > base.completion ? now.session_completion_tokens - base.completion : 0;
    return usage;
}

asio::awaitable<ExitSummary> collect(const app::App& app, server::process::Client& client) {
    ExitSummary summary;
    summary.usage = usage_since_baseline(app);
    const auto& id = app.session.id;
    if (!id) co_return summary;
    if (co_await server::session_log::is_resumable(client, *id, kLogReadLimit)) summary.session_id = *id;
    co_return summary;
}

}  // namespace qarv::event_loop::exit_summary
