// One JSON value held as a tree or as its compact text, one word wide: the
// history entries of a reply as the line reader kept them, and the JSON of each
// stored entry.
//
// A value that can still change is held as a tree, so that patches stay cheap; a
// settled one as its compact text (compact_text.hpp), a fraction of a tree's
// size. Both forms read back as the same value and write the same JSON. The
// reader's text is taken over as it is: RawJson(item) of a binary value holds
// those very bytes.
//
//   RawJson v(std::move(item));                  // a tree, or the reader's text
//   v.with_tree([](const Json& t) { ... });      // lends the value as a tree
//   v.freeze();                                  // now held as compact text
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/tagged_ptr.hpp"
#include "server/compact_text.hpp"
#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::raw_json {

using compact_text::CompactText;
using json::Json;

class RawJson {
public:
    static constexpr std::size_t kMaxSize = CompactText::kMaxSize;

    // Null.
    RawJson() = default;
    // The value, as a tree; a binary value (compact text) is held as that text.
    RawJson(Json value);
    // Held as `text`, which is write_compact's output of a value that has no
    // repeated output for freeze to leave out (a message, say).
    explicit RawJson(CompactText text);
    static RawJson of_text(std::string_view text) { return RawJson(CompactText(text)); }
    RawJson& operator=(Json value) {
        *this = RawJson(std::move(value));
        return *this;
    }

    bool is_compact() const { return !ptr_.empty() && !ptr_.owns(); }
    // The tree, or null while the value is held as compact text.
    const Json* tree() const;
    // The tree form, parsed from the compact text when needed; the value stays a tree.
    Json& thaw();
    // Replaces the tree by its compact text. A tool call's output that is also
    // its result's first text content (as the app-server sends it) is left out
    // of the text once and put back when the value is read. A text longer than
    // kMaxSize leaves the tree as it is.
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
    std::size_t text_bytes() const { return compact_text().size(); }
    // The compact text as held (without what freeze left out); empty for a tree.
    std::string_view compact_text() const {
        return is_compact() ? CompactText::view_of(ptr_.word() & ~kElided) : std::string_view{};
    }
    // False only when the value is compact text that lacks `needle`: a cheap test
    // before a parse, for scans over a whole history that look for a rare entry.
    bool may_hold(std::string_view needle) const {
        return !is_compact() || compact_text().find(needle) != std::string_view::npos;
    }

    // Calls `f` with the value as a tree: the tree held, or the parse of the
    // compact text for the call.
    template <typename F>
    decltype(auto) with_tree(F&& f) const {
        if (const Json* t = tree()) return f(*t);
        const Json parsed = json();
        return f(parsed);
    }

    // Reading as a JSON value (a copy while compact: every read parses it).
    explicit operator Json() const { return json(); }
    Json operator[](std::string_view key) const;
    bool contains(std::string_view key) const { return !(*this)[key].is_null(); }
    template <typename T>
    T value(std::string_view key, T fallback) const {
        const Json v = (*this)[key];
        return v.is_null() ? fallback : v.get<T>();
    }
    std::string value(std::string_view key, const char* fallback) const { return value(key, std::string(fallback)); }
    bool operator==(const Json& other) const;
    // The same value, in either form.
    bool operator==(const RawJson& other) const {
        return with_tree([&](const Json& mine) { return other == mine; });
    }

private:
    // The compact text leaves the repeated output out (a bit of the text's word).
    static constexpr std::uintptr_t kElided = 2;
    // A word of compact text: the text's own (CompactText::release) and kElided.
    struct TextWord {
        static std::uintptr_t copy(std::uintptr_t word) {
            return CompactText(CompactText::view_of(word & ~kElided)).release() | (word & kElided);
        }
        static void free(std::uintptr_t word) { CompactText::adopt(word & ~kElided); }
    };
    // Holds `text` (its flag: the repeated output is left out) in place of the tree.
    void hold_text(std::string_view text, bool elided);
    bool elided() const { return is_compact() && (ptr_.word() & kElided) != 0; }

    // An owned tree (none for null), or the word of a compact text.
    tagged_ptr::OwnedOr<Json, TextWord> ptr_;
};

// Any value, as RawJson(value) holds it.
record::Result<RawJson> decode_record(record::Tag<RawJson>, const Json& value);

}  // namespace qarv::server::raw_json
