// One stored conversation entry: the object as last received or patched beside
// its parse, with its revision stamp, the client flags and what the transcript
// derived for it.
//
// The JSON of an entry that can still change is held as a tree, so that patches
// stay cheap; a settled entry keeps it as one compact text (what
// server::json::write_compact makes of the tree), a fraction of a tree's size.
// Both forms read back as the same value and write the same JSON. The parse of a
// settled message leaves its content parts out, since the compact text holds
// them; what draws it reads them again (full_parse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/types.hpp"
#include "transcript/scheduled_loop.hpp"

namespace qarv::transcript {

using Json = server::json::Json;
using server::types::HistoryEntry;

// Compact JSON text in one allocation of its exact size, at most kMaxSize bytes,
// with one flag bit of its owner's beside the size.
class CompactText {
public:
    static constexpr std::size_t kMaxSize = 0x7FFFFFFFu;

    CompactText() = default;
    explicit CompactText(std::string_view text, bool flag = false);
    CompactText(const CompactText& other) : CompactText(other.view(), other.flag_) {}
    CompactText(CompactText&&) noexcept = default;
    CompactText& operator=(const CompactText& other) {
        if (this != &other) *this = CompactText(other.view(), other.flag_);
        return *this;
    }
    CompactText& operator=(CompactText&&) noexcept = default;
    std::string_view view() const { return {data_.get(), size_}; }
    bool flag() const { return flag_; }

private:
    std::unique_ptr<char[]> data_;
    std::uint32_t size_ : 31 = 0;
    bool flag_ : 1 = false;
};

// The JSON of one stored entry, as a tree or as compact text.
class RawJson {
public:
    RawJson() = default;
    RawJson(Json tree) : form_(std::move(tree)) {}
    // Held as `text`, which must be write_compact's output (and its flag clear).
    explicit RawJson(CompactText text) : form_(std::move(text)) {}
    RawJson& operator=(Json tree) {
        form_ = std::move(tree);
        return *this;
    }

    bool is_compact() const { return std::holds_alternative<CompactText>(form_); }
    // The tree, or null while the entry is held as compact text.
    const Json* tree() const { return std::get_if<Json>(&form_); }
    // The tree form, parsed from the compact text when needed; the entry stays a tree.
    Json& thaw();
    // Replaces the tree by its compact text. A tool call's output that is also
    // its result's first text content (as the app-server sends it) is left out
    // of the text once and put back when the value is read. A text longer than
    // CompactText::kMaxSize leaves the tree as it is.
    void freeze();
    // The same, with `written` the compact text of the tree.
    void freeze(std::string_view written);
    // A copy of the value as a tree.
    Json json() const;
    // The value as a tree, leaving this empty (null).
    Json take();
    // Appends the compact JSON.
    void write(std::string& out) const;
    // Heap bytes held by the compact text (a tree is not counted).
    std::size_t text_bytes() const;

    // Reading as a JSON value (a copy while compact).
    operator Json() const { return json(); }
    Json operator[](std::string_view key) const;
    bool contains(std::string_view key) const { return !(*this)[key].is_null(); }
    template <typename T>
    T value(std::string_view key, T fallback) const {
        const Json v = (*this)[key];
        return v.is_null() ? fallback : v.get<T>();
    }
    std::string value(std::string_view key, const char* fallback) const { return value(key, std::string(fallback)); }
    bool operator==(const Json& other) const;

private:
    // The compact text leaves the repeated output out.
    bool elided() const;

    // A compact text's flag: it leaves the repeated output out.
    std::variant<Json, CompactText> form_;
};

// What few entries carry: a fired loop's mark, the text the latest
// "/state/outputText" append added, the report of a subagent merged into this
// subagent tool call.
struct RareMembers {
    std::optional<scheduled_loop::FiredLoop> fired_loop;
    std::optional<std::string> appended_output;
    std::optional<std::string> subagent_text;
    bool operator==(const RareMembers&) const = default;
};

// `raw` and `entry` (the parse): for the server's echo of a local prompt
// `entry` keeps the local parse.
struct StoredEntry {
    RawJson raw;
    HistoryEntry entry;
    std::string id;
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
    bool local = false;
    bool pending = false;
    bool follows_user = false;
    bool followed_by_user = false;
    bool historical = false;
    bool pinned_bottom = false;
    bool after_history = false;
    // The typed form is a local prompt's kept for its echo, not a parse of `raw`.
    bool local_rendering = false;
    // A settled message's content parts are left out of `entry`: they are in the
    // compact text, and full_parse() reads them again.
    bool content_elided = false;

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
    RareBox rare_;
};

// The typed form of an entry with everything in it: `parsed` itself, or, when its
// content was elided, the parse of `raw` put in `holder`.
const HistoryEntry& full_parse(const HistoryEntry& parsed, const RawJson& raw, bool content_elided,
                               std::optional<HistoryEntry>& holder);
inline const HistoryEntry& full_parse(const StoredEntry& e, std::optional<HistoryEntry>& holder) {
    return full_parse(e.entry, e.raw, e.content_elided, holder);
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
