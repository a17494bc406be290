// The conversation of one session: the ordered history entries (the app-server's
// and the local ones made by the front end), each kept as raw JSON beside its
// parse, with an id index and revision stamps for the renderer's caches.
//
// Changes (fed by the notification dispatcher and the command layer):
//   add(params)                    "history/entryAdded" {"entry", "eventId"}
//   update(params)                 "history/entryUpdated" {"entryId", "patch", "eventId"}
//   load_live_snapshot(state)      "session/snapshot" {"state"}
//   load_snapshot(state)           attach, resume, rewind, preview
//   finalize_tool_group(), settle_reasoning()   at "turn/completed"
//   insert(value, historical), remove(id), clear(), patch_local(id, edit), hide(id),
//   set_show_reasoning(show), bump_event(params), snapshot(), restore(s),
//   prepend_history(cursor, items, next), merge_continuation(target, cont, base)
//
// Views (for drawing; a TranscriptEntry borrows from the transcript and is valid
// until the next change):
//   revision()                     the transcript-wide counter: the key of a whole layout
//   entry(i), lines(), lines_from(i), size(), is_hidden(i), is_empty(),
//   previous_is_pending(i), history_batch_start(i), group_at(i), splits_tool_group(i)
//
// Stamps: every change of content, order or visibility raises revision(); each
// entry that changes or moves takes the raised value as its stamp. Stamps come
// from one counter shared by every transcript of the process (the main one and
// the subagents'), so they are never reused, also not across clear, reloads,
// restores and transcripts: (entry position, stamp) is a safe key for a cached
// rendering.
//
// Storage: the JSON of a settled entry (not local, pending, pinned or in
// progress, and not among the newest `live_tail()` entries) is held as compact
// text; the others stay trees so that streaming patches edit them in place. A
// change to a compact entry parses it, applies the change and stores it back.
// Per entry this costs the StoredEntry record (56 bytes: the id a place in the
// compact text, the parse of a settled message, without its content parts, the
// one copy shared by all of the same role and status), the compact text and one
// index slot.
//
// Only the event-loop thread touches a Transcript. No operation reports an error:
// malformed input does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transcript/grouping.hpp"
#include "transcript/older.hpp"
#include "transcript/id_index.hpp"
#include "transcript/stored.hpp"

namespace qarv::transcript {

using grouping::Group;
using older::HistoryCursor;
using scheduled_loop::FiredLoop;

// The borrowed view of one stored entry.
struct TranscriptEntry {
    std::size_t index = 0;
    std::string_view id;
    std::uint64_t revision = 0;
    const HistoryEntry* parsed = nullptr;
    const RawJson* raw = nullptr;
    std::optional<Group> group;
    bool local = false;
    bool pending = false;
    bool follows_user = false;
    bool followed_by_user = false;
    // A pending entry whose nearest visible predecessor is not pending (or has none).
    bool starts_pending_run = false;
    bool after_history = false;
    std::optional<std::string_view> appended_output;
    std::optional<std::string_view> subagent_text;
    std::optional<FiredLoop> fired_loop;
    // `parsed` lacks the content parts of this settled message (see with_full_parse).
    bool content_elided = false;
};

// Calls `f` with the typed form of the viewed entry with its content parts.
template <typename F>
decltype(auto) with_full_parse(const TranscriptEntry& v, F&& f) {
    static const HistoryEntry kUnknown;
    if (!v.parsed) return f(kUnknown);
    if (!v.raw) return f(*v.parsed);
    return with_full_parse(*v.parsed, *v.raw, v.content_elided, std::forward<F>(f));
}

// What the resume picker saves before previewing another session.
struct Snapshot {
    std::vector<Json> entries;  // raw JSON of every entry, local ones included
    std::vector<std::string> merged_ids;
    std::optional<HistoryCursor> cursor;
    std::uint64_t last_event_id = 0;
};

struct PrependResult {
    bool accepted = false;   // the page answers the current cursor
    std::size_t added = 0;   // entries put in front
    bool operator==(const PrependResult&) const = default;
};

// One user prompt of the conversation, for the rewind list. `text` is the text
// parts joined by "\n"; `display` is the message's "userDisplayContent", with which
// the list collapses pasted segments.
struct UserMessage {
    std::size_t position = 0;
    std::string id;
    std::string text;
    std::optional<Json> display;
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The next value of the process-wide stamp counter (starts at 1).
std::uint64_t next_stamp();

// Gives the pages of freed heap memory back to the system; called once the
// parsed state of a long session, read whole, has been dropped after loading.
void release_freed_memory();

class Walk;

class Transcript {
public:
    // --- Changes -------------------------------------------------------------
    // Stores one entry object: a known id is replaced where it stands, a new one is
    // placed (pinned at the end, pending above the pinned ones, others above every
    // pending and pinned entry; a "pre_tool" hook notice right before its tool
    // call). Returns whether the entry takes part in tool groups or was merged into
    // a subagent tool call; false when the value has no text "id".
    bool insert(Json value, bool historical);
    // The same for a value parsed from `compact`, its compact text: a new entry
    // that can settle keeps that text at once rather than writing it again, also
    // within the live tail (the caller thaws those it leaves there).
    bool insert(Json value, bool historical, std::string_view compact);
    void add(const Json& params);
    // The same, moving the entry out of `params` rather than copying it.
    void add(Json&& params);
    void update(const Json& params);
    void remove(std::string_view id);
    void clear();
    // Lets `edit` rewrite the stored JSON of `id` and stores the result again in
    // place. An unknown id does nothing and `edit` is not run.
    template <typename Edit>
    void patch_local(std::string_view id, Edit&& edit) {
        auto at = find(id);
        if (!at) return;
        Json raw = entries_[*at].take_raw();
        edit(raw);
        insert(std::move(raw), false);
    }
    void hide(std::string_view id);
    void set_show_reasoning(bool show);
    void finalize_tool_group() { last_added_groups_ = false; }
    void bump_event(const Json& params);
    Snapshot snapshot() const;
    void restore(Snapshot snapshot);

    // --- Reloads and merges ----------------------------------------------------
    void load_snapshot(const server::types::PublicSessionState& state);
    // Keeps the held entries before the snapshot's window when the snapshot
    // continues what is shown, and then also the paging cursor.
    void load_live_snapshot(const server::types::PublicSessionState& state);
    PrependResult prepend_history(const HistoryCursor& request, std::vector<Json> items,
                                  std::optional<std::string> next_cursor);
    // Folds the continuation's text parts into the interrupted message, starting
    // from `base_content` (the target's content when the continuation started).
    void merge_continuation(std::string_view target_id, std::string_view continuation_id, const Json& base_content);
    // Marks the last "in_progress" reasoning entry completed.
    void settle_reasoning();

    // --- Views ---------------------------------------------------------------
    std::uint64_t revision() const { return revision_; }
    std::size_t size() const { return entries_.size(); }
    const std::vector<StoredEntry>& entries() const { return entries_; }
    TranscriptEntry borrow(std::size_t index) const;
    std::optional<TranscriptEntry> entry(std::size_t index) const;
    std::vector<TranscriptEntry> lines_from(std::size_t start) const;
    std::vector<TranscriptEntry> lines() const { return lines_from(0); }
    bool is_hidden(std::size_t index) const;
    bool is_empty() const;
    bool previous_is_pending(std::size_t index) const;
    // Where a batch of history drawn up to `index` may start without cutting a tool group.
    std::size_t history_batch_start(std::size_t index) const;
    bool splits_tool_group(std::size_t index) const;
    std::vector<std::pair<std::size_t, const StoredEntry*>> group_at(std::size_t index) const;

    // --- Queries by id (false, none or empty for an unknown id) -----------------
    bool contains(std::string_view id) const { return find(id).has_value(); }
    std::optional<std::size_t> position(std::string_view id) const;
    // Calls `f` with the stored object as a tree (RawJson::with_tree), or with null
    // for an unknown id.
    template <typename F>
    decltype(auto) with_entry_raw(std::string_view id, F&& f) const {
        auto at = find(id);
        if (!at) return f(static_cast<const Json*>(nullptr));
        return entries_[*at].raw().with_tree([&](const Json& tree) -> decltype(auto) { return f(&tree); });
    }
    std::optional<Json> entry_content(std::string_view id) const;
    bool is_pending(std::string_view id) const;
    bool is_reasoning(std::string_view id) const;
    bool is_assistant_message(std::string_view id) const;
    // "tool-group:<id>" of a grouping entry; a reasoning entry; a collapsible tool
    // call with a body or a subagent report.
    bool is_expandable(std::string_view id) const;
    // For a tool call: its running label (empty when none) and whether its status is final.
    std::optional<std::pair<std::string, bool>> effect_loading_status(std::string_view id) const;

    // --- Whole-transcript queries --------------------------------------------
    std::vector<std::string> expandable_ids() const;
    bool has_live_tool_calls(std::optional<std::string_view> except_id) const;
    bool has_server_entries() const;
    std::optional<std::string> last_assistant_message() const;
    std::vector<UserMessage> user_messages() const;
    std::uint64_t highest_image_label() const { return highest_image_; }
    std::uint64_t last_event_id() const { return last_event_id_; }
    const std::optional<HistoryCursor>& cursor() const { return cursor_; }
    bool show_reasoning() const { return show_reasoning_; }
    bool last_added_groups() const { return last_added_groups_; }
    bool is_merged(std::string_view id) const { return merged_ids_.contains(id); }

    // --- For local entries and their positions across reloads ----------------
    // Raises the counter and returns the new value.
    std::uint64_t raise_revision() { return revision_ = next_stamp(); }
    // The stored JSON of `id` for an in-place edit; call reparse(id) after changing it.
    Json* raw_mut(std::string_view id);
    // Parses the stored JSON of `id` again and stamps it.
    void reparse(std::string_view id);
    // Replaces the parse of `id` (its JSON stays) and stamps it.
    void replace_parse(std::string_view id, HistoryEntry parsed);
    // Sets the prompt flags of `id` (its JSON stays) and stamps it.
    void set_prompt_flags(std::string_view id, bool pending, bool follows_user, bool followed_by_user);
    // Moves the entry at `from` to `to` (< from) and restamps everything from `to` on.
    void move_entry(std::size_t from, std::size_t to);

    // --- Storage -------------------------------------------------------------
    // How many of the newest entries stay trees even when settled.
    static constexpr std::size_t kLiveTail = 8;
    std::size_t live_tail() const { return live_tail_; }
    // Sets that count and compacts what it now allows.
    void set_live_tail(std::size_t count);

private:
    friend class Walk;
    using Members = std::vector<std::pair<std::size_t, const StoredEntry*>>;

    // borrow() without the tool group; `previous_pending`: the nearest visible
    // entry before it is pending.
    TranscriptEntry view_of(std::size_t index, bool previous_pending) const;
    // The group of a run's grouped entries (in order), without the member's
    // own first, last and settled marks.
    static Group group_summary(const Members& members);
    // Places the entry in its run's group; the run ends at `run_end`.
    void join_group(TranscriptEntry& v, Group g, const Members& members, std::size_t run_end) const;

    std::optional<std::size_t> find(std::string_view id) const;
    // Restamps the entries from `from` on, after their positions changed.
    void restamp(std::size_t from);
    // The entries at [first, last) moved there from one place lower (`up`) or
    // higher; their index slots follow.
    void shift_index(std::size_t first, std::size_t last, bool up);
    void rebuild_index();
    void account(const StoredEntry& e, int delta);
    std::size_t placement(const StoredEntry& e) const;
    // Places a new entry (insert's last steps): returns whether it joins tool groups.
    bool place_new(StoredEntry e, bool joins, std::string_view compact);
    // insert(compact.json(), true, compact.compact_text()) for a settled message of the plain form
    // (compact_entry::plain_message) that is not stored yet, without its tree;
    // false, doing nothing, for any other text.
    bool insert_plain(const RawJson& compact);
    void attach_notification(StoredEntry& e, std::size_t pos, bool& joins);
    void attach_loop_mark(const StoredEntry& e, std::size_t pos);
    void drop_all();
    void stamp(StoredEntry& e) { e.revision = revision_ = next_stamp(); }
    // Holds the entry's JSON as compact text when it is settled.
    void settle(std::size_t index);
    // Leaves a compact message's content parts out of its parse.
    static void elide_content(StoredEntry& e);
    // The entry's JSON as a tree to change, its parse whole again.
    static Json& thaw(StoredEntry& e);
    std::vector<StoredEntry> entries_;
    IdIndex index_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> merged_ids_;
    std::optional<HistoryCursor> cursor_;
    std::uint64_t revision_ = 0;
    std::uint64_t last_event_id_ = 0;
    std::uint64_t highest_image_ = 0;
    bool show_reasoning_ = false;
    bool last_added_groups_ = false;
    // Entries that are pending or pinned to the bottom; with none, new entries go to the end.
    std::size_t placed_low_ = 0;
    std::size_t live_tail_ = kLiveTail;
};

}  // namespace qarv::transcript
