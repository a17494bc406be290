// One stored conversation entry: the object as last received or patched beside
// its parse, with its revision stamp, the client flags and what the transcript
// derived for it.
//
// The JSON of an entry that can still change is held as a tree, so that patches
// stay cheap; a settled entry keeps it as one compact text (server::raw_json).
// The parse of a settled message leaves its content parts out, since the compact
// text holds them; what draws it reads them again (with_full_parse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/tagged_ptr.hpp"
#include "server/raw_json.hpp"
#include "server/types.hpp"
#include "transcript/scheduled_loop.hpp"

namespace qarv::transcript {

using Json = server::json::Json;
using server::raw_json::RawJson;
using server::types::HistoryEntry;

// What few entries carry: a fired loop's mark, the text the latest
// "/state/outputText" append added, the report of a subagent merged into this
// subagent tool call.
struct RareMembers {
    std::optional<scheduled_loop::FiredLoop> fired_loop;
    std::optional<std::string> appended_output;
    std::optional<std::string> subagent_text;
    bool operator==(const RareMembers&) const = default;
};

// The parse of an entry. A parse that is only a few common words (a settled
// message whose content parts were left out, say) points at the one copy of it
// kept for the process; any other is held on the heap, one pointer wide either way.
class SharedParse {
public:
    SharedParse() : SharedParse(HistoryEntry{}) {}
    explicit SharedParse(HistoryEntry parsed);

    const HistoryEntry& get() const { return *ptr_.get(); }
    // The parse to change in place: a shared one is copied first.
    HistoryEntry& mut();
    // Shares the parse when it is now one of the common ones.
    void share();

private:
    tagged_ptr::OwnedOr<HistoryEntry> ptr_;
};

// An entry's id, one word wide: where the entry is compact text that holds the
// id as it is, the id's place in that text; otherwise a copy on the heap.
class EntryId {
public:
    // The id; `text` is the compact text the slice was taken from.
    std::string_view view(std::string_view text) const;
    // `id` placed in `text` when the text holds it, else copied.
    static EntryId of(std::string_view id, std::string_view text);

private:
    // A slice: offset << 32 | length << 1; a copy; or nothing (empty).
    tagged_ptr::OwnedOr<std::string> bits_;
};

// `raw` and `entry` (the parse): for the server's echo of a local prompt
// `entry` keeps the local parse. The JSON changes form only through the members
// below, which keep the id (a slice of the compact text while there is one) in step.
struct StoredEntry {
    StoredEntry() = default;
    StoredEntry(std::string_view id, Json raw) : raw_(std::move(raw)) { id_ = EntryId::of(id, {}); }
    // A settled entry held as compact text from the start: `text`, write_compact's
    // output of a value that has no repeated output for freeze to leave out (a
    // message, say).
    static StoredEntry settled(std::string_view id, RawJson text) {
        StoredEntry e;
        e.raw_ = std::move(text);
        e.id_ = EntryId::of(id, e.raw_.compact_text());
        return e;
    }

    const RawJson& raw() const { return raw_; }
    std::string_view id() const { return id_.view(raw_.compact_text()); }
    // RawJson::thaw, freeze and take for this entry.
    Json& thaw_raw();
    void freeze();
    void freeze(std::string_view written);
    Json take_raw();
    RawJson release_raw();

    const HistoryEntry& entry() const { return parse_.get(); }
    HistoryEntry& entry_mut() { return parse_.mut(); }
    void set_entry(HistoryEntry parsed) { parse_ = SharedParse(std::move(parsed)); }
    void share_entry() { parse_.share(); }

    // The transcript's revision when this entry last changed or moved.
    std::uint64_t revision = 0;
    // The rarely present members, on the heap behind one pointer once one is set.
    const RareMembers& rare() const { return rare_.get ? *rare_.get : kNoRareMembers; }
    RareMembers& set_rare() {
        if (!rare_.get) rare_.get = std::make_unique<RareMembers>();
        return *rare_.get;
    }
    const std::optional<scheduled_loop::FiredLoop>& fired_loop() const { return rare().fired_loop; }
    const std::optional<std::string>& appended_output() const { return rare().appended_output; }
    const std::optional<std::string>& subagent_text() const { return rare().subagent_text; }
    bool local : 1 = false;
    bool pending : 1 = false;
    bool follows_user : 1 = false;
    bool followed_by_user : 1 = false;
    bool historical : 1 = false;
    bool pinned_bottom : 1 = false;
    bool after_history : 1 = false;
    // The typed form is a local prompt's kept for its echo, not a parse of `raw`.
    bool local_rendering : 1 = false;
    // A settled message's content parts are left out of `entry`: they are in the
    // compact text, and with_full_parse() reads them again.
    bool content_elided : 1 = false;

private:
    // Copies what it points at.
    struct RareBox {
        std::unique_ptr<RareMembers> get;
        RareBox() = default;
        RareBox(const RareBox& other) : get(other.get ? std::make_unique<RareMembers>(*other.get) : nullptr) {}
        RareBox(RareBox&&) noexcept = default;
        RareBox& operator=(const RareBox& other) {
            if (this != &other) *this = RareBox(other);
            return *this;
        }
        RareBox& operator=(RareBox&&) noexcept = default;
    };
    static const RareMembers kNoRareMembers;
    // The id taken again after the JSON changed form.
    void rebind_id();

    RawJson raw_;
    SharedParse parse_;
    EntryId id_;
    RareBox rare_;
};

// A long session holds one of these per entry.
static_assert(sizeof(void*) != 8 || sizeof(StoredEntry) <= 48, "a stored entry grew");

// `parsed` with the content parts that were left out of it read again from `raw`.
HistoryEntry with_content(const HistoryEntry& parsed, const RawJson& raw);

// Calls `f` with the typed form of an entry with everything in it: `parsed`
// itself, or, when its content was elided, that parse made whole for the call.
template <typename F>
decltype(auto) with_full_parse(const HistoryEntry& parsed, const RawJson& raw, bool content_elided, F&& f) {
    if (!content_elided) return f(parsed);
    const HistoryEntry whole = with_content(parsed, raw);
    return f(whole);
}
template <typename F>
decltype(auto) with_full_parse(const StoredEntry& e, F&& f) {
    return with_full_parse(e.entry(), e.raw(), e.content_elided, std::forward<F>(f));
}

// A boolean client flag of an entry object; absent or not a boolean is false.
bool json_flag(const Json& raw, std::string_view key);

// The text member `key` of an object, or nullptr.
const std::string* json_text(const Json& raw, std::string_view key);

// For a message with the given role, its text parts joined by `sep`.
std::optional<std::string> message_text(const HistoryEntry& entry, std::string_view role, std::string_view sep);

bool is_reasoning(const HistoryEntry& entry);
bool is_tool_call(const HistoryEntry& entry);
// The decoded tool call of an effect entry, or nullptr.
const server::effect::EffectEntry* tool_call(const HistoryEntry& entry);
bool is_message_with_role(const HistoryEntry& entry, std::string_view role);

}  // namespace qarv::transcript
