/*
 * Merges the server's queue, given as JSON, into the local items. sync takes the paused flag,
 * builds an Index of the local queue once and passes each element to restore. There an element is
 * skipped, linked to the local prompt with the same entry id, or added as a new item at the back.
 * Malformed elements are passed over one at a time, so the rest still merge.
 */
#include "message_queue/snapshot.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "event_loop/app.hpp"
#include "server/record.hpp"
#include "server/types.hpp"
#include "transcript/local.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue::snapshot {

namespace {

using server::json::Json;

// The pointer leads into `object` and is valid only as long as that JSON lives unchanged.
const std::string* string_member(const Json& object, const char* key) {
    const Json* v = server::json::member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The last entry whose role is "user"; none when it lacks a string "entryId".
const Json* user_entry(const Json& item) {
    const Json* entries = server::json::member(item, "entries");
    if (!entries || !entries->is_array()) return nullptr;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        if (!it->is_object()) continue;
        const std::string* role = string_member(*it, "role");
        if (!role || *role != "user") continue;
        return string_member(*it, "entryId") ? &*it : nullptr;
    }
    return nullptr;
}

// The local queue by server id and by local id, built once per merge.
struct Index {
    std::unordered_set<std::string> linked;
    std::unordered_map<std::string, std::size_t> by_id;

    // `incoming`: the snapshot's item count, which the merge may add.
    Index(const QueueController& q, std::size_t incoming) {
        linked.reserve(q.items.size() + incoming);
        by_id.reserve(q.items.size() + incoming);
        for (std::size_t i = 0; i < q.items.size(); ++i) {
            if (q.items[i].queue_item_id) linked.insert(*q.items[i].queue_item_id);
            // emplace keeps the first position if two items ever share an id.
            by_id.emplace(q.items[i].id, i);
        }
    }
};

void restore(app::App& app, Index& index, const Json& element) {
    if (!element.is_object()) return;
    const std::string* server_id = string_member(element, "id");
    if (!server_id) return;
    auto& q = *app.queue;
    // An item already linked needs no merge, and one whose turn has started must not return to the
    // queue through a snapshot that still lists it.
    if (index.linked.contains(*server_id) ||
        std::find(q.started_ids.begin(), q.started_ids.end(), *server_id) != q.started_ids.end())
        return;
    const Json* entry = user_entry(element);
    if (!entry) return;
    // The dereference holds because user_entry returns only entries with a string "entryId".
    const std::string entry_id = *string_member(*entry, "entryId");
    // A prompt removed while its enqueue was under way is not taken back.
    if (std::find(q.cancelled_ids.begin(), q.cancelled_ids.end(), entry_id) != q.cancelled_ids.end()) return;
    std::string text = entry_text(*entry);
    auto images = entry_images(*entry);
    // A local prompt's id doubles as its entry id on the server, so a match means the same prompt.
    // The local text is kept, while the images are taken from the server.
    if (auto at = index.by_id.find(entry_id); at != index.by_id.end()) {
        QueueItem* known = &q.items[at->second];
        index.linked.insert(*server_id);
        known->queue_item_id = *server_id;
        known->images = images;
        if (known->sent) {
            known->ever_sent = true;
            // The transcript entry is redrawn from the item because its images may just have
            // changed.
            transcript::local::set_prompt(app.view->transcript, known->id, known->text, known->images);
        }
        return;
    }
    transcript::local::add_prompt(app.view->transcript, entry_id, text, images, true);
    QueueItem item;
    item.id = entry_id;
    item.group = entry_id;
    item.text = std::move(text);
    item.images = std::move(images);
    item.queue_item_id = *server_id;
    item.revision = ++q.revision_counter;  // a fresh revision: the group has no member yet
    item.mark_sent();
    index.linked.insert(*server_id);
    // The size before push_back is the new item's index, so this line must come first. Recording
    // it also stops a repeated element from being added twice.
    index.by_id.emplace(entry_id, q.items.size());
    q.items.push_back(std::move(item));
}

}  // namespace

std::string entry_text(const Json& entry) {
    std::string out;
    const Json* content = server::json::member(entry, "content");
    if (!content || !content->is_array()) return out;
    bool first = true;
    for (const auto& block : *content) {
        if (!block.is_object()) continue;
        const std::string* type = string_member(block, "type");
        const std::string* text = string_member(block, "text");
        if (!type || *type != "text" || !text) continue;
        // Blocks "a", an image and "b" give "a\n\nb". An empty text block still counts, so "" and
        // "x" give "\n\nx".
        if (!first) out += "\n\n";
        out += *text;
        first = false;
    }
    return out;
}

std::vector<server::images::ImageAttachment> entry_images(const Json& entry) {
    std::vector<server::images::ImageAttachment> out;
    const Json* content = server::json::member(entry, "content");
    if (!content || !content->is_array()) return out;
    for (const auto& element : *content) {
        auto block = server::record::decode<server::types::ContentBlock>(element);
        // A block that does not decode is left out, and the images after it are still collected.
        if (!block) continue;
        if (auto image = server::images::ImageAttachment::from_session_block(*block)) out.push_back(std::move(*image));
    }
    return out;
}

void sync(app::App& app, const Json& queue) {
    // A queue that is not an object, such as null, clears the pause and leaves the local items
    // alone.
    if (!queue.is_object()) {
        app.queue->paused = false;
        return;
    }
    const Json* paused = server::json::member(queue, "paused");
    // A missing or non-boolean "paused" counts as not paused.
    app.queue->paused = paused && paused->is_boolean() && paused->get<bool>();
    const Json* items = server::json::member(queue, "items");
    if (!items || !items->is_array()) return;
    Index index(app.queue, items->size());
    // Room for every item the snapshot may add, so adopting them moves nothing.
    app.queue->items.reserve(app.queue->items.size() + items->size());
    for (const auto& element : *items) restore(app, index, element);
}

}  // namespace qarv::message_queue::snapshot
