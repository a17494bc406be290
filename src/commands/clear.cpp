/*
 * Starts a new conversation in two halves joined by an event. clear_history empties the screen and
 * spawns clear_task, which asks the app-server and delivers a Cleared or an Error payload;
 * apply_event then switches the session, writes the text and, when a seed prompt was typed, spawns
 * seed_task for the first turn. The seed travels that whole way by value. The two coroutines never
 * see the App: they hold a shared client, a Dispatch and their own values, and their results reach
 * the application through the event.
 */
#include "commands/clear.hpp"

#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "commands/simple.hpp"
#include "commands/submission.hpp"
#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/record.hpp"
#include "server/session_log.hpp"
#include "transcript/local.hpp"
#include "commands/event/event.hpp"
#include "composer/chat_input.hpp"
#include "message_queue/events.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::clear {

namespace {

using server::json::Json;

// The probe runs before the clear request is sent, so the time it takes delays the clear itself.
constexpr auto kProbeLimit = std::chrono::milliseconds(500);

asio::awaitable<void> clear_task(std::shared_ptr<server::process::Client> client, event::Dispatch task,
                                 std::optional<QueuedPrompt> seed) {
    event::Payload payload;
    // Asked while the old session is still the current one. The answer does not stop the clear; it
    // only decides whether the old id is handed on for the resume text.
    const bool resumable = co_await server::session_log::is_resumable(*client, task.session_id, kProbeLimit);
    std::optional<std::string> previous;
    if (resumable) previous = task.session_id;
    // Both handlers turn a failure into an Error payload, so the event below goes out, with its
    // guard, for a failed request too. An Error carries no seed, so the typed prompt is then not
    // sent.
    try {
        Json params = Json{{"sessionId", task.session_id}};
        Json reply = co_await client->request("session/history/clear", std::move(params));
        payload = cleared(reply, std::move(previous), std::move(seed));
    } catch (const Error& e) {
        payload = event::Error{"Failed to clear history: " + e.message()};
    } catch (const std::exception& e) {
        payload = event::Error{std::string("Failed to clear history: ") + e.what()};
    }
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    event::CommandEvent ev{std::move(task.guard), std::move(payload)};
    co_await event::deliver(std::move(task.sender), std::move(ev));
}

// Reports only failure: after a successful start the payload stays default-constructed, but the
// event is still delivered because it carries the task's guard.
asio::awaitable<void> seed_task(std::shared_ptr<server::process::Client> client, event::Dispatch task,
                                QueuedPrompt seed, submission::TelemetrySender telemetry) {
    auto started = co_await submission::start_turn(client, task.session_id, seed.text, seed.id, std::move(telemetry));
    event::Payload payload;
    if (!started) payload = event::Error{"Failed to send the first prompt: " + started.error().message()};
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    event::CommandEvent ev{std::move(task.guard), std::move(payload)};
    co_await event::deliver(std::move(task.sender), std::move(ev));
}

}  // namespace

// The id made here stays with the prompt through the Cleared event, the transcript entry and the
// start of the turn, so all of them name the same message.
std::optional<QueuedPrompt> seed(const app::App& app, const std::string& line) {
    std::string text = dispatch::command_args(line);
    if (text.empty()) return std::nullopt;
    // The new session knows nothing of this composer's labels: the seed names
    // its pasted images by their paths.
    return QueuedPrompt{message_id::make(), app.composer->images.with_paths(text)};
}

void clear_history(app::App& app, server::process::Client& client, const std::string& line) {
    auto first = seed(app, line);
    app.view->transcript.clear();
    app.todos->items.clear();
    app.queue->clear();
    // The cached layouts belong to the entries just removed, and the scroll values below to their
    // height.
    app.view->cache.invalidate_layouts();
    app.view->scroll_offset = 0;
    app.view->scroll_target = 0;
    // The echo that dispatch::run_command added went with the cleared transcript, so the command
    // is written again.
    transcript::local::add_message(app.view->transcript, message_id::make(), "command", "clear");
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d || !app.executor) return;
    rt::spawn(app.executor, clear_task(client.shared_from_this(), std::move(*d), std::move(first)));
}

// A reply that is no object, has no "state" or has one that does not decode gives an Error, so a
// Cleared event always names a session.
event::Payload cleared(const Json& reply, std::optional<std::string> previous, std::optional<QueuedPrompt> seed) {
    if (reply.is_object() && reply.contains("state")) {
        if (auto state = server::record::decode<server::types::PublicSessionState>(reply.at("state"))) {
            event::Cleared out{state->session.token_usage, state->session.id, std::move(state->child_sessions),
                               std::move(previous), std::nullopt};
            if (seed) {
                out.seed = std::move(seed->text);
                out.seed_id = std::move(seed->id);
            }
            return out;
        }
    }
    return event::Error{"Clearing the history returned no session state."};
}

void apply_cleared(app::App& app, std::string session_id, const std::optional<server::types::TokenUsage>& usage,
                   std::vector<server::proto_children::PublicChildSession> child_sessions) {
    app.notifier.set_default_title("");
    app.set_session_id(std::move(session_id));
    // The turn id belongs to the session just left.
    app.session.current_turn_id.reset();
    app.subagents->seed_snapshot(std::move(child_sessions));
    subagents::view::reset_views(app);
    subagents::list::refresh(app);
    // Without reported usage, the totals counted so far become the baseline: 1200 prompt and 300
    // completion tokens give 1200, 300 and 1500.
    if (usage) {
        app.usage_baseline = app::UsageBaseline{usage->input_tokens, usage->output_tokens, usage->total_tokens};
    } else {
        const auto& now = app.stats;
        app.usage_baseline = app::UsageBaseline{now.session_prompt_tokens, now.session_completion_tokens,
                                                now.session_prompt_tokens + now.session_completion_tokens};
    }
}

std::string new_conversation_text(const std::optional<std::string>& previous) {
    if (!previous) return "New conversation started.";
    return fmt::format("New conversation started.\n\nPrevious session: `{}`\nTo resume it later, run: `qarv --resume {}`",
                       transcript::local::short_id(*previous), *previous);
}

// Builds its Dispatch by hand for the given session id. The in-flight count is entered only after
// both checks, so an early return leaves it unchanged.
void start_seed_turn(app::App& app, server::process::Client& client, std::string session_id, QueuedPrompt seed) {
    if (!app.commands->sender || !app.executor) return;
    event::Dispatch task{std::move(session_id), *app.commands->sender, app.in_flight.enter()};
    rt::spawn(app.executor, seed_task(client.shared_from_this(), std::move(task), std::move(seed), app.telemetry_tx));
}

// The switch comes first, so that the text and the seed belong to the new session. The session id
// is copied there because the seed turn needs it again.
void apply_event(app::App& app, server::process::Client& client, event::Cleared ev) {
    apply_cleared(app, ev.session_id, ev.usage, std::move(ev.child_sessions));
    simple::add_text(app, new_conversation_text(ev.previous_session_id));
    if (ev.seed) {
        QueuedPrompt prompt{ev.seed_id.value_or(message_id::make()), std::move(*ev.seed)};
        transcript::local::add_message(app.view->transcript, prompt.id, "user", prompt.text);
        start_seed_turn(app, client, ev.session_id, std::move(prompt));
    }
}

}  // namespace qarv::commands::clear
