/*
 * Holds the queue's items and the bookkeeping that lets late replies be matched to them. Items
 * that share a `group` also share a server item, a revision and a replacement in flight, so the
 * group methods walk the whole list and update every member. drop_item removes an item while
 * looking after selection and edit, and turn_started connects a turn reported by the server with
 * the group it came from, or remembers the id for an enqueue reply still to come.
 */
#include "message_queue/model.hpp"

#include <algorithm>
#include <utility>

#include "composer/paste_path.hpp"
#include "event_loop/app.hpp"
#include "message_queue/events.hpp"
#include "message_queue/images.hpp"
#include "message_queue/selection.hpp"
#include "message_queue/steering.hpp"
#include "server/process.hpp"

namespace qarv::message_queue {

// A known id keeps its old place, so repeating it does not delay its removal. When the ring is
// full the oldest ids go first.
void remember_id(Ring& ring, std::string_view id) {
    if (std::find(ring.begin(), ring.end(), id) != ring.end()) return;
    while (ring.size() >= kRingSize) ring.pop_front();
    ring.emplace_back(id);
}

std::string QueueItem::raw_edit_text() const {
    // The rewritten text serves only the check, so that a bare image path counts as a mention; the
    // text handed back is the user's own.
    const std::string check = paste_path::rewrite_bare_image_paths_with_spans_on(text).text;
    std::string mentions;
    for (const auto& image : images) {
        const auto* file = std::get_if<server::images::ImageSource::File>(&image.source.value);
        if (!file || images::image_is_mentioned(image, check)) continue;
        if (!mentions.empty()) mentions.push_back(' ');
        mentions += paste_path::image_path_mention(file->path);
    }
    // With text "fix this" and one file image it does not name, the result is that image's
    // mention, a space and "fix this".
    if (mentions.empty()) return text;
    if (text.empty()) return mentions;
    return mentions + " " + text;
}

std::optional<std::size_t> QueueController::position(std::string_view id) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == id) return i;
    return std::nullopt;
}

// Empty also when the selected id names an item that has already left the list, so callers must
// check it even while an edit is open.
std::optional<std::size_t> QueueController::selected_position() const {
    return selected_id ? position(*selected_id) : std::nullopt;
}

QueueItem* QueueController::find(std::string_view id) {
    auto at = position(id);
    return at ? &items[*at] : nullptr;
}

std::optional<std::size_t> QueueController::first_of(std::string_view group) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].group == group) return i;
    return std::nullopt;
}

// One counter serves all groups and only rises, so a group never gets a number that was handed out
// before.
std::uint64_t QueueController::revise_group(std::string_view group) {
    ++revision_counter;
    for (auto& item : items)
        if (item.group == group) item.revision = revision_counter;
    return revision_counter;
}

std::optional<std::uint64_t> QueueController::group_revision(std::string_view group) const {
    auto at = first_of(group);
    return at ? std::optional<std::uint64_t>(items[*at].revision) : std::nullopt;
}

bool QueueController::replacement_in_flight(std::string_view group) const {
    return std::any_of(items.begin(), items.end(), [&](const QueueItem& i) { return i.group == group && i.replacing; });
}

bool QueueController::any_replacement_in_flight() const {
    return std::any_of(items.begin(), items.end(), [](const QueueItem& i) { return i.replacing; });
}

// Marks every member, so the mark outlives the removal of some of them. Empty means that a
// replacement is already running or that the group has no members.
std::optional<std::uint64_t> QueueController::begin_replace(std::string_view group) {
    if (replacement_in_flight(group)) return std::nullopt;
    auto revision = group_revision(group);
    if (!revision) return std::nullopt;
    for (auto& item : items)
        if (item.group == group) item.replacing = true;
    return revision;
}

void QueueController::finish_replace(std::string_view group) {
    for (auto& item : items)
        if (item.group == group) item.replacing = false;
}

// Forgets the id as it reports it, so a start is matched to one enqueue reply only.
bool QueueController::take_started(std::string_view id) {
    auto it = std::find(started_ids.begin(), started_ids.end(), id);
    if (it == started_ids.end()) return false;
    started_ids.erase(it);
    return true;
}

bool QueueController::is_consumed(std::string_view group) const {
    return std::find(consumed_groups.begin(), consumed_groups.end(), group) != consumed_groups.end();
}

// `revision_counter` keeps its value, so revisions given out before the clear do not come up again
// afterwards.
void QueueController::clear() {
    items.clear();
    started_ids.clear();
    consumed_groups.clear();
    cancelled_ids.clear();
    saved_text.clear();
    steering.reset();
    deferred_prompt.reset();
    selected_id.reset();
    interrupt_on_start.reset();
    saved_snapshot.reset();
    consumed_edit.reset();
    steer_after_replace = false;
    paused = false;
    editing = false;
}

QueueItem drop_item(app::App& app, std::size_t index) {
    auto& q = *app.queue;
    QueueItem removed = std::move(q.items[index]);
    q.items.erase(q.items.begin() + static_cast<std::ptrdiff_t>(index));
    if (q.selected_id && *q.selected_id == removed.id) {
        if (q.editing) {
            // During an edit the selection is not moved to a neighbour; the old index is noted
            // instead, and the edit stays open.
            q.consumed_edit = ConsumedEdit{ConsumedEdit::Kind::Unconfirmed, index};
        } else if (q.items.empty()) {
            selection::exit(app);
        } else {
            // The next item moves into the gap: dropping index 0 of 3 selects 0 again, while
            // dropping index 2 selects min(2, 1) = 1.
            selection::select(app, std::min(index, q.items.size() - 1));
        }
    }
    return removed;
}

bool turn_started(app::App& app, server::process::Client& client, const std::string& queue_item_id) {
    const bool steered = steering::turn_started(app, queue_item_id);
    auto& q = *app.queue;
    auto it = std::find_if(q.items.begin(), q.items.end(),
                           [&](const QueueItem& i) { return i.queue_item_id == queue_item_id; });
    if (it == q.items.end()) {
        q.remember_started(queue_item_id);
        // The steer has ended: nothing holds a deferred prompt back any more.
        if (steered && !steering::mutation_in_flight(app)) steering::flush_deferred(app, client);
        return false;
    }
    // Copied because the calls below erase items, which would leave a reference into the list
    // dangling.
    const std::string group = it->group;
    q.remember_consumed(group);
    // While a replacement runs, it is not yet known which unsent members the server took. Only the
    // sent ones leave now, and apply_replaced finds the group in the consumed list and settles the
    // others.
    if (q.replacement_in_flight(group))
        events::retire_group(app, group);
    else
        events::consume_group(app, client, group, {});
    if (steered) steering::flush_deferred(app, client);
    return true;
}

}  // namespace qarv::message_queue
