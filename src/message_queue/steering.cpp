/*
 * Sends the head group of the queue into the running turn and keeps track of that one request
 * until its fate is known. steer_pending records the server id in queue.steering and spawns
 * steer_task, whose result comes back as an event for settled. Only a rejection ends the steer
 * there; otherwise the history entry, a turn start or a session snapshot does. A prompt held in
 * deferred_prompt meanwhile is queued by flush_deferred when the steer ends.
 */
#include "message_queue/steering.hpp"

#include <algorithm>
#include <utility>

#include "event_loop/app.hpp"
#include "rt/deliver.hpp"
#include "message_queue/events.hpp"
#include "message_queue/replacement.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/snapshot.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue::steering {

namespace {

constexpr std::string_view kTarget = "qarv_rs::message_queue::steering";

using events::SteerOutcome;
using server::json::Json;

bool string_is(const Json& object, const char* key, std::string_view value) {
    const Json* v = server::json::member(object, key);
    return v && v->is_string() && v->get_ref<const std::string&>() == value;
}

// The parameters are taken by value because the coroutine outlives the call that spawned it. The
// guard travels on inside the event, so it is held until the event is handed over.
asio::awaitable<void> steer_task(std::shared_ptr<server::process::Client> client,
                                 server::types::TurnQueueSteerParams params, rt::InFlight::Guard guard,
                                 std::optional<rt::Sender<events::QueueEvent>> sender) {
    events::Steered steered{params.queue_item_id, SteerOutcome::Unconfirmed};
    Json body;
    bool built = true;
    try {
        body = server::types::encode(params);
    } catch (const std::exception&) {
        // Nothing was sent when encoding fails, so the steer surely did not happen and counts as
        // rejected.
        steered.outcome = SteerOutcome::Rejected;
        built = false;
    }
    if (built) {
        try {
            Json reply = co_await client->request("session/turn/queue/steer", std::move(body));
            // The reply must name both the item and the turn that were asked for; one that names
            // another turn leaves the outcome unconfirmed.
            const bool matches = reply.is_object() && string_is(reply, "queueItemId", params.queue_item_id) &&
                                 string_is(reply, "turnId", params.expected_turn_id);
            steered.outcome = matches ? SteerOutcome::Accepted : SteerOutcome::Unconfirmed;
        } catch (const server::process::RequestError& e) {
            // An RPC error is the server's own refusal. Other failures do not tell whether the
            // server acted, so they stay unconfirmed and the steer is left in place.
            steered.outcome = e.failure().kind() == server::process::RequestFailure::Kind::Rpc
                                  ? SteerOutcome::Rejected
                                  : SteerOutcome::Unconfirmed;
        } catch (const std::exception&) {
            steered.outcome = SteerOutcome::Unconfirmed;
        }
    }
    events::QueueEvent event{std::move(guard), std::move(steered)};
    co_await rt::deliver(std::move(event), std::move(sender));
}

void discard_group(app::App& app, const std::string& group) {
    // The position is looked up anew on each pass, because dropping an item shifts those behind
    // it.
    while (auto at = app.queue->first_of(group)) {
        QueueItem item = drop_item(app, *at);
        app.view->transcript.remove(item.id);
    }
}

}  // namespace

bool mutation_in_flight(const app::App& app) {
    return app.queue->any_replacement_in_flight() || app.queue->steering.has_value();
}

bool defer_prompt(app::App& app, std::string text) {
    if (app.queue->deferred_prompt) return false;
    app.queue->deferred_prompt = std::move(text);
    return true;
}

void flush_deferred(app::App& app, server::process::Client& client) {
    // The held prompt is taken out before it is queued, so a nested call finds nothing and cannot
    // queue it twice.
    auto text = std::exchange(app.queue->deferred_prompt, std::nullopt);
    if (text) requests::enqueue_prompt(app, client, std::move(*text));
}

bool steer_pending(app::App& app, server::process::Client& client) {
    auto& q = *app.queue;
    if (q.paused || q.selected_id || q.steering || !app.session.status.is_busy()) return false;
    if (!app.session.id || !app.session.current_turn_id || q.is_empty()) return false;
    const QueueItem& head = q.items.front();
    if (!head.queue_item_id) return false;
    // A copy, since replace_group below may change the items that `head` refers to.
    const std::string group = head.group;
    // Only the head group is steered, so only its members must be on the server.
    const bool unsent = std::any_of(q.items.begin(), q.items.end(),
                                    [&](const QueueItem& i) { return i.group == group && !i.sent; });
    if (q.replacement_in_flight(group) || unsent) {
        // The flag leaves the steer for after the replacement. A replacement is started here only
        // if none is running for the group.
        q.steer_after_replace = true;
        if (!q.replacement_in_flight(group)) replacement::replace_group(app, client, group);
        return true;
    }
    // Checked before `steering` is set: without an executor no task could run to report a result,
    // and the queue would stay blocked.
    if (!app.executor) return false;
    q.steering = *head.queue_item_id;
    server::types::TurnQueueSteerParams params{*app.session.id, *head.queue_item_id, *app.session.current_turn_id};
    rt::spawn(app.executor, steer_task(client.shared_from_this(), std::move(params), app.in_flight.enter(), q.sender));
    return true;
}

void settled(app::App& app, server::process::Client& client, events::Steered steered) {
    // A late result for another item is ignored. Accepted and Unconfirmed also return here and
    // wait for the history entry, a turn start or a snapshot.
    if (app.queue->steering != steered.queue_item_id || steered.outcome != SteerOutcome::Rejected) return;
    app.queue->steering.reset();
    observability::log(observability::Level::Warn, kTarget, "queued steer rejected",
                       {{"queue_item_id", steered.queue_item_id}});
    flush_deferred(app, client);
}

bool history_added(app::App& app, server::process::Client& client, const Json& params) {
    const Json* entry = server::json::member(params, "entry");
    if (!entry || !entry->is_object()) return false;
    if (!string_is(*entry, "type", "message") || !string_is(*entry, "role", "user") ||
        !string_is(*entry, "source", "turn_steer"))
        return false;
    const Json* id = server::json::member(*entry, "id");
    if (!id || !id->is_string()) return false;
    auto& q = *app.queue;
    if (!q.steering || q.is_empty()) return false;
    const QueueItem& head = q.items.front();
    // The entry must carry the head's group as its id, and the head must still be the steered
    // item.
    if (head.queue_item_id != q.steering || head.group != id->get_ref<const std::string&>()) return false;
    // The group is copied because finish retires the items, which would leave a reference into
    // `head` dangling.
    finish(app, client, std::string(head.group));
    return true;
}

void finish(app::App& app, server::process::Client& client, const std::string& group) {
    // Cleared before the held prompt is queued, so that mutation_in_flight no longer counts this
    // steer.
    app.queue->steering.reset();
    events::retire_group(app, group);
    flush_deferred(app, client);
}

bool turn_started(app::App& app, const std::string& queue_item_id) {
    if (app.queue->steering != queue_item_id) return false;
    app.queue->steering.reset();
    return true;
}

void reconcile_snapshot(app::App& app, server::process::Client& client,
                        const server::types::PublicSessionState& state) {
    auto& q = *app.queue;
    if (!q.steering) {
        if (state.turn_queue) snapshot::sync(app, *state.turn_queue);
        return;
    }
    // A copy, since the branches below reset q.steering.
    const std::string steered = *q.steering;
    std::optional<std::string> head_group;
    if (!q.is_empty()) head_group = q.items.front().group;

    bool in_history = false;
    if (head_group && state.history) {
        for (const auto& item : *state.history) {
            if (!item.may_hold("\"turn_steer\"")) continue;
            item.with_tree([&](const Json& e) {
                if (e.is_object() && string_is(e, "id", *head_group) && string_is(e, "role", "user") &&
                    string_is(e, "source", "turn_steer"))
                    in_history = true;
            });
        }
    }
    bool still_queued = false;
    if (state.turn_queue) {
        const Json* items = server::json::member(*state.turn_queue, "items");
        if (items && items->is_array())
            for (const auto& i : *items)
                if (i.is_object() && string_is(i, "id", steered)) still_queued = true;
    }
    bool started = false;
    if (state.turns)
        for (const auto& t : *state.turns)
            if (t.is_object() && string_is(t, "queueItemId", steered)) started = true;

    // The order matters: a history entry proves the steer was taken, even if the queue still lists
    // the item. Next, an item still queued was not steered and stays, and a turn started from it
    // is handled as a normal start.
    if (in_history) {
        finish(app, client, *head_group);
    } else if (still_queued) {
        q.steering.reset();
        flush_deferred(app, client);
    } else if (started) {
        message_queue::turn_started(app, client, steered);
    } else {
        // No trace of the item is left in the snapshot, so the head group leaves both the queue
        // and the transcript.
        q.steering.reset();
        if (head_group) discard_group(app, *head_group);
        flush_deferred(app, client);
    }
    // The merge comes last, so it works on the queue as the settled steer left it and the head
    // read above is still the local one.
    if (state.turn_queue) snapshot::sync(app, *state.turn_queue);
}

}  // namespace qarv::message_queue::steering
