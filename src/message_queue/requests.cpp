/*
 * Puts prompts into the local queue and onto the server, and takes them out again. A new prompt
 * goes to the transcript and the queue first; then it is either sent as its own server item or
 * joined to the head's group, which replace_group rewrites once the server id is known. App is
 * changed at once, while spawned coroutines work on copies. An enqueue result comes back as a
 * QueueEvent through the queue's sender; replies to resume and remove are dropped. An item whose
 * id equals its group key opened the group, and only such items are enqueued here.
 */
#include "message_queue/requests.hpp"

#include <memory>
#include <utility>

#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "message_queue/composer_link.hpp"
#include "rt/deliver.hpp"
#include "message_queue/images.hpp"
#include "message_queue/prompt.hpp"
#include "message_queue/replacement.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "transcript/local.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue::requests {

namespace {

using events::QueueEvent;
using server::images::ImageAttachment;
using Sender = std::optional<rt::Sender<QueueEvent>>;

struct EnqueueJob {
    std::shared_ptr<server::process::Client> client;
    std::string session_id;
    std::string text;
    std::vector<ImageAttachment> images;
    std::string id;
    collapsed_pastes::CollapsedPastes pastes;
    rt::InFlight::Guard guard;
    Sender sender;
};

// Only builds the failure event with its error text; it sends nothing.
events::EnqueueFailed run_enqueue(std::string group, std::string error) {
    return events::EnqueueFailed{std::move(group), std::move(error)};
}

asio::awaitable<void> enqueue_task(EnqueueJob job) {
    // The event takes the guard at the start and begins as a failure without error text. That
    // default is what gets delivered when the server replies without a usable queue item id.
    QueueEvent event{std::move(job.guard), events::EnqueueFailed{job.id, std::nullopt}};
    auto prepared = co_await prompt::prepare(job.client, job.session_id, job.text, job.images);
    if (!prepared) {
        event.value = run_enqueue(job.id, std::move(prepared.error()));
        co_await rt::deliver(std::move(event), job.sender);
        co_return;
    }
    // Must come before the entry is built and the images are copied, so that the request and the
    // Enqueued event carry the same set.
    images::merge_edit_images(prepared->images, job.images, job.text);
    std::vector<ImageAttachment> sent_images = prepared->images;
    std::optional<server::json::Json> mentions = prepared->mentions;
    server::types::TurnEnqueueParams params;
    // The item's local id serves as idempotency key, entry id and, as this item opened the group,
    // group key.
    params.idempotency_key = job.id;
    params.session_id = job.session_id;
    params.entries.push_back(prompt::entry(job.id, *prepared, job.text, job.pastes));
    server::json::Json body;
    // The flag carries the failure out of the handler, because C++ does not allow co_await inside
    // a catch block.
    bool encoded = true;
    try {
        body = server::types::encode(params);
    } catch (const std::exception& e) {
        event.value = run_enqueue(job.id, e.what());
        encoded = false;
    }
    if (!encoded) {
        co_await rt::deliver(std::move(event), job.sender);
        co_return;
    }
    try {
        server::json::Json reply = co_await job.client->request("session/turn/enqueue", std::move(body));
        const server::json::Json* queue_item = server::json::member(reply, "queueItemId");
        // A missing or non-string id leaves the event as the failure set at the top.
        if (queue_item && queue_item->is_string())
            event.value = events::Enqueued{job.id, queue_item->get<std::string>(), job.session_id,
                                           std::move(sent_images), std::move(mentions)};
    } catch (const Error& e) {
        event.value = run_enqueue(job.id, e.full());
    } catch (const std::exception& e) {
        event.value = run_enqueue(job.id, e.what());
    }
    co_await rt::deliver(std::move(event), job.sender);
}

// Takes its arguments by value because the coroutine outlives the caller that spawned it. The
// result is ignored; prompt::request has already logged any failure.
asio::awaitable<void> plain_request(std::shared_ptr<server::process::Client> client, std::string method,
                                    server::json::Json params) {
    (void)co_await prompt::request(std::move(client), std::move(method), std::move(params));
}

// True when a new prompt can start a turn right away: nothing is queued ahead, the session is idle
// and no compacting is under way.
bool is_direct(const app::App& app) {
    return app.queue->is_empty() && app.session.status.kind() == app::Status::Kind::Idle && !app.session.compacting;
}

}  // namespace

// Picks the group a new prompt joins, which is the head item's, or nothing when it must open its
// own. The returned server id may be empty while the head's enqueue is still unanswered.
std::optional<MergeTarget> merge_target(const app::App& app, Instant now) {
    const auto& q = *app.queue;
    if (q.is_empty()) return std::nullopt;
    const QueueItem& head = q.items.front();
    // A group whose item already started as a turn takes no more members, unless a replacement of
    // it is still in flight.
    if (q.is_consumed(head.group) && !q.replacement_in_flight(head.group)) return std::nullopt;
    if (q.interrupt_on_start) {
        const Instant asked = *q.interrupt_on_start;
        // For kInterruptMergeBlock after the interrupt was asked for, prompts stay separate; a
        // request time later than now blocks merging as well.
        if (asked > now || now - asked < kInterruptMergeBlock) return std::nullopt;
    }
    return MergeTarget{head.group, head.queue_item_id};
}

void enqueue_prompt_with_images(app::App& app, server::process::Client& client, std::string text,
                                std::vector<ImageAttachment> extra) {
    std::vector<ImageAttachment> images = composer_link::attach_pasted(app, text, std::move(extra));
    std::string id = message_id::make();
    // Decided before the item is pushed and before send sets the status to busy, since either
    // would make the answer false.
    const bool direct = is_direct(app);
    auto& t = app.view->transcript;
    if (direct && images.empty())
        transcript::local::add_message(t, id, "user", text);
    else
        transcript::local::add_prompt(t, id, text, images, !direct);
    if (auto display = composer_link::collapsed_pastes(app).display(text))
        t.patch_local(id, [&](server::json::Json& raw) { raw["userDisplayContent"] = *display; });

    std::optional<MergeTarget> target = direct ? std::nullopt : merge_target(app, std::chrono::steady_clock::now());
    QueueItem item;
    item.id = id;
    // With A at the head as its own group, a new B gets group A and A's server id. Without a
    // target, B opens group B.
    item.group = target ? target->group : id;
    item.text = std::move(text);
    item.images = std::move(images);
    if (target) item.queue_item_id = target->queue_item_id;
    // A member that joins while the group is being replaced is part of that
    // in-flight state: otherwise removing the other members would let a second
    // replacement start before the first one's result.
    item.replacing = target && app.queue->replacement_in_flight(target->group);
    const std::string group = item.group;
    app.queue->items.push_back(std::move(item));
    // Needs the new item in the queue already, and must come before replace_group, which takes the
    // group's revision for its job.
    app.queue->revise_group(group);

    // The queue holds the text now; send() copies what its task needs.
    if (!target)
        send(app, client, id, app.queue->items.back().text);
    else if (target->queue_item_id)
        replacement::replace_group(app, client, group);
}

void enqueue_prompt(app::App& app, server::process::Client& client, std::string text) {
    enqueue_prompt_with_images(app, client, std::move(text), {});
}

// Without a session, or while it is Starting or Halted, this returns before marking anything, so
// the item stays unsent and flush_pending can pick it up later.
void send(app::App& app, server::process::Client& client, const std::string& id, const std::string& text) {
    if (!app.session.id) return;
    const auto kind = app.session.status.kind();
    if (kind == app::Status::Kind::Starting || kind == app::Status::Kind::Halted) return;
    app.retry.auto_continue_count = 0;
    std::vector<ImageAttachment> images;
    // The images are copied from the queued item. When the id is not in the queue, the text still
    // goes out, without images.
    if (QueueItem* item = app.queue->find(id)) {
        item->mark_sent();
        images = item->images;
    }
    // Set without waiting for the reply, so the next prompt is no longer treated as direct.
    if (kind == app::Status::Kind::Idle && !app.session.compacting) app.set_status(app::Status::busy(app::Clock::now()));
    if (!app.executor) return;
    EnqueueJob job{client.shared_from_this(), *app.session.id,         text,
                   std::move(images),         id,                      composer_link::collapsed_pastes(app),
                   app.in_flight.enter(),     app.queue->sender};
    rt::spawn(app.executor, enqueue_task(std::move(job)));
}

void resume(app::App& app, server::process::Client& client) {
    if (!app.queue->paused) return;
    // The local flag is cleared first, and the request follows only with a session and an
    // executor.
    app.queue->paused = false;
    if (!app.session.id || !app.executor) return;
    server::json::Json params = server::json::Json::object();
    params["sessionId"] = *app.session.id;
    rt::spawn(app.executor, plain_request(client.shared_from_this(), "session/turn/queue/resume", std::move(params)));
}

// Removes the item locally, then chooses the server step: none without a server id, a replacement
// when the group has members left, or removal of the server item when it was the last one. The
// index must be valid for drop_item.
void remove_at(app::App& app, server::process::Client& client, std::size_t index) {
    QueueItem item = drop_item(app, index);
    app.view->transcript.remove(item.id);
    if (!app.session.id) return;
    if (!item.queue_item_id) {
        // A head whose enqueue is still under way: its reply is undone when it comes.
        if (item.group == item.id && item.ever_sent) remember_id(app.queue->cancelled_ids, item.id);
        return;
    }
    if (app.queue->first_of(item.group)) {
        // The members share the removed item's server item, also when only it had learnt the id.
        for (auto& member : app.queue->items)
            if (member.group == item.group && !member.queue_item_id) member.queue_item_id = item.queue_item_id;
        // Done even if replace_group then stops at a replacement in flight: that one's result
        // carries the earlier revision, which shows that the group has changed.
        app.queue->revise_group(item.group);
        replacement::replace_group(app, client, item.group);
        return;
    }
    remove_on_server(app, client, *app.session.id, *item.queue_item_id);
}

void remove_on_server(app::App& app, server::process::Client& client, const std::string& session_id,
                      const std::string& queue_item_id) {
    if (!app.executor) return;
    server::types::TurnQueueRemoveParams params{session_id, queue_item_id};
    rt::spawn(app.executor, plain_request(client.shared_from_this(), "session/turn/queue/remove",
                                          server::types::encode(params)));
}

void remove_selected(app::App& app, server::process::Client& client) {
    if (auto at = app.queue->selected_position()) remove_at(app, client, *at);
}

bool has_removable(const app::App& app) {
    // Looks at the newest item only; older pending items don't count.
    return !app.queue->is_empty() && app.view->transcript.is_pending(app.queue->items.back().id);
}

bool pop_last(app::App& app, server::process::Client& client) {
    if (!has_removable(app)) return false;
    // True tells the caller that the last prompt was removable, not that it was removed: during a
    // replacement or a steer the queue is left as it is.
    if (app.queue->any_replacement_in_flight() || app.queue->steering) return true;
    remove_at(app, client, app.queue->len() - 1);
    return true;
}

void flush_pending(app::App& app, server::process::Client& client) {
    // Ids and texts are copied out first, so send never works on the queue while it is being
    // iterated.
    std::vector<std::pair<std::string, std::string>> heads;
    for (const auto& item : app.queue->items)
        if (!item.sent && item.group == item.id) heads.emplace_back(item.id, item.text);
    for (const auto& [id, text] : heads) send(app, client, id, text);
}

}  // namespace qarv::message_queue::requests
