/*
 * Results of queue requests arrive through apply_event, which picks a handler by the type of the
 * event. Replies can cross with edits, removals and turn starts, so the handlers compare each
 * reply with the present model: the remembered started, cancelled and consumed ids, the `sent`
 * flags and the group revision. Whatever the server does not hold yet is sent as another
 * replacement or queued again as new prompts. consume_group and retire_group are the two ways a
 * group leaves the queue once its turn has begun.
 */
#include "message_queue/events.hpp"

#include <algorithm>
#include <utility>

#include "event_loop/app.hpp"
#include "message_queue/replacement.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/steering.hpp"
#include "observability/telemetry.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"
#include "server/process.hpp"

namespace qarv::message_queue::events {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool has_unsent(const QueueController& q, const std::string& group) {
    return std::any_of(q.items.begin(), q.items.end(), [&](const QueueItem& i) { return i.group == group && !i.sent; });
}

std::optional<std::size_t> first_where(const QueueController& q, const std::string& group, bool sent) {
    for (std::size_t i = 0; i < q.items.size(); ++i)
        if (q.items[i].group == group && q.items[i].sent == sent) return i;
    return std::nullopt;
}

// The reply of an enqueue whose head was removed while it was in flight.
void undo_cancelled(app::App& app, server::process::Client& client, const Enqueued& ev) {
    auto& q = *app.queue;
    auto it = std::find(q.cancelled_ids.begin(), q.cancelled_ids.end(), ev.local_id);
    if (it == q.cancelled_ids.end()) return;
    // The group is named after its removed head but still has members. They take over the server
    // item, and a replacement rewrites it without the head.
    if (q.first_of(ev.local_id)) {
        q.cancelled_ids.erase(it);
        for (auto& item : q.items)
            if (item.group == ev.local_id) item.queue_item_id = ev.queue_item_id;
        q.revise_group(ev.local_id);
        replacement::replace_group(app, client, ev.local_id);
        return;
    }
    // The id stays remembered, so that a snapshot taken before the removal does
    // not bring the prompt back.
    if (q.take_started(ev.queue_item_id)) return;
    requests::remove_on_server(app, client, ev.session_id, ev.queue_item_id);
}

// A session id comes back only when the turn had already started before this reply; otherwise the
// group simply waits in the queue.
std::optional<std::string> apply_enqueued(app::App& app, server::process::Client& client, Enqueued ev) {
    auto& q = *app.queue;
    auto at = q.position(ev.local_id);
    if (!at) {
        undo_cancelled(app, client, ev);
        return std::nullopt;
    }
    const std::string group = q.items[*at].group;
    for (auto& item : q.items)
        if (item.group == group) item.queue_item_id = ev.queue_item_id;
    QueueItem& found = q.items[*at];
    found.images = ev.images;
    found.mentions = std::move(ev.mentions);
    // An edit during the request clears `sent`; the transcript then keeps waiting for the
    // replacement instead of showing this reply's images.
    if (found.sent) transcript::local::set_prompt(app.view->transcript, ev.local_id, found.text, ev.images);
    if (q.take_started(ev.queue_item_id)) {
        consume_group(app, client, group, {});
        return std::move(ev.session_id);
    }
    // Members that joined or were edited while the request ran are unsent and still have to reach
    // the server.
    if (has_unsent(q, group)) replacement::replace_group(app, client, group);
    return std::nullopt;
}

void apply_enqueue_failed(app::App& app, server::process::Client& client, EnqueueFailed ev) {
    auto& q = *app.queue;
    // Taken before the loop below empties the group, since afterwards the front item would be
    // another one.
    const bool was_head = !q.is_empty() && q.items.front().group == ev.group;
    // Members that joined while the request was under way were never part of
    // it: they are queued again, in order, as a group of their own.
    std::vector<std::pair<std::string, std::vector<ImageAttachment>>> requeue;
    // Each drop shifts the indexes, so the first remaining member is looked up afresh every time.
    while (auto at = q.first_of(ev.group)) {
        QueueItem item = drop_item(app, *at);
        app.view->transcript.remove(item.id);
        if (item.id != ev.group && !item.ever_sent) requeue.emplace_back(std::move(item.text), std::move(item.images));
    }
    if (ev.error) transcript::local::add_command_error(app.view->transcript, ev.group, *ev.error);
    // With no turn running, a remembered interrupt is dropped along with the prompt it was waiting
    // for. The status turns idle only if nothing is about to be queued again.
    if (!app.session.current_turn_id && (was_head || q.is_empty())) {
        q.interrupt_on_start.reset();
        if (q.is_empty() && requeue.empty()) app.set_status(app::Status::idle());
    }
    for (auto& [text, images] : requeue) requests::enqueue_prompt_with_images(app, client, std::move(text), std::move(images));
}

void apply_replaced(app::App& app, server::process::Client& client, Replaced ev) {
    auto& q = *app.queue;
    // Must come first: begin_replace refuses a group whose members are still marked as replacing,
    // so a follow-up replacement could not start.
    q.finish_replace(ev.group);
    switch (ev.outcome) {
        case ReplaceOutcome::NotFound:
            q.steer_after_replace = false;
            consume_group(app, client, ev.group, std::move(ev.sent_ids));
            break;
        case ReplaceOutcome::Failed:
            q.steer_after_replace = false;
            show_replacement_error(app);
            if (q.is_consumed(ev.group)) consume_group(app, client, ev.group, std::move(ev.sent_ids));
            break;
        case ReplaceOutcome::Accepted: {
            for (auto& member : ev.members) {
                QueueItem* item = q.find(member.local_id);
                // A member edited since the request went out has a different text and stays
                // unsent, which leads to another replacement below.
                if (!item || item->group != ev.group || item->text != member.text) continue;
                transcript::local::set_prompt(app.view->transcript, item->id, member.text, member.images);
                item->images = std::move(member.images);
                item->mentions = std::move(member.mentions);
                item->mark_sent();
            }
            // The turn began while the replacement was running. turn_started retired only the sent
            // members then, and the rest are settled here.
            if (q.is_consumed(ev.group)) {
                q.steer_after_replace = false;
                consume_group(app, client, ev.group, std::move(ev.sent_ids));
            } else if (q.group_revision(ev.group) != std::optional<std::uint64_t>(ev.revision) ||
                       has_unsent(q, ev.group)) {
                replacement::replace_group(app, client, ev.group);
            }
            break;
        }
    }
    steering::flush_deferred(app, client);
    // The wish to steer stays set while any replacement is in flight. std::exchange clears it
    // before steering, so it is acted on once.
    if (!q.any_replacement_in_flight() && std::exchange(q.steer_after_replace, false))
        steering::steer_pending(app, client);
}

}  // namespace

std::optional<std::string> apply_event(app::App& app, server::process::Client& client, QueueEvent event) {
    event.guard.release();
    return std::visit(
        [&](auto&& ev) -> std::optional<std::string> {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, Enqueued>) {
                return apply_enqueued(app, client, std::move(ev));
            } else if constexpr (std::is_same_v<T, EnqueueFailed>) {
                apply_enqueue_failed(app, client, std::move(ev));
            } else if constexpr (std::is_same_v<T, Replaced>) {
                apply_replaced(app, client, std::move(ev));
            } else {
                steering::settled(app, client, std::move(ev));
            }
            return std::nullopt;
        },
        std::move(event.value));
}

// Suppose A is sent, B was sent and then edited, and C was never sent. A's prompt and B's shown
// prompt are promoted, C's is removed from the transcript, and B's new text and C are queued
// again. Requeueing comes last, when the old group has left the list.
void consume_group(app::App& app, server::process::Client& client, const std::string& group,
                   std::vector<std::string> sent_ids) {
    auto& q = *app.queue;
    q.remember_consumed(group);
    std::vector<std::string> promote = std::move(sent_ids);
    for (const auto& item : q.items)
        if (item.group == group && item.ever_sent && !contains(promote, item.id)) promote.push_back(item.id);
    std::vector<std::pair<std::string, std::vector<ImageAttachment>>> requeue;
    while (auto at = first_where(q, group, false)) {
        QueueItem item = drop_item(app, *at);
        if (!contains(promote, item.id)) app.view->transcript.remove(item.id);
        requeue.emplace_back(std::move(item.text), std::move(item.images));
    }
    retire_group(app, group);
    transcript::local::promote_prompts(app.view->transcript, promote);
    for (auto& [text, images] : requeue) requests::enqueue_prompt_with_images(app, client, std::move(text), std::move(images));
}

// Unsent members stay in the queue; consume_group drops them before calling this, while
// turn_started leaves them for the reply of a running replacement.
void retire_group(app::App& app, const std::string& group) {
    std::vector<std::string> ids;
    while (auto at = first_where(app.queue, group, true)) {
        QueueItem item = drop_item(app, *at);
        // Reported before the id is moved out on the next line.
        telemetry::at_mention_inserted(app.telemetry_tx, item.mentions, item.id);
        ids.push_back(std::move(item.id));
    }
    transcript::local::promote_prompts(app.view->transcript, ids);
}

void show_replacement_error(app::App& app) {
    app.show_toast("Failed to update queued message", app::ToastLevel::Error, 5);
}

}  // namespace qarv::message_queue::events
