/*
 * Holds the children's transcripts, ordered from least to most recently used, and keeps each one
 * in line with the history fetched for it. replace_history joins a fetched tail to the stored
 * entries, or takes a complete history as it is, and rebuilds the transcript only when the result
 * differs. Messages made locally are kept beside the history and added again after the entries on
 * a rebuild, since the rebuild clears the transcript. prepare must run before the result of
 * `child` is dereferenced without a check, as it creates the missing entry.
 */
#include "subagents/transcripts.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "transcript/local.hpp"

namespace qarv::subagents::transcripts {

namespace {

bool entry_string_is(const Json& entry, const char* key, std::string_view want) {
    const Json* v = server::json::member(entry, key);
    return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == want;
}

bool is_turn_start_message(const Json& entry) {
    return entry.is_object() && entry_string_is(entry, "type", "message") && entry_string_is(entry, "role", "user") &&
           entry_string_is(entry, "source", "turn_start");
}

const std::string* id_member(const Json& entry) {
    const Json* id = server::json::member(entry, "id");
    return id != nullptr && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// The usual refresh: the first entry of `tail` is stored (and no entry
// before it has the same id), and from there the stored entries are the
// tail. Joining them would give the stored history again.
bool continues_unchanged(const std::vector<Json>& stored, const std::vector<Json>& tail) {
    if (tail.empty() || tail.size() > stored.size()) return false;
    const std::string* first = id_member(tail.front());
    if (first == nullptr) return false;
    const std::size_t at = stored.size() - tail.size();
    const std::string* there = id_member(stored[at]);
    if (there == nullptr || *there != *first) return false;
    // An earlier entry with this id would make tail_cut cut there, and the join would drop the
    // entries in between.
    for (std::size_t i = 0; i < at; ++i) {
        const std::string* id = id_member(stored[i]);
        if (id != nullptr && *id == *first) return false;
    }
    return std::equal(tail.begin(), tail.end(), stored.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where `stored` is cut when `tail` is joined on: the first stored position of
// the first tail entry (in tail order) whose id the store also holds; the
// store's end when there is none. One pass over the store, no copies.
std::size_t tail_cut(const std::vector<Json>& stored, const std::vector<Json>& tail) {
    // The keys view strings inside `tail`, which must stay unchanged while the map is in use. For
    // an id held twice, try_emplace keeps the first index.
    std::unordered_map<std::string_view, std::size_t> order;  // id -> first tail index
    for (std::size_t j = 0; j < tail.size(); ++j)
        if (const std::string* id = id_member(tail[j])) order.try_emplace(*id, j);
    std::size_t best = tail.size();
    std::size_t cut = stored.size();
    // With stored [a, b, c] and tail [c, b], b gives cut 1 with best 1, then c gives cut 2 with
    // best 0, which ends the scan as no smaller index exists.
    for (std::size_t i = 0; i < stored.size() && best > 0; ++i) {
        const std::string* id = id_member(stored[i]);
        if (id == nullptr) continue;
        // Only a smaller tail index moves the cut, so each id counts at its first stored position.
        if (const auto it = order.find(*id); it != order.end() && it->second < best) {
            best = it->second;
            cut = i;
        }
    }
    return cut;
}

// Whether an entry of [first, last) has the id `wanted` (none: an entry without a text id).
bool holds_id(std::vector<Json>::const_iterator first, std::vector<Json>::const_iterator last,
              const std::optional<std::string>& wanted) {
    return std::any_of(first, last, [&](const Json& e) {
        const std::string* id = id_member(e);
        return wanted ? id != nullptr && *id == *wanted : id == nullptr;
    });
}

}  // namespace

std::string local_id(std::string_view child_id, std::size_t index) {
    return "subagent-local-" + std::string(child_id) + "-" + std::to_string(index);
}

std::optional<std::string> entry_id(const Json& value) {
    const Json* id = server::json::member(value, "id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

// Copies the kept part and moves only the tail, so `stored` stays whole for replace_history to
// compare with the result. Without a shared id the cut is the store's end and the tail is simply
// appended.
std::vector<Json> merge_history_tail(const std::vector<Json>& stored, std::vector<Json> tail) {
    const std::size_t cut = tail_cut(stored, tail);
    std::vector<Json> out;
    out.reserve(cut + tail.size());
    out.insert(out.end(), stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(cut));
    out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return out;
}

void SubagentTranscripts::prepare(const std::string& child_id) {
    auto& list = child_transcripts;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == child_id; });
    if (it != list.end()) {
        // splice relinks the node without moving the transcript, so pointers to it stay valid; the
        // end is the most recently used place.
        list.splice(list.end(), list, it);
        return;
    }
    list.emplace_back(std::piecewise_construct, std::forward_as_tuple(child_id), std::forward_as_tuple());
    // Drops from the front, the least recently used, but skips the selected child wherever it
    // stands. The new entry is last, so other unselected ones go before it.
    while (list.size() > kMaxTranscripts) {
        auto victim = std::find_if(list.begin(), list.end(), [&](const auto& p) { return !selected || p.first != *selected; });
        if (victim == list.end()) break;
        list.erase(victim);
    }
}

// Leaving a child withdraws its claim to a whole history, so the next incomplete fetch replaces
// its entries instead of being joined to them. Selecting the same child again keeps the claim.
// `selected` is set even when false is returned for a child without a transcript.
bool SubagentTranscripts::select(const std::optional<std::string>& child_id) {
    if (selected && selected != child_id) {
        if (auto* left = child(*selected)) left->has_full_history = false;
    }
    selected = child_id;
    if (!child_id) return true;
    auto& list = child_transcripts;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == *child_id; });
    if (it == list.end()) return false;
    list.splice(list.end(), list, it);
    return true;
}

const child::ChildTranscript* SubagentTranscripts::child(std::string_view child_id) const {
    for (const auto& [id, t] : child_transcripts)
        if (id == child_id) return &t;
    return nullptr;
}

child::ChildTranscript* SubagentTranscripts::child(std::string_view child_id) {
    for (auto& [id, t] : child_transcripts)
        if (id == child_id) return &t;
    return nullptr;
}

void SubagentTranscripts::clear() { *this = SubagentTranscripts{}; }

void SubagentTranscripts::add_local(const std::string& child_id, child::ChildTranscript& t, std::size_t index) {
    const auto& [text, severity] = t.local_messages[index];
    transcript::local::add_message(t.transcript, local_id(child_id, index), child::role_of(severity), text);
}

// True means the transcript was rebuilt; false means the stored history already matched, though
// the load state is set either way.
bool SubagentTranscripts::replace_history(const std::string& child_id, std::vector<Json> entries, bool complete,
                                          bool show_thinking) {
    prepare(child_id);
    child::ChildTranscript& t = *child(child_id);
    const auto first_instruction = std::find_if(entries.begin(), entries.end(), is_turn_start_message);
    if (first_instruction != entries.end()) instructions.insert_or_assign(child_id, *first_instruction);

    const auto instruction = instructions.find(child_id);
    const std::optional<std::string> wanted =
        instruction == instructions.end() ? std::nullopt : entry_id(instruction->second);
    const bool instruction_shown = instruction == instructions.end() ||
                                   (t.history && holds_id(t.history->cbegin(), t.history->cend(), wanted));
    if (!complete && t.history && t.has_full_history && instruction_shown && continues_unchanged(*t.history, entries)) {
        t.load_state = child::LoadState::Loaded;
        return false;
    }
    std::vector<Json> list;
    // A tail is joined only to a history known to be whole; otherwise there might be a gap between
    // the two, so the new entries take its place.
    if (complete || !t.history || !t.has_full_history) {
        list = std::move(entries);
    } else {
        // The join is the stored history up to the cut, then the tail. Unless
        // the instruction has to be put in front, it equals the stored history
        // exactly when the tail repeats the stored entries from the cut on;
        // otherwise the stored entries are moved into it, not copied.
        std::vector<Json>& stored = *t.history;
        const std::size_t cut = tail_cut(stored, entries);
        const auto cut_at = stored.cbegin() + static_cast<std::ptrdiff_t>(cut);
        // Only the stored part before the cut survives the join, so the instruction is looked for
        // there and in the tail, not in the part that is replaced.
        const bool adds_instruction = instruction != instructions.end() && !holds_id(stored.cbegin(), cut_at, wanted) &&
                                      !holds_id(entries.cbegin(), entries.cend(), wanted);
        if (!adds_instruction) {
            // Example: 30 stored entries, a cut at 10 and a tail of 20 give 30 again, so equal
            // entries from the cut on mean nothing changed.
            if (cut + entries.size() == stored.size() && std::equal(entries.cbegin(), entries.cend(), cut_at)) {
                t.load_state = child::LoadState::Loaded;
                return false;
            }
            list.reserve(cut + entries.size());
            list.insert(list.end(), std::make_move_iterator(stored.begin()),
                        std::make_move_iterator(stored.begin() + static_cast<std::ptrdiff_t>(cut)));
            list.insert(list.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
            // The stored entries up to the cut are now moved-from; without the reset the
            // comparison below would read them.
            t.history.reset();
        } else {
            list = merge_history_tail(stored, std::move(entries));
        }
    }
    // Keeps the child's instruction at the front when the fetched entries do not reach back to it.
    if (instruction != instructions.end() && !holds_id(list.cbegin(), list.cend(), wanted))
        list.insert(list.begin(), instruction->second);
    t.has_full_history = t.has_full_history || complete;
    t.load_state = child::LoadState::Loaded;
    if (t.history && *t.history == list) return false;

    t.transcript.clear();
    for (const Json& entry : list) t.transcript.add(Json{{"entry", entry}});
    t.transcript.set_show_reasoning(show_thinking);
    for (std::size_t i = 0; i < t.local_messages.size(); ++i) add_local(child_id, t, i);
    t.history = std::move(list);
    return true;
}

void SubagentTranscripts::remember_instruction(Json entry) {
    const Json* session = server::json::member(entry, "sessionId");
    if (session == nullptr || !session->is_string()) return;
    // try_emplace keeps an instruction already held for the session, unlike replace_history, which
    // overwrites it.
    instructions.try_emplace(session->get<std::string>(), std::move(entry));
}

// Gives the ready notice once per busy spell: running or blocked puts the child in
// `busy_children`, and idle afterwards appends the notice. A child first seen idle gets none, nor
// does one that leaves the busy set through another status.
bool SubagentTranscripts::announce_ready_transition(const PublicChildSession& record) {
    using server::proto_children::SessionStatus;
    if (record.status == SessionStatus::running || record.status == SessionStatus::blocked) {
        const bool added = busy_children.insert(record.id).second;
        child::ChildTranscript* t = child(record.id);
        if (!added || t == nullptr) return false;
        auto& messages = t->local_messages;
        const auto notice = std::find_if(messages.begin(), messages.end(),
                                         [](const auto& m) { return m.first == kReadyNotice; });
        if (notice == messages.end()) return false;
        const auto i = static_cast<std::size_t>(notice - messages.begin());
        // Ids carry the index, so the notice and all messages after it are removed under their old
        // ids before the erase shifts them. With [notice, x], ids 0 and 1 go, then x returns as 0.
        for (std::size_t k = i; k < messages.size(); ++k) t->transcript.remove(local_id(record.id, k));
        messages.erase(notice);
        for (std::size_t k = i; k < messages.size(); ++k) add_local(record.id, *t, k);
        return false;
    }
    const bool was_busy = busy_children.erase(record.id) > 0;
    if (record.status != SessionStatus::idle || !was_busy) return false;
    append_local_user_message(record.id, std::string(kReadyNotice), child::Severity::Info);
    return true;
}

void SubagentTranscripts::append_local_user_message(const std::string& child_id, std::string text,
                                                    child::Severity severity) {
    prepare(child_id);
    child::ChildTranscript& t = *child(child_id);
    // The message is stored as well as shown, so that a later rebuild by replace_history can add
    // it again.
    t.local_messages.emplace_back(std::move(text), severity);
    add_local(child_id, t, t.local_messages.size() - 1);
}

}  // namespace qarv::subagents::transcripts
