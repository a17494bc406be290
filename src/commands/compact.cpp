/*
 * Carries a compaction from the command to the session that follows it. start_compact checks that
 * one can run, sets session.compacting and adds a status entry; compact_task sends the request and
 * returns that entry's id with either outcome, so apply_manual_compacted or apply_failed settles
 * the right entry. A notification takes the other way in, through compacted_handoff. Both ways
 * switch sessions in apply_compacted, and success and failure alike clear the flag through
 * settle_compact.
 */
#include "commands/compact.hpp"

#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/record.hpp"
#include "server/types.hpp"
#include "transcript/local.hpp"
#include "message_queue/events.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::compact {

namespace {

using server::json::Json;

// One visible entry not marked local is enough. A transcript of only local or hidden entries
// counts as empty, whatever the screen shows.
bool has_server_history(const app::App& app) {
    const auto& t = app.view->transcript;
    const auto& entries = t.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!t.is_hidden(i) && !entries[i].local) return true;
    }
    return false;
}

asio::awaitable<void> compact_task(std::shared_ptr<server::process::Client> client, event::Dispatch task,
                                   std::string instructions, std::string status_id) {
    event::Payload payload;
    try {
        Json params = Json{{"sessionId", task.session_id}, {"extraInstructions", std::move(instructions)}};
        Json reply = co_await client->request("session/compact", std::move(params));
        payload = compact_result(status_id, reply);
    } catch (const Error& e) {
        // The status id goes back with the failure text, since the event is all the application
        // gets to find the entry it must settle.
        payload = event::CompactSettled{status_id, e.message()};
    } catch (const std::exception& e) {
        payload = event::CompactSettled{status_id, e.what()};
    }
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    event::CommandEvent ev{std::move(task.guard), std::move(payload)};
    co_await event::deliver(std::move(task.sender), std::move(ev));
}

}  // namespace

void start_compact(app::App& app, server::process::Client& client, const std::string& line) {
    if (app.session.status.is_busy()) {
        transcript::local::add_command_error(app.view->transcript, message_id::make(),
                                             "Cannot compact while agent loop is processing. Please wait.");
        return;
    }
    if (!has_server_history(app)) {
        transcript::local::add_command_error(app.view->transcript, message_id::make(),
                                             "No conversation history to compact yet.");
        return;
    }
    if (!app.session.id) return;
    std::string instructions = dispatch::command_args(line);
    // Dispatched before the flag and the status entry are set, so when there is nothing to
    // dispatch to, the session is not marked as compacting.
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return;
    app.session.compacting = true;
    // One id serves both the entry and the task: it is copied into the transcript here and moved
    // into the coroutine below.
    std::string status_id = message_id::make();
    transcript::local::add_compact_status(app.view->transcript, status_id);
    if (!app.executor) return;
    rt::spawn(app.executor,
              compact_task(client.shared_from_this(), std::move(*d), std::move(instructions), std::move(status_id)));
}

// A missing state and one that does not decode end the same way, as CompactSettled with a message,
// so the status entry settles either way.
event::Payload compact_result(const std::string& status_id, const Json& reply) {
    if (reply.is_object() && reply.contains("state")) {
        if (auto state = server::record::decode<server::types::PublicSessionState>(reply.at("state")))
            return event::Compacted{status_id, std::make_shared<server::types::PublicSessionState>(std::move(*state))};
    }
    return event::CompactSettled{status_id, "Compaction returned no state."};
}

std::optional<Handoff> compacted_handoff(const server::json::Json& params) {
    if (!params.is_object()) return std::nullopt;
    // The state is preferred because it brings the child sessions. One that does not decode is no
    // failure yet: the lookup falls through to "sessionId".
    if (const auto* state = server::json::member(params, "state")) {
        if (auto decoded = server::record::decode<server::types::PublicSessionState>(*state))
            return Handoff{std::move(decoded->session.id), std::move(decoded->child_sessions)};
    }
    const auto* id = server::json::member(params, "sessionId");
    // The id alone gives a hand-off with no child sessions: {"sessionId": "abc"} becomes "abc"
    // with an empty list, and apply_compacted then seeds the subagents with that empty list.
    if (id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty())
        return Handoff{id->get<std::string>(), {}};
    return std::nullopt;
}

void apply_compacted(app::App& app, Handoff handoff) {
    settle_compact(app);
    app.set_session_id(std::move(handoff.session_id));
    app.subagents->seed_snapshot(std::move(handoff.child_sessions));
    // Comes last, after the new child sessions are in place for the list to show.
    subagents::list::refresh(app);
}

// The state is read through a const reference, so the id and the child sessions are copied into
// the hand-off.
void apply_manual_compacted(app::App& app, const std::string& status_id,
                            const server::types::PublicSessionState& state) {
    apply_compacted(app, Handoff{state.session.id, state.child_sessions});
    // Prompts queued for the old session are dropped, not re-sent: sending them
    // again could run a prompt twice. They stay in the prompt history.
    const std::size_t dropped = app.queue->len();
    // The length is taken before this, because the warning below needs the count and the queue is
    // empty from here on.
    app.queue->clear();
    // The token counts described the old conversation and restart at zero; the window size is
    // carried over from the App.
    app.context_tokens = 0;
    app.subagents->main_context_tokens = 0;
    app.subagents->main_context_window = app.context_window;
    // No message means success; apply_failed settles the same kind of entry with the error text.
    transcript::local::settle_compact_status(app.view->transcript, status_id, std::nullopt);
    if (dropped > 0)
        transcript::local::add_warning(
            app.view->transcript, message_id::make(),
            fmt::format("{} queued prompt(s) were not sent because the conversation was compacted; they are in the "
                        "prompt history.",
                        dropped));
}

// Leaves the session id, the child sessions and the queued prompts as they are, so the
// conversation goes on in the old session.
void apply_failed(app::App& app, const std::string& status_id, const std::string& message) {
    settle_compact(app);
    transcript::local::settle_compact_status(app.view->transcript, status_id, message);
}

void settle_compact(app::App& app) { app.session.compacting = false; }

}  // namespace qarv::commands::compact
