// The client's mirror of the session's turn queue: queued prompts, their
// groups (the items that share one server queue item), the request results
// the tasks hand back, and the small operations that keep them consistent.
//
//   QueueItem            one queued prompt (local id, group key, text, images, flags)
//   QueueController      the queue held in App: items oldest first, revisions,
//                        rings of started ids and consumed groups, steer,
//                        selection and edit state, the result channel's sender
//   QueueEvent           one task result: Enqueued, EnqueueFailed, Replaced, Steered
//   remember_id(ring, id)   the ring rule (8 entries, no duplicates, oldest out)
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "composer/edit_history.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/images.hpp"
#include "server/json.hpp"

namespace qarv::message_queue {

using server::images::ImageAttachment;
using server::json::Json;

inline constexpr std::size_t kRingSize = 8;
using Ring = std::deque<std::string>;

// Puts `id` into `ring`: nothing changes when it is there already; otherwise the
// oldest entry leaves once the ring holds 8, and `id` is appended.
void remember_id(Ring& ring, std::string_view id);

struct QueueItem {
    std::string id;     // local id: transcript entry id, entry id, first idempotency key
    std::string group;  // id of the item that opened the group
    std::string text;   // collapsed pastes expanded, image labels as typed
    std::vector<ImageAttachment> images;
    std::optional<std::string> queue_item_id;  // the server's id of the group's item
    std::optional<Json> mentions;              // mention summary from preparation
    std::uint64_t revision = 0;
    bool sent = false;       // the server holds this item's current text
    bool ever_sent = false;  // the server held some version of it
    bool replacing = false;  // a replacement of the group is in flight

    void mark_sent() { sent = ever_sent = true; }
    // The text to load into the composer when the item is edited: @-mentions of
    // file images its text no longer names, in front of the text.
    std::string raw_edit_text() const;
};

// The item being edited left the queue; the index it had.
struct ConsumedEdit {
    enum class Kind { Unconfirmed, Warned };
    Kind kind = Kind::Unconfirmed;
    std::size_t index = 0;
    bool operator==(const ConsumedEdit&) const = default;
};

namespace events {

struct ReplacedMember {
    std::string local_id;
    std::string text;  // as it was when the replacement was built
    std::vector<ImageAttachment> images;
    std::optional<Json> mentions;
};

enum class ReplaceOutcome { Accepted, NotFound, Failed };
enum class SteerOutcome { Rejected, Accepted, Unconfirmed };

struct Enqueued {
    std::string local_id;
    std::string queue_item_id;
    std::string session_id;
    std::vector<ImageAttachment> images;
    std::optional<Json> mentions;
};
struct EnqueueFailed {
    std::string group;
    std::optional<std::string> error;
};
struct Replaced {
    std::string group;
    std::vector<ReplacedMember> members;
    std::vector<std::string> sent_ids;
    std::uint64_t revision = 0;
    ReplaceOutcome outcome = ReplaceOutcome::Failed;
};
struct Steered {
    std::string queue_item_id;
    SteerOutcome outcome = SteerOutcome::Unconfirmed;
};

// One result of a queue request task. The guard keeps the task counted in
// flight until the loop applies the event, or the event is dropped.
struct QueueEvent {
    rt::InFlight::Guard guard;
    std::variant<Enqueued, EnqueueFailed, Replaced, Steered> value;
};

}  // namespace events

struct QueueController {
    using Instant = std::chrono::steady_clock::time_point;

    std::vector<QueueItem> items;  // oldest first
    std::uint64_t revision_counter = 0;
    Ring started_ids;      // server ids that started before any item carried them
    Ring consumed_groups;  // groups whose server item started as a turn
    // Heads removed while their enqueue was in flight: the reply still has to
    // be undone on the server (or handed to the members left).
    Ring cancelled_ids;
    std::optional<std::string> steering;  // server id of the steer in flight
    bool steer_after_replace = false;
    std::optional<std::string> deferred_prompt;
    bool paused = false;
    std::optional<Instant> interrupt_on_start;
    std::optional<std::string> selected_id;
    bool editing = false;
    std::optional<ConsumedEdit> consumed_edit;
    std::string saved_text;
    std::optional<edit_history::Snapshot> saved_snapshot;
    std::optional<rt::Sender<events::QueueEvent>> sender;

    std::size_t len() const { return items.size(); }
    bool is_empty() const { return items.empty(); }
    std::optional<std::size_t> position(std::string_view id) const;
    std::optional<std::size_t> selected_position() const;
    QueueItem* find(std::string_view id);
    // Index of the first item of `group`.
    std::optional<std::size_t> first_of(std::string_view group) const;
    std::uint64_t revise_group(std::string_view group);
    std::optional<std::uint64_t> group_revision(std::string_view group) const;
    bool replacement_in_flight(std::string_view group) const;
    bool any_replacement_in_flight() const;
    std::optional<std::uint64_t> begin_replace(std::string_view group);
    void finish_replace(std::string_view group);
    void remember_started(std::string_view id) { remember_id(started_ids, id); }
    bool take_started(std::string_view id);
    void remember_consumed(std::string_view group) { remember_id(consumed_groups, group); }
    bool is_consumed(std::string_view group) const;
    // The session was replaced: empties the queue and every state; the revision
    // counter and the sender stay.
    void clear();
};

}  // namespace qarv::message_queue
