/*
 * Continues an assistant message whose turn failed, on request or by itself after an incomplete
 * stream, by starting an injected turn. track_turn_assistant remembers the message, offer makes it
 * the target, and begin or the automatic path marks the offer recorded. on_entry_added then lets
 * the next entry either become the continuation or end the offer. The steps share app.retry,
 * session.last_turn_retryable and app.retry_continuation. The offer must be recorded before the
 * continuation's entry arrives, since an unrecorded offer ignores assistant entries.
 */
#include "commands/retry.hpp"

#include "commands/event/event.hpp"
#include "commands/retry_prompt.hpp"
#include "commands/submission.hpp"
#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::retry {

namespace {

using server::json::Json;

// The returned pointer refers into params and is valid only while params lives unchanged. A
// missing path is tested first because at() would throw.
const std::string* string_at(const Json& params, const char* pointer) {
    if (!params.is_object()) return nullptr;
    const auto ptr = Json::json_pointer(pointer);
    if (!params.contains(ptr)) return nullptr;
    const Json& v = params.at(ptr);
    return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

bool text_is(const Json& params, const char* pointer, std::string_view expected) {
    const std::string* s = string_at(params, pointer);
    return s != nullptr && *s == expected;
}

// The guard travels on into the event, so the task stays counted until the event is handled or
// dropped. Both outcomes send an event.
asio::awaitable<void> retry_task(std::shared_ptr<server::process::Client> client, event::Dispatch task,
                                 std::string prompt, std::string local_id, submission::TelemetrySender telemetry) {
    auto started = co_await submission::start_injected_turn(client, task.session_id, std::move(prompt),
                                                            std::move(local_id), std::move(telemetry));
    event::Payload payload = event::Done{};
    if (!started) payload = event::TurnFailed{started.error().message()};
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    event::CommandEvent ev{std::move(task.guard), std::move(payload)};
    co_await event::deliver(std::move(task.sender), std::move(ev));
}

void spawn_retry(app::App& app, server::process::Client& client, event::Dispatch d, std::string prompt) {
    if (!app.executor) return;
    rt::spawn(app.executor, retry_task(client.shared_from_this(), std::move(d), std::move(prompt),
                                       message_id::make(), app.telemetry_tx));
}

void drop_offer(app::App& app) {
    app.retry.presentation.reset();
    app.retry.tracked_assistant_id.reset();
    app.session.last_turn_retryable = false;
}

}  // namespace

EntryKind entry_kind(const Json& params) {
    if (!text_is(params, "/entry/type", "message")) return EntryKind::Other;
    if (text_is(params, "/entry/role", "assistant")) return EntryKind::Assistant;
    if (text_is(params, "/entry/role", "user")) return EntryKind::User;
    return EntryKind::Other;
}

void offer(app::App& app, std::optional<std::string> error_entry_id) {
    auto& r = app.retry;
    // An offer that still exists is extended, not replaced. With target A and local ids [e1], a
    // second failure reported as e2 keeps A and gives [e1, e2].
    RetryPresentation p = r.presentation ? std::move(*r.presentation) : RetryPresentation{};
    if (!p.target) p.target = r.tracked_assistant_id;
    if (error_entry_id) p.local_ids.push_back(std::move(*error_entry_id));
    // Needs a new begin, or the automatic path, before an assistant entry counts as the
    // continuation.
    p.recorded = false;
    r.presentation = std::move(p);
}

void cancel(app::App& app) { drop_offer(app); }

void begin(app::App& app, const std::string& echo_id) {
    auto& p = app.retry.presentation;
    if (!p) return;
    p->local_ids.push_back(echo_id);
    p->recorded = true;
}

void start_retry(app::App& app, server::process::Client& client, const std::string& instructions) {
    if (app.session.status.is_busy() || !app.session.last_turn_retryable) return;
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return;
    // Cleared only after dispatch succeeded, so a refused start leaves the retry available.
    app.session.last_turn_retryable = false;
    // A retry asked for by the user allows the automatic continuations again from zero.
    app.retry.auto_continue_count = 0;
    app.notifier.set_running(true);
    app.restart_loading();
    app.set_status(app::Status::busy(app::Clock::now()));
    spawn_retry(app, client, std::move(*d), retry_prompt::build_retry_prompt(instructions));
}

bool auto_continue_incomplete_stream(app::App& app, server::process::Client& client, const Json& params) {
    if (!text_is(params, "/turn/status", "failed") || !text_is(params, "/turn/error/code", "incomplete_stream"))
        return false;
    // Counts 0 and 1 pass and 2 stops, which gives two automatic continuations before the failure
    // is left to the caller.
    if (app.retry.auto_continue_count > 1) return false;
    // A prompt waiting in the server's queue goes first; the queue keeps no
    // server items yet, so nothing waits there.
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) return false;
    // Counted after dispatch, so an attempt that could not start is not used up.
    ++app.retry.auto_continue_count;
    offer(app, std::nullopt);
    // offer has just filled presentation, so the dereference holds, and has cleared the flag, so
    // it is set afterwards. There is no echo entry here whose id begin would store.
    app.retry.presentation->recorded = true;
    app.session.last_turn_retryable = true;
    app.set_status(app::Status::busy(app::Clock::now()));
    app.view->loading.set_label("Retrying");
    spawn_retry(app, client, std::move(*d), retry_prompt::build_retry_prompt(""));
    return true;
}

void on_entry_added(app::App& app, const Json& params) {
    auto& r = app.retry;
    if (!r.presentation) return;
    const EntryKind kind = entry_kind(params);
    if (!r.presentation->recorded) {
        // A new user message before the retry was requested replaces the failed turn, so its offer
        // lapses; other entries leave it open.
        if (kind == EntryKind::User) drop_offer(app);
        return;
    }
    // Moved out and reset before the cases are told apart, so the first entry after the request
    // uses up the offer whatever its kind.
    RetryPresentation p = std::move(*r.presentation);
    r.presentation.reset();
    if (kind == EntryKind::User) {
        r.tracked_assistant_id.reset();
        app.session.last_turn_retryable = false;
        return;
    }
    auto& t = app.view->transcript;
    // The error and echo entries go for assistant and other entries alike; a user entry has
    // returned above and leaves them in place.
    for (const auto& id : p.local_ids) t.remove(id);
    if (kind != EntryKind::Assistant || !p.target) return;
    const std::string* id = string_at(params, "/entry/id");
    // Without an id or with the target gone there is nothing to merge into, so the new message
    // stays visible as its own entry.
    if (id == nullptr || !t.contains(*p.target)) return;
    t.hide(*id);
    // Keeps the target's present content for the merge. If B continues A, B is hidden and the
    // record holds A, B and A's content, or an empty array when A has none.
    app.retry_continuation =
        retry_continuation::Continuation{*p.target, *id, t.entry_content(*p.target).value_or(Json::array())};
}

void track_turn_assistant(app::App& app, const Json& params) {
    auto& r = app.retry;
    switch (entry_kind(params)) {
        case EntryKind::Other:
            return;
        case EntryKind::User:
            // A turn that fails before answering must not continue the answer to an earlier
            // prompt.
            r.tracked_assistant_id.reset();
            return;
        case EntryKind::Assistant:
            break;
    }
    const std::string* id = string_at(params, "/entry/id");
    if (id == nullptr) return;
    const auto& c = app.retry_continuation;
    // The hidden continuation stands for its target: when B continues A, an entry B tracks A, so
    // another failure continues the visible message.
    r.tracked_assistant_id = c && c->continuation_id == *id ? c->target_id : *id;
}

}  // namespace qarv::commands::retry
