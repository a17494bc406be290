/*
 * Keeps the ordered entries of one conversation with what is derived from them: positions by id,
 * revision stamps, reports and loop marks merged into other entries, and the views to draw. A new
 * id goes through place_new, which picks the slot, attaches, stores and reindexes; a JSON change
 * thaws the entry to a tree, brings the parse in line, stamps and then calls settle(). settle()
 * turns entries before the live tail into compact text and drops message parts from their parse.
 * entries_, index_ and placed_low_ describe the same list and must change together.
 */
#include "transcript/transcript.hpp"

#include <algorithm>
#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/memory.hpp"
#include "common/text.hpp"
#include "server/compact_entry.hpp"
#include "server/connector_web.hpp"
#include "transcript/image_labels.hpp"
#include "transcript/patch.hpp"
#include "transcript/positions.hpp"
#include "transcript/subagent.hpp"

namespace qarv::transcript {

namespace compact_entry = server::compact_entry;

// One counter serves the whole process, so entries of two transcripts never share a stamp and
// prepend_history can move a page's entries over with theirs. The first stamp is 1; 0 is the value
// of a StoredEntry not yet stamped. Relaxed order is enough, because only the uniqueness of the
// number counts.
std::uint64_t next_stamp() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

using server::types::MessageContent;
using server::types::MessageEntry;
using server::types::NoticeEntry;
using server::types::ReasoningEntry;

namespace {

constexpr std::string_view kGroupPrefix = "tool-group:";
constexpr std::string_view kOutputTextPath = "/state/outputText";

// The running label of a call: fixed for the connector web tools, else the detail
// display's "statusText".
std::string effect_status_text(const server::effect::EffectEntry& call) {
    const auto& name = call.tool_name();
    if (name == server::connector_web::kWebSearchTool) return "Searching the web";
    if (name == server::connector_web::kOpenUrlTool) return "Fetching URL";
    if (call.detail && call.detail->display) return call.detail->display->status_text;
    return {};
}

bool is_user_message(const HistoryEntry& e) { return is_message_with_role(e, "user"); }

// Streaming updates mostly append text to a message part or to a reasoning
// entry. When every operation of the patch is such an append, the parse can be
// extended in place: it then equals a fresh parse of the patched JSON, without
// copying the whole text again.
bool append_in_place(StoredEntry& e, Json& raw, const Json& ops) {
    if (ops.empty()) return false;
    // entry_mut copies a shared parse even if the patch is refused further down; the contents stay
    // the same until all operations have passed.
    auto& parsed = e.entry_mut().value;
    auto* message = std::get_if<MessageEntry>(&parsed);
    auto* reasoning = std::get_if<ReasoningEntry>(&parsed);
    if (!message && !reasoning) return false;
    const Json* raw_content = message ? server::json::member(raw, "content") : nullptr;
    // Part n of the parse is taken to be element n of the JSON array. That needs equal lengths, so
    // a difference sends the caller to a full parse.
    if (message && (!raw_content || !raw_content->is_array() || raw_content->size() != message->content.size())) {
        return false;
    }
    if (reasoning && !json_text(raw, "text")) return false;
    // Targets and values are only collected here. A refusal at the third operation must leave the
    // JSON untouched, since update() then applies the whole patch itself; patching step by step
    // would add the first two texts twice.
    std::vector<std::pair<std::string*, const std::string*>> appends;
    for (const Json& op : ops) {
        if (!op.is_object()) return false;
        const std::string* kind = json_text(op, "op");
        const std::string* path = json_text(op, "path");
        const std::string* value = json_text(op, "value");
        if (!kind || *kind != "append" || !path || !value) return false;
        if (reasoning) {
            if (*path != "/text") return false;
            appends.emplace_back(&reasoning->text, value);
            continue;
        }
        constexpr std::string_view kPrefix = "/content/";
        constexpr std::string_view kSuffix = "/text";
        std::string_view p = *path;
        if (!p.starts_with(kPrefix) || !p.ends_with(kSuffix)) return false;
        std::string_view digits = p.substr(kPrefix.size(), p.size() - kPrefix.size() - kSuffix.size());
        // The index must be written as JSON Pointer writes it, without leading zeros, and nine
        // digits at most keep n from overflowing. For "/content/12/text" digits is "12" and n goes
        // 0, 1, 12.
        if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return false;
        std::size_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (n >= message->content.size()) return false;
        auto* text = std::get_if<MessageContent::Text>(&message->content[n].value);
        if (!text) return false;
        appends.emplace_back(&text->text, value);
    }
    patch::apply_json_patch(raw, ops);
    for (auto& [target, value] : appends) *target += *value;
    return true;
}

}  // namespace

// --- Changes -----------------------------------------------------------------

std::optional<std::size_t> Transcript::find(std::string_view id) const {
    return index_.find(id, [this](std::size_t i) { return std::string_view(entries_[i].id()); });
}

std::optional<std::size_t> Transcript::position(std::string_view id) const { return find(id); }

// placed_low_ counts the entries that are pending or pinned to the bottom; only the sign of
// `delta` matters. An entry must be counted out before its flags change and counted in after, or
// placement() may go straight to the end while a low entry exists.
void Transcript::account(const StoredEntry& e, int delta) {
    if (!e.pending && !e.pinned_bottom) return;
    placed_low_ = delta > 0 ? placed_low_ + 1 : placed_low_ - 1;
}

void Transcript::restamp(std::size_t from) {
    for (std::size_t i = from; i < entries_.size(); ++i) stamp(entries_[i]);
}

// The entries in [first, last) must already be in their new slots, since their ids are read there:
// with `up` each came from i - 1, else from i + 1.
void Transcript::shift_index(std::size_t first, std::size_t last, bool up) {
    // Positions stay unique while slots move: upwards the highest goes first,
    // downwards the lowest.
    if (up) {
        for (std::size_t i = last; i-- > first;) index_.move(entries_[i].id(), i - 1, i);
    } else {
        for (std::size_t i = first; i < last; ++i) index_.move(entries_[i].id(), i + 1, i);
    }
}

void Transcript::rebuild_index() {
    index_.clear();
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(entries_[i].id(), i);
}

// Keeps plain entries first, then pending, then pinned ones. With [a, b, pending p, pinned q] a
// plain entry gets slot 2, a pending one 3 and a pinned one 4. An entry with an anchor takes the
// anchor's slot and pushes it down; if the anchor is not held, the order above applies.
std::size_t Transcript::placement(const StoredEntry& e) const {
    if (auto anchor = grouping::pre_tool_anchor(e.entry())) {
        if (auto at = find(*anchor)) return *at;
    }
    const std::size_t end = entries_.size();
    if (e.pinned_bottom || placed_low_ == 0) return end;
    for (std::size_t i = 0; i < end; ++i) {
        const StoredEntry& other = entries_[i];
        if (other.pinned_bottom || (!e.pending && other.pending)) return i;
    }
    return end;
}

// Puts a subagent's report onto the tool call it belongs to. The report's entry is still stored,
// but its id joins merged_ids_, so is_hidden() keeps it out of the lines. `joins` becomes true so
// that this hidden entry does not make the open tool group count as settled.
void Transcript::attach_notification(StoredEntry& e, std::size_t pos, bool& joins) {
    auto note = subagent::notification(e.entry());
    if (!note) return;
    std::optional<std::size_t> by_name;
    std::optional<std::size_t> chosen;
    for (std::size_t i = pos; i-- > 0;) {
        const StoredEntry& call = entries_[i];
        if (call.subagent_text()) continue;
        const auto* effect = tool_call(call.entry());
        if (!effect || !effect->is_subagent()) continue;
        auto match = call.raw().with_tree([&](const Json& raw) { return subagent::effect_match(raw, call.entry(), *note); });
        // A session id match ends the search; a name match is only remembered, the nearest one,
        // because an older call may still match by id.
        if (match == subagent::EffectMatch::ChildSession) {
            chosen = i;
            break;
        }
        if (match == subagent::EffectMatch::AgentName && !by_name) by_name = i;
    }
    if (!chosen) chosen = by_name;
    if (!chosen) return;
    StoredEntry& call = entries_[*chosen];
    stamp(call);
    call.set_rare().subagent_text = std::move(note->text);
    merged_ids_.emplace(e.id());
    joins = true;
}

// Marks the nearest earlier prompt of the same turn as fired by a loop. The turn id is read from
// the tree of `e`, so place_new calls this before it freezes the entry; without a tree or a turn
// id nothing is marked.
void Transcript::attach_loop_mark(const StoredEntry& e, std::size_t pos) {
    auto mark = scheduled_loop::fired(e.entry());
    if (!mark) return;
    const Json* tree = e.raw().tree();
    const std::string* turn = tree ? json_text(*tree, "turnId") : nullptr;
    if (!turn) return;
    for (std::size_t i = pos; i-- > 0;) {
        StoredEntry& prompt = entries_[i];
        if (prompt.local || !is_user_message(prompt.entry())) continue;
        const bool same = prompt.raw().with_tree([&](const Json& raw) {
            const std::string* other = json_text(raw, "turnId");
            return other && *other == *turn;
        });
        if (!same) continue;
        stamp(prompt);
        prompt.set_rare().fired_loop = std::move(mark);
        return;
    }
}

bool Transcript::insert(Json value, bool historical) { return insert(std::move(value), historical, {}); }

// Takes in a settled message from its compact text, with a parse that holds only role and status.
// It returns false before any member changes, so the caller can hand the same item to insert().
bool Transcript::insert_plain(const RawJson& compact) {
    auto plain = compact_entry::plain_message(compact.compact_text());
    if (!plain) return false;
    MessageEntry m;
    m.generation_status = plain->status;
    if (plain->role) m.role = *plain->role;
    HistoryEntry parsed{std::move(m)};
    // A message still streaming, or one replacing a stored entry, is insert()'s.
    if (parsed.in_progress() || find(plain->id)) return false;
    StoredEntry e = StoredEntry::settled(plain->id, compact);
    e.revision = (revision_ = next_stamp());
    e.set_entry(std::move(parsed));
    if (is_user_message(e.entry())) {
        for (const std::string& text : plain->texts)
            highest_image_ = std::max(highest_image_, image_labels::highest_number(text));
    }
    e.historical = true;
    if (plain->parts > 0) {
        // As elide_content leaves it: the parts are read from the text when drawn.
        e.content_elided = true;
        e.share_entry();
    }
    place_new(std::move(e), false, {});
    return true;
}

// Stores `value` under its id: a known id is replaced in its slot, a new one goes to place_new. A
// value without a text id is refused. `compact`, when not empty, must be the text of this same
// value, because place_new may keep it in place of the tree.
bool Transcript::insert(Json value, bool historical, std::string_view compact) {
    const std::string* id_text = json_text(value, "id");
    if (!value.is_object() || !id_text) return false;
    std::string id = *id_text;
    const std::optional<std::size_t> known = find(id);
    StoredEntry* old = known ? &entries_[*known] : nullptr;
    if (old && old->local) {
        old->raw().with_tree([&](const Json& raw) { return local::positions::preserve_file_image_links(raw, value); });
    }

    StoredEntry e(id, Json());
    e.revision = (revision_ = next_stamp());
    e.set_entry(HistoryEntry::from_value(value));
    e.follows_user = json_flag(value, "followsUser");
    e.followed_by_user = json_flag(value, "followedByUser");
    if (old && !json_flag(value, "local") && is_user_message(e.entry()) && old->local && is_user_message(old->entry())) {
        // The server's echo of a local prompt keeps the local rendering.
        e.set_entry(old->entry());
        e.local_rendering = true;
        e.follows_user = old->follows_user;
        e.followed_by_user = old->followed_by_user;
    }
    // Each text part on its own: a placeholder holds no line feed, so none spans
    // the joint of two parts, and a long prompt is not joined into a copy.
    if (const auto* m = std::get_if<MessageEntry>(&e.entry().value); m && m->role == "user") {
        for (const MessageContent& c : m->content)
            if (const auto* t = std::get_if<MessageContent::Text>(&c.value))
                highest_image_ = std::max(highest_image_, image_labels::highest_number(t->text));
    }
    e.local = json_flag(value, "local");
    e.pending = json_flag(value, "pending");
    e.pinned_bottom = json_flag(value, "pinnedBottom");
    e.after_history = json_flag(value, "afterHistory");
    e.historical = historical || json_flag(value, "historical");
    std::optional<scheduled_loop::FiredLoop> loop = scheduled_loop::from_display(value);
    if (old) {
        // The report came from another entry, and the mark may have too, so a replacement must
        // carry them over. A mark in the new value itself goes before the old one.
        if (old->subagent_text()) e.set_rare().subagent_text = old->subagent_text();
        if (!loop) loop = old->fired_loop();
    }
    if (loop) e.set_rare().fired_loop = std::move(loop);
    // `value` is moved away here, so every read of it has to come earlier.
    e.thaw_raw() = std::move(value);
    bool joins = grouping::groups_with_tools(e);

    if (old) {
        // The replacement may have other flags, so the old ones are counted out first. The slot
        // stays the same even then.
        account(*old, -1);
        account(e, +1);
        *old = std::move(e);
        settle(*known);
        return joins;
    }

    return place_new(std::move(e), joins, compact);
}

// Stores an entry whose id is not held yet. The attach steps look at entries before `pos` and may
// need the tree, so they come before freezing. The index is shifted before the new id goes in,
// since two ids must not hold one position.
bool Transcript::place_new(StoredEntry e, bool joins, std::string_view compact) {
    const std::size_t pos = placement(e);
    attach_notification(e, pos, joins);
    attach_loop_mark(e, pos);
    account(e, +1);
    // An entry that can settle takes the text it was parsed from, the text freezing
    // would write; the caller makes it a tree again if it stays in the live tail.
    if (!compact.empty() && !e.local && !e.pending && !e.pinned_bottom && !e.entry().in_progress())
        e.freeze(compact);
    elide_content(e);
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
    shift_index(pos + 1, entries_.size(), true);
    index_.insert(entries_[pos].id(), pos);
    restamp(pos + 1);
    settle(pos);
    // The insertion pushed one entry out of the live tail. With 10 entries and a tail of 3 that is
    // index 6, as 10 - 6 = 4 is more than 3.
    if (entries_.size() > live_tail_) settle(entries_.size() - 1 - live_tail_);
    return joins;
}

void Transcript::add(const Json& params) {
    if (const Json* entry = server::json::member(params, "entry")) last_added_groups_ = insert(*entry, false);
    bump_event(params);
}

void Transcript::add(Json&& params) {
    if (auto entry = params.find("entry"); entry != params.end()) last_added_groups_ = insert(std::move(*entry), false);
    bump_event(params);
}

// Patches one entry; its parse is extended by append_in_place or else made again from the patched
// JSON. The flags taken at insert are not read again, so placed_low_ needs no change here.
void Transcript::update(const Json& params) {
    const std::string* id = json_text(params, "entryId");
    if (!id) return;
    auto at = find(*id);
    if (!at) return;
    StoredEntry& e = entries_[*at];
    // A parse without its content parts is made afresh below, not extended.
    Json& raw = e.thaw_raw();
    const bool elided = e.content_elided;
    e.content_elided = false;
    const Json* ops = server::json::member(params, "patch");
    bool parsed = false;
    if (ops && ops->is_array()) {
        // Text appended to a kept local rendering would land on the local text.
        parsed = !e.local_rendering && !elided && append_in_place(e, raw, *ops);
        if (!parsed) patch::apply_json_patch(raw, *ops);
        std::string appended = patch::appended_text(*ops, kOutputTextPath);
        if (!appended.empty()) e.set_rare().appended_output = std::move(appended);
    }
    if (!parsed) {
        e.set_entry(HistoryEntry::from_value(raw));
        e.local_rendering = false;
    }
    stamp(e);
    settle(*at);
    bump_event(params);
}

void Transcript::remove(std::string_view id) {
    auto at = find(id);
    if (!at) return;
    // The index entry goes first, while the id can still be read from the stored entry. Removing
    // position 2 of 5 entries then shifts 3 to 2 and 4 to 3.
    index_.erase(entries_[*at].id(), *at);
    account(entries_[*at], -1);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
    shift_index(*at, entries_.size(), false);
    restamp(*at);
    (revision_ = next_stamp());
}

// Leaves merged_ids_, cursor_, highest_image_ and the revision as they are; each caller deals with
// those it must reset and takes a new stamp.
void Transcript::drop_all() {
    entries_.clear();
    index_.clear();
    placed_low_ = 0;
}

void Transcript::clear() {
    drop_all();
    (revision_ = next_stamp());
    last_added_groups_ = false;
    cursor_.reset();
}

void Transcript::hide(std::string_view id) {
    merged_ids_.emplace(id);
    (revision_ = next_stamp());
}

void Transcript::set_show_reasoning(bool show) {
    if (show == show_reasoning_) return;
    show_reasoning_ = show;
    (revision_ = next_stamp());
}

// Takes the event's number as it comes, with no check that it grows. A missing, fractional or
// negative id leaves last_event_id_ alone; the sign is tested before the cast, which would turn -1
// into a huge number.
void Transcript::bump_event(const Json& params) {
    const Json* id = server::json::member(params, "eventId");
    if (!id || !id->is_number_integer()) return;
    if (id->is_number_unsigned()) {
        last_event_id_ = id->get<std::uint64_t>();
    } else if (id->get<std::int64_t>() >= 0) {
        last_event_id_ = static_cast<std::uint64_t>(id->get<std::int64_t>());
    }
}

// Holds the JSON of the entries, not what was derived from it; restore() derives flags, reports
// and loop marks again by inserting in the same order.
Snapshot Transcript::snapshot() const {
    Snapshot s;
    s.entries.reserve(entries_.size());
    for (const auto& e : entries_) s.entries.push_back(e.raw().json());
    s.merged_ids.assign(merged_ids_.begin(), merged_ids_.end());
    s.cursor = cursor_;
    s.last_event_id = last_event_id_;
    return s;
}

void Transcript::restore(Snapshot s) {
    drop_all();
    merged_ids_ = {s.merged_ids.begin(), s.merged_ids.end()};
    cursor_ = std::move(s.cursor);
    last_event_id_ = s.last_event_id;
    (revision_ = next_stamp());
    entries_.reserve(s.entries.size());
    for (auto& raw : s.entries) insert(std::move(raw), true);
}

// --- Reloads and merges ----------------------------------------------------------

namespace {
constexpr std::size_t kReloadHeadroom = 64;
}  // namespace

// Replaces the whole content with the server's state. Local entries are taken out before drop_all
// and put back last, when the server's entries are in place.
void Transcript::load_snapshot(const server::types::PublicSessionState& state) {
    auto locals = local::positions::preserve(*this);
    drop_all();
    merged_ids_.clear();
    (revision_ = next_stamp());
    last_added_groups_ = false;
    last_event_id_ = state.event_id;
    cursor_ = HistoryCursor::of(state);
    if (state.history) {
        // Room for the local entries put back below and the notices start-up adds
        // next, so none of them moves the whole store.
        entries_.reserve(state.history->size() + locals.size() + kReloadHeadroom);
        memory::prefer_huge_pages(entries_.data(), entries_.capacity() * sizeof(StoredEntry));
        // Each entry that can settle keeps the reader's text; the newest ones are
        // made trees again at the end, as they would have stayed.
        for (const RawJson& item : *state.history) {
            if (item.is_compact() && insert_plain(item)) continue;
            insert(item.json(), true, item.compact_text());
        }
        for (std::size_t i = entries_.size() > live_tail_ ? entries_.size() - live_tail_ : 0; i < entries_.size(); ++i)
            if (entries_[i].raw().is_compact()) thaw(entries_[i]);
    }
    local::positions::restore(*this, std::move(locals));
}

namespace {

// The text id of a history item, compact or not.
std::optional<std::string> item_id(const RawJson& item) {
    return item.with_tree([](const Json& tree) -> std::optional<std::string> {
        const std::string* id = json_text(tree, "id");
        return id ? std::optional<std::string>(*id) : std::nullopt;
    });
}

// The held entries before the snapshot's window followed by the history, when the
// history continues the held run from some entry on; none otherwise. Every held
// entry has a text id (the store keeps no other).
std::optional<std::vector<RawJson>> merge_snapshot_suffix(std::vector<std::pair<std::string, RawJson>>& held,
                                                          const std::vector<RawJson>& history) {
    // Held ids [a, b, c, d] and a history [c, d, e] give l = 2 and run = 2; c and d match, and the
    // list is a, b, c, d, e. With [c, e] the d finds no match and nothing is merged.
    if (held.empty() || history.empty()) return std::nullopt;
    const auto first = item_id(history.front());
    if (!first) return std::nullopt;
    std::size_t l = 0;
    while (l < held.size() && held[l].first != *first) ++l;
    if (l == held.size()) return std::nullopt;
    const std::size_t run = held.size() - l;
    if (history.size() < run) return std::nullopt;
    std::size_t matched = l;
    for (const RawJson& item : history) {
        if (matched == held.size()) break;
        const auto id = item_id(item);
        if (!id) continue;
        if (*id != held[matched].first) return std::nullopt;
        ++matched;
    }
    if (matched != held.size()) return std::nullopt;
    std::vector<RawJson> list;
    list.reserve(l + history.size());
    // Held values are moved out only now, so a failed match leaves `held` whole. The overlapping
    // entries come from the history, not from `held`.
    for (std::size_t i = 0; i < l; ++i) list.push_back(std::move(held[i].second));
    list.insert(list.end(), history.begin(), history.end());
    return list;
}

}  // namespace

// Unlike load_snapshot, keeps older entries already paged in when the new history continues them.
// The entries' JSON is released into `held` first, so from there until drop_all the store must not
// be read.
void Transcript::load_live_snapshot(const server::types::PublicSessionState& state) {
    auto locals = local::positions::preserve(*this);
    // Held entries stay in their present form: a compact one is not made a tree.
    std::vector<std::pair<std::string, RawJson>> held;
    held.reserve(entries_.size());
    for (auto& e : entries_) {
        if (e.local) continue;
        // The id may be a slice of the text that release_raw takes away, so it is copied first.
        std::string id(e.id());
        held.emplace_back(std::move(id), e.release_raw());
    }
    std::vector<RawJson> list;
    if (!state.history) {
        list.reserve(held.size());
        for (auto& h : held) list.push_back(std::move(h.second));
    } else if (auto merged = merge_snapshot_suffix(held, *state.history)) {
        list = std::move(*merged);
    } else {
        list.reserve(state.history->size());
        list = *state.history;
        // Only in this case can the oldest held entry change, so only here is the paging cursor
        // replaced; in the other two it still fits the front of the list.
        cursor_ = HistoryCursor::of(state);
    }
    held.clear();
    drop_all();
    merged_ids_.clear();
    (revision_ = next_stamp());
    last_event_id_ = state.event_id;
    entries_.reserve(list.size());
    for (auto& item : list) insert(item.take(), true);
    local::positions::restore_positions(*this, std::move(locals));
}

// Puts a page of older history in front. The page is first built as a transcript of its own, so
// reports and loop marks are matched within it, and is then joined with the held entries. A reply
// to a request that is not for the current cursor changes nothing.
PrependResult Transcript::prepend_history(const HistoryCursor& request, std::vector<Json> items,
                                          std::optional<std::string> next_cursor) {
    if (!cursor_ || *cursor_ != request) return {false, 0};
    Transcript page;
    page.revision_ = revision_;
    page.show_reasoning_ = show_reasoning_;
    for (auto& item : items) {
        const std::string* id = json_text(item, "id");
        if (!item.is_object() || !id || contains(*id)) continue;
        page.insert(std::move(item), true);
    }
    // A page that brought nothing new ends the paging even if a next cursor came with it, so empty
    // pages cannot be requested without end.
    if (next_cursor && !page.entries_.empty()) {
        cursor_ = HistoryCursor{request.session_id, std::move(*next_cursor)};
    } else {
        cursor_.reset();
    }
    if (page.entries_.empty()) return {true, 0};

    const std::size_t added = page.entries_.size();
    revision_ = page.revision_;
    merged_ids_.merge(page.merged_ids_);
    placed_low_ += page.placed_low_;
    page.entries_.reserve(added + entries_.size());
    std::move(entries_.begin(), entries_.end(), std::back_inserter(page.entries_));
    entries_ = std::move(page.entries_);
    rebuild_index();
    for (std::size_t i = 0; i < added; ++i) settle(i);
    // A tool group that now continues across the junction is drawn anew.
    for (std::size_t i = added; i < entries_.size(); ++i) {
        stamp(entries_[i]);
        if (splits_tool_group(i)) break;
    }
    return {true, added};
}

// Joins the text of a continued answer onto `base_content` and stores the result as the target's
// content. Base text "Hel" and continuation parts "lo" and "Bye" give "Hello", a blank line and
// "Bye": the parts are separated from each other but not from the base. The continuation entry
// itself stays in the list.
void Transcript::merge_continuation(std::string_view target_id, std::string_view continuation_id,
                                    const Json& base_content) {
    auto target = find(target_id);
    auto continuation = find(continuation_id);
    if (!target || !continuation) return;
    std::string joined;
    std::optional<Json> status;
    entries_[*continuation].raw().with_tree([&](const Json& cont) {
        bool first = true;
        if (const Json* content = server::json::member(cont, "content"); content && content->is_array()) {
            for (const Json& item : *content) {
                const std::string* type = json_text(item, "type");
                const std::string* text = json_text(item, "text");
                if (!item.is_object() || !type || *type != "text" || !text) continue;
                if (!first) joined += "\n\n";
                joined += *text;
                first = false;
            }
        }
        if (const Json* s = server::json::member(cont, "generationStatus")) status = *s;
        return true;
    });

    Json content = base_content.is_array() ? base_content : Json::array();
    Json* last_text = nullptr;
    for (Json& item : content) {
        const std::string* type = json_text(item, "type");
        if (item.is_object() && type && *type == "text") last_text = &item;
    }
    if (last_text) {
        const std::string* before = json_text(*last_text, "text");
        (*last_text)["text"] = (before ? *before : std::string()) + joined;
    } else {
        content.push_back(Json{{"type", "text"}, {"text", joined}});
    }
    StoredEntry& e = entries_[*target];
    Json& raw = thaw(e);
    raw["content"] = std::move(content);
    if (status) raw["generationStatus"] = std::move(*status);
    e.set_entry(HistoryEntry::from_value(raw));
    stamp(e);
    settle(*target);
}

// Completes the newest reasoning entry still in progress and stops there. With its status no
// longer "in_progress", settle() may turn it into compact text.
void Transcript::settle_reasoning() {
    for (std::size_t i = entries_.size(); i-- > 0;) {
        StoredEntry& e = entries_[i];
        const auto* r = std::get_if<ReasoningEntry>(&e.entry().value);
        if (!r || r->generation_status != "in_progress") continue;
        Json& raw = thaw(e);
        raw["generationStatus"] = "completed";
        e.set_entry(HistoryEntry::from_value(raw));
        stamp(e);
        settle(i);
        return;
    }
}

// --- Low-level edits -------------------------------------------------------------

Json* Transcript::raw_mut(std::string_view id) {
    auto at = find(id);
    // Writes through this pointer reach neither the parse nor the stamp until reparse() runs, and
    // the pointer must not be used once the entry is frozen or removed.
    return at ? &thaw(entries_[*at]) : nullptr;
}

void Transcript::reparse(std::string_view id) {
    auto at = find(id);
    if (!at) return;
    StoredEntry& e = entries_[*at];
    e.set_entry(HistoryEntry::from_value(e.thaw_raw()));
    e.content_elided = false;
    stamp(e);
    settle(*at);
}

// A smaller tail freezes entries that fall out of it; a larger one leaves compact entries compact
// until something thaws them.
void Transcript::set_live_tail(std::size_t count) {
    live_tail_ = count;
    for (std::size_t i = 0; i < entries_.size(); ++i) settle(i);
}

// Turns an entry before the live tail into compact text; local, pending, pinned and unfinished
// ones stay trees. Freezing ends the use of references to the entry's tree, so callers settle
// after their last edit.
void Transcript::settle(std::size_t index) {
    if (index >= entries_.size() || entries_.size() - index <= live_tail_) return;
    StoredEntry& e = entries_[index];
    if (e.raw().is_compact() || e.local || e.pending || e.pinned_bottom || e.entry().in_progress()) return;
    e.freeze();
    elide_content(e);
}

// Drops the parts only when they can be read again: a kept local rendering is not what the compact
// text holds, so its parts stay.
void Transcript::elide_content(StoredEntry& e) {
    if (!e.raw().is_compact() || e.local_rendering || e.content_elided) return;
    const auto* m = std::get_if<MessageEntry>(&e.entry().value);
    if (!m || m->content.empty()) return;
    // The swap gives the vector's memory back, which clear() would keep. Without its parts the
    // parse may equal a common one and be shared.
    std::vector<MessageContent>().swap(std::get<MessageEntry>(e.entry_mut().value).content);
    e.content_elided = true;
    e.share_entry();
}

// Also restores a full parse, since the compact text that held the left-out parts gives way to a
// tree the caller may change.
Json& Transcript::thaw(StoredEntry& e) {
    Json& raw = e.thaw_raw();
    if (e.content_elided) {
        e.set_entry(HistoryEntry::from_value(raw));
        e.content_elided = false;
    }
    return raw;
}

// Sets a parse that need not match the JSON. The elided flag is cleared because `parsed` counts as
// whole; left set, with_full_parse would take the parts from the JSON instead.
void Transcript::replace_parse(std::string_view id, HistoryEntry parsed) {
    auto at = find(id);
    if (!at) return;
    entries_[*at].set_entry(std::move(parsed));
    entries_[*at].content_elided = false;
    stamp(entries_[*at]);
}

// The flags change between the two account calls, so placed_low_ drops the old state and then
// counts the new one. The entry stays in its slot.
void Transcript::set_prompt_flags(std::string_view id, bool pending, bool follows_user, bool followed_by_user) {
    auto at = find(id);
    if (!at) return;
    StoredEntry& e = entries_[*at];
    account(e, -1);
    e.pending = pending;
    e.follows_user = follows_user;
    e.followed_by_user = followed_by_user;
    account(e, +1);
    stamp(e);
}

// Moves an entry towards the front; other requests are ignored. With [a, b, c, d], from 3 and to 1
// give [a, d, b, c]: c goes from 2 to 3, b from 1 to 2, and d enters the index last, when slot 1
// is free.
void Transcript::move_entry(std::size_t from, std::size_t to) {
    if (to >= from || from >= entries_.size()) return;
    index_.erase(entries_[from].id(), from);
    std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(to), entries_.begin() + static_cast<std::ptrdiff_t>(from),
                entries_.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    shift_index(to + 1, from + 1, true);
    index_.insert(entries_[to].id(), to);
    restamp(to);
}

// --- Views -------------------------------------------------------------------

bool Transcript::is_hidden(std::size_t index) const {
    // Hidden entries stay in the list and keep their positions; the views skip them. A hook notice
    // is judged together with the entries before it, so its answer can change when those do.
    const StoredEntry& e = entries_[index];
    const auto* notice = std::get_if<NoticeEntry>(&e.entry().value);
    if (notice && grouping::is_hidden_hook_notice(*notice, std::span(entries_.data(), index))) return true;
    if (merged_ids_.contains(e.id())) return true;
    if (scheduled_loop::fired(e.entry())) return true;
    return transcript::is_reasoning(e.entry()) && !show_reasoning_;
}

bool Transcript::is_empty() const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].pinned_bottom && !is_hidden(i)) return false;
    }
    return true;
}

bool Transcript::previous_is_pending(std::size_t index) const {
    for (std::size_t i = std::min(index, entries_.size()); i-- > 0;) {
        if (!is_hidden(i)) return entries_[i].pending;
    }
    return false;
}

// A hidden entry, or one that renders nothing, does not split: calls on both sides of it stay one
// group.
bool Transcript::splits_tool_group(std::size_t index) const {
    const StoredEntry& e = entries_[index];
    return !is_hidden(index) && !grouping::groups_with_tools(e) && !grouping::renders_nothing(e, e.local);
}

// Steps back 25 entries and then further until the cut does not fall inside a tool group. From 60
// it tries 35; if 34 to 36 are tool calls and 33 is a message, 35 fails and 34 is the start.
// Without such a boundary the batch starts at 0.
std::size_t Transcript::history_batch_start(std::size_t index) const {
    constexpr std::size_t kBatch = 25;
    const std::size_t a = std::min(index, entries_.size());
    if (a <= kBatch) return 0;
    for (std::size_t s = a - kBatch; s >= 1; --s) {
        if (splits_tool_group(s) || splits_tool_group(s - 1)) return s;
    }
    return 0;
}

// Widens from `index` to the nearest splitting entry on each side, then keeps the visible grouping
// entries. `index` itself is not tested as a split, so it should be a grouping entry, as borrow()
// makes sure.
std::vector<std::pair<std::size_t, const StoredEntry*>> Transcript::group_at(std::size_t index) const {
    std::vector<std::pair<std::size_t, const StoredEntry*>> members;
    if (index >= entries_.size()) return members;
    std::size_t start = index;
    while (start > 0 && !splits_tool_group(start - 1)) --start;
    std::size_t end = index + 1;
    while (end < entries_.size() && !splits_tool_group(end)) ++end;
    for (std::size_t i = start; i < end; ++i) {
        if (!is_hidden(i) && grouping::groups_with_tools(entries_[i])) members.emplace_back(i, &entries_[i]);
    }
    return members;
}

// parsed and raw in the view point into the stored entry, so a view must not be kept across a
// change to the transcript.
TranscriptEntry Transcript::view_of(std::size_t index, bool previous_pending) const {
    const StoredEntry& e = entries_[index];
    TranscriptEntry v;
    v.index = index;
    v.id = e.id();
    v.revision = e.revision;
    v.parsed = &e.entry();
    v.raw = &e.raw();
    v.local = e.local;
    v.pending = e.pending;
    v.follows_user = e.follows_user;
    v.followed_by_user = e.followed_by_user;
    v.starts_pending_run = e.pending && !previous_pending;
    v.after_history = e.after_history;
    const RareMembers& rare = e.rare();
    if (rare.appended_output) v.appended_output = *rare.appended_output;
    if (rare.subagent_text) v.subagent_text = *rare.subagent_text;
    v.fired_loop = rare.fired_loop;
    v.content_elided = e.content_elided;
    return v;
}

// The group is named after its first member, so an older call joining in front gives it another
// id. `members` must not be empty.
Group Transcript::group_summary(const Members& members) {
    Group g;
    g.id = std::string(kGroupPrefix);
    g.id += members.front().second->id();
    for (const auto& [pos, m] : members) {
        if (auto kind = grouping::effect_kind(*m); kind && std::find(g.categories.begin(), g.categories.end(), *kind) == g.categories.end()) {
            g.categories.push_back(std::move(*kind));
        }
        if (transcript::is_reasoning(m->entry())) g.has_reasoning = true;
        // The latest member that has an outcome decides.
        if (auto o = grouping::outcome(*m)) g.outcome = *o;
    }
    return g;
}

void Transcript::join_group(TranscriptEntry& v, Group g, const Members& members, std::size_t run_end) const {
    const StoredEntry& e = entries_[v.index];
    g.first = members.front().first == v.index;
    g.last = members.back().first == v.index;
    // A group counts as open only while it runs to the end of the list and the last added entry
    // joined it; for a historical or local entry it is settled anyway.
    g.settled = e.historical || e.local || run_end < entries_.size() || !last_added_groups_;
    v.group = std::move(g);
}

TranscriptEntry Transcript::borrow(std::size_t index) const {
    const StoredEntry& e = entries_[index];
    TranscriptEntry v = view_of(index, e.pending && previous_is_pending(index));
    if (!grouping::groups_with_tools(e) || (e.local && !e.historical)) return v;

    auto members = group_at(index);
    if (members.empty()) return v;
    // The run may go on past the last visible member over entries that do not split; join_group
    // needs its true end to tell whether something closed the group.
    std::size_t end = members.back().first + 1;
    while (end < entries_.size() && !splits_tool_group(end)) ++end;
    join_group(v, group_summary(members), members, end);
    return v;
}

std::optional<TranscriptEntry> Transcript::entry(std::size_t index) const {
    if (index >= entries_.size()) return std::nullopt;
    return borrow(index);
}

std::vector<TranscriptEntry> Transcript::lines_from(std::size_t start) const {
    std::vector<TranscriptEntry> out;
    for (std::size_t i = start; i < entries_.size(); ++i) {
        if (!is_hidden(i)) out.push_back(borrow(i));
    }
    return out;
}

// --- Queries -----------------------------------------------------------------

std::optional<Json> Transcript::entry_content(std::string_view id) const {
    return with_entry_raw(id, [](const Json* raw) -> std::optional<Json> {
        const Json* content = raw ? server::json::member(*raw, "content") : nullptr;
        if (!content) return std::nullopt;
        return *content;
    });
}

bool Transcript::is_pending(std::string_view id) const {
    auto at = find(id);
    return at && entries_[*at].pending;
}

bool Transcript::is_reasoning(std::string_view id) const {
    auto at = find(id);
    return at && transcript::is_reasoning(entries_[*at].entry());
}

bool Transcript::is_assistant_message(std::string_view id) const {
    auto at = find(id);
    return at && is_message_with_role(entries_[*at].entry(), "assistant");
}

bool Transcript::is_expandable(std::string_view id) const {
    // A group id leads back to its first member: "tool-group:e7" is looked up as "e7".
    if (id.starts_with(kGroupPrefix)) {
        auto at = find(id.substr(kGroupPrefix.size()));
        return at && grouping::groups_with_tools(entries_[*at]);
    }
    auto at = find(id);
    if (!at) return false;
    const StoredEntry& e = entries_[*at];
    if (transcript::is_reasoning(e.entry())) return true;
    const auto* call = tool_call(e.entry());
    if (!call || !call->is_collapsible()) return false;
    // A merged report makes even a call without a body expandable; an empty report does not.
    return call->has_body() || (e.subagent_text() && !e.subagent_text()->empty());
}

std::optional<std::pair<std::string, bool>> Transcript::effect_loading_status(std::string_view id) const {
    auto at = find(id);
    const auto* call = at ? tool_call(entries_[*at].entry()) : nullptr;
    if (!call) return std::nullopt;
    return std::pair{effect_status_text(*call), call->is_finished()};
}

std::vector<std::string> Transcript::expandable_ids() const {
    std::vector<std::string> ids;
    for (const auto& view : lines()) {
        if (view.group && view.group->first) ids.push_back(view.group->id);
        if (is_expandable(view.id)) ids.emplace_back(view.id);
    }
    return ids;
}

bool Transcript::has_live_tool_calls(std::optional<std::string_view> except_id) const {
    for (const auto& e : entries_) {
        const auto* call = tool_call(e.entry());
        if (e.local || !call || (except_id && e.id() == *except_id)) continue;
        if (!call->is_finished()) return true;
    }
    return false;
}

bool Transcript::has_server_entries() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const StoredEntry& e) { return !e.local; });
}

// Searches from the end for a visible assistant message whose text is not blank. Trimming serves
// the test only; the text is returned as it is.
std::optional<std::string> Transcript::last_assistant_message() const {
    for (std::size_t i = entries_.size(); i-- > 0;) {
        if (is_hidden(i)) continue;
        if (!is_message_with_role(entries_[i].entry(), "assistant")) continue;
        // The role is still in an elided parse, so the parts are read again only for a candidate.
        // The callback returns the text by value, because `whole` may be gone after the call.
        auto text = with_full_parse(entries_[i], [](const HistoryEntry& whole) {
            return message_text(whole, "assistant", "\n");
        });
        if (text && !qarv::text::trim(*text).empty()) return text;
    }
    return std::nullopt;
}

// Lists visible prompts held from the server, oldest first, without those marked as fired by a
// loop. The index in each result is the position in the whole store, not in this list.
std::vector<UserMessage> Transcript::user_messages() const {
    std::vector<UserMessage> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const StoredEntry& e = entries_[i];
        if (e.local || e.fired_loop() || is_hidden(i)) continue;
        if (!is_message_with_role(e.entry(), "user")) continue;
        auto text = with_full_parse(e, [](const HistoryEntry& whole) { return message_text(whole, "user", "\n"); });
        if (!text) continue;
        const auto& m = std::get<MessageEntry>(e.entry().value);
        out.push_back(UserMessage{i, std::string(e.id()), std::move(*text), m.user_display_content.to_optional()});
    }
    return out;
}

}  // namespace qarv::transcript
