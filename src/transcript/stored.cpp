/*
 * Keeps stored entries small and their parts in step. A parse can be one copy shared by many
 * entries, the JSON can be compact text or a tree, and the id can be a slice of that text. A slice
 * means something only against the text it was found in, so each change of the JSON's form also
 * renews the id. The free functions at the end read JSON or a parse and touch no stored state.
 */
#include "transcript/stored.hpp"

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>


namespace qarv::transcript {

using server::types::MessageContent;
using server::types::MessageEntry;

namespace {

// A parse made of nothing but a few words, the same for many entries.
bool shareable(const HistoryEntry& parsed) {
    // This only decides what may enter the table; shared_copy compares whole parses, so messages
    // with different roles never share one.
    if (const auto* m = std::get_if<MessageEntry>(&parsed.value))
        return m->content.empty() && !m->source && !m->user_display_content;
    return std::holds_alternative<server::types::InterruptEntry>(parsed.value) ||
           std::holds_alternative<server::types::UnknownEntry>(parsed.value);
}

// The process's one copy of a shareable parse equal to `parsed`, or null once
// the table is full (an unusual role or status in every entry).
const HistoryEntry* shared_copy(const HistoryEntry& parsed) {
    constexpr std::size_t kMostShared = 64;
    struct Table {
        std::mutex lock;
        // Held by pointer, so the addresses handed out stay valid when the vector grows. For the
        // same reason nothing is removed from the table.
        std::vector<std::unique_ptr<const HistoryEntry>> parses;
    };
    // Never destroyed: entries held by static objects may outlive any order of
    // destruction.
    static Table* const table = new Table;
    std::lock_guard hold(table->lock);
    for (const auto& p : table->parses)
        if (*p == parsed) return p.get();
    if (table->parses.size() == kMostShared) return nullptr;
    return table->parses.emplace_back(std::make_unique<const HistoryEntry>(parsed)).get();
}

}  // namespace

const RareMembers StoredEntry::kNoRareMembers;

SharedParse::SharedParse(HistoryEntry parsed) {
    const HistoryEntry* common = shareable(parsed) ? shared_copy(parsed) : nullptr;
    // The table stores its own copy, so without a common one `parsed` is still whole and can be
    // moved.
    ptr_ = common ? tagged_ptr::OwnedOr<HistoryEntry>::shared(*common)
                  : tagged_ptr::OwnedOr<HistoryEntry>::owning(std::make_unique<HistoryEntry>(std::move(parsed)));
}

// Copies a shared parse before giving write access, since a change to the common copy would show
// in every entry that points to it. Once the change is done, share() can swap the private copy for
// a common one again.
HistoryEntry& SharedParse::mut() {
    if (!ptr_.owns()) ptr_ = tagged_ptr::OwnedOr<HistoryEntry>::owning(std::make_unique<HistoryEntry>(get()));
    return *ptr_.owned();
}

void SharedParse::share() {
    if (!ptr_.owns() || !shareable(get())) return;
    // shared_copy has finished comparing or copying the owned parse before ptr_ is replaced.
    if (const HistoryEntry* common = shared_copy(get())) ptr_ = tagged_ptr::OwnedOr<HistoryEntry>::shared(*common);
}

// A slice's offset and length share one word.
static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t), "an id's slice takes a 64-bit word");

// `text` must be the text the slice was made from. The word holds the offset in its upper 32 bits
// and the length shifted left by one: an id of 36 bytes at offset 7 is stored as 7 << 32 | 72, and
// 72 >> 1 gives 36 back.
std::string_view EntryId::view(std::string_view text) const {
    if (const std::string* copy = bits_.owned()) return *copy;
    const std::uint64_t slice = bits_.word();
    return text.substr(slice >> 32, (slice & 0xFFFFFFFFu) >> 1);
}

EntryId EntryId::of(std::string_view id, std::string_view text) {
    EntryId out;
    if (id.empty()) return out;
    // The first match will do even inside another member, because only the bytes count. An id that
    // is not found, for example because JSON escapes one of its characters, gets its own string.
    if (const std::size_t at = text.find(id); at != std::string_view::npos) {
        // Compact texts are at most RawJson::kMaxSize bytes: both fit.
        out.bits_ = tagged_ptr::OwnedOr<std::string>::of_word(std::uint64_t{at} << 32 | std::uint64_t{id.size()} << 1);
        return out;
    }
    out.bits_ = tagged_ptr::OwnedOr<std::string>::owning(std::make_unique<std::string>(id));
    return out;
}

void StoredEntry::rebind_id() { id_ = EntryId::of(id(), raw_.compact_text()); }

Json& StoredEntry::thaw_raw() {
    // The id is copied out while the compact text still exists; the empty text passed here can
    // never contain it, which forces the copy.
    if (raw_.is_compact()) id_ = EntryId::of(id(), {});
    return raw_.thaw();
}

void StoredEntry::freeze() {
    if (raw_.is_compact()) return;
    raw_.freeze();
    // The id had its own string while the JSON was a tree; now it can become a slice of the new
    // text.
    rebind_id();
}

void StoredEntry::freeze(std::string_view written) {
    if (raw_.is_compact()) return;
    raw_.freeze(written);
    rebind_id();
}

Json StoredEntry::take_raw() {
    if (raw_.is_compact()) id_ = EntryId::of(id(), {});
    return raw_.take();
}

RawJson StoredEntry::release_raw() {
    // Copying the id first lets the entry keep it after the JSON has gone and an empty RawJson
    // stands in its place.
    if (raw_.is_compact()) id_ = EntryId::of(id(), {});
    return std::exchange(raw_, RawJson());
}

// Works on a copy and leaves the stored parse as it is. An entry that is no message comes back
// unchanged, as does a message whose JSON has no "content".
HistoryEntry with_content(const HistoryEntry& parsed, const RawJson& raw) {
    // Only the content parts were left out: the rest of the parse stands.
    HistoryEntry whole = parsed;
    auto* m = std::get_if<MessageEntry>(&whole.value);
    if (!m) return whole;
    // The tree needs a name because `content` points into it.
    const Json tree = raw.json();
    if (const Json* content = server::json::member(tree, "content"))
        m->content = server::types::deserialize_message_content(*content);
    return whole;
}

bool json_flag(const Json& raw, std::string_view key) {
    const Json* v = server::json::member(raw, key);
    return v && v->is_boolean() && v->get<bool>();
}

// The pointer leads into `raw` and is good only while that value stays unchanged.
const std::string* json_text(const Json& raw, std::string_view key) {
    const Json* v = server::json::member(raw, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Nothing means the entry is no message of that role; such a message without text parts gives an
// empty string.
std::optional<std::string> message_text(const HistoryEntry& entry, std::string_view role, std::string_view sep) {
    const auto* m = std::get_if<MessageEntry>(&entry.value);
    if (!m || m->role != role) return std::nullopt;
    std::string out;
    bool first = true;
    for (const MessageContent& c : m->content) {
        const auto* t = std::get_if<MessageContent::Text>(&c.value);
        if (!t) continue;
        // The flag, not an empty `out`, decides on the separator, so the parts "" and "a" joined
        // with "-" give "-a".
        if (!first) out += sep;
        out += t->text;
        first = false;
    }
    return out;
}

bool is_reasoning(const HistoryEntry& entry) { return std::holds_alternative<server::types::ReasoningEntry>(entry.value); }

bool is_tool_call(const HistoryEntry& entry) {
    return std::holds_alternative<server::types::Box<server::effect::EffectEntry>>(entry.value);
}

const server::effect::EffectEntry* tool_call(const HistoryEntry& entry) {
    const auto* box = std::get_if<server::types::Box<server::effect::EffectEntry>>(&entry.value);
    // The result points into the entry's box and must not outlive it.
    return box ? &**box : nullptr;
}

bool is_message_with_role(const HistoryEntry& entry, std::string_view role) {
    const auto* m = std::get_if<MessageEntry>(&entry.value);
    return m && m->role == role;
}

}  // namespace qarv::transcript
