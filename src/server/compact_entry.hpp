// History entries held as their compact JSON text inside a decoded value.
//
// A session state can carry a long history. The line reader keeps each entry
// object of a reply's /state/history as one compact text (what write_compact
// makes of it) instead of a tree: the tree of a whole page would be many times
// the size of the text and is dropped right after the entries are stored. Such
// an entry sits in the array as a binary value of subtype kSubtype, which no JSON
// text can produce; write_compact writes it back as its text, so the value
// writes the same JSON as the tree it stands for.
//
//   if (auto text = compact_entry::text_of(item)) ...   // the compact text
//   Json tree = compact_entry::tree_of(item);            // any item as a tree
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::server::compact_entry {

using Json = json::Json;

inline constexpr std::uint64_t kSubtype = 0x71;

// The binary value holding `text`, which must be write_compact's output.
Json make(std::string_view text);
// The compact text of an item made by make(), or nothing for any other value.
std::optional<std::string_view> text_of(const Json& item);
// The item as a tree: a compact item parsed, any other value copied.
Json tree_of(const Json& item);
// The tree of `text` when it has no blanks, no key twice in an object and is
// nested less deep than json::kMaxDepth (as write_compact's output is), read
// faster than json::parse reads it and equal to its result; nothing for any other
// text, which the caller reads with json::parse.
std::optional<Json> parse_text(std::string_view text);

// The members of a message entry of the commonest form: an object of no other
// members than a text "id", "type" "message", a text "role", a text
// "generationStatus" and "content", an array of objects each exactly
// {"type":"text","text":...}; each member at most once.
struct PlainMessage {
    std::string id;
    std::optional<std::string> role;
    std::optional<std::string> status;
    // The content items.
    std::size_t parts = 0;
    // Their texts, unless the role came before them and was not "user".
    std::vector<std::string> texts;
};
// The message `text` (write_compact's output) holds, when it has that form and an
// id and a type; nothing for any other text. A resume reads most of its history
// this way, without the entry's tree.
std::optional<PlainMessage> plain_message(std::string_view text);

// False only when `item` is compact and its text lacks `needle`: a cheap test
// before parsing, for scans over a whole history that look for a rare entry.
inline bool may_hold(const Json& item, std::string_view needle) {
    auto text = text_of(item);
    return !text || text->find(needle) != std::string_view::npos;
}

// Calls `f` with the item as a tree: the item itself, or the parse of its text.
template <typename F>
decltype(auto) with_tree(const Json& item, F&& f) {
    if (!text_of(item)) return f(item);
    const Json tree = tree_of(item);
    return f(tree);
}

}  // namespace qarv::server::compact_entry
