// Readers of JSON held as its compact text (compact_text.hpp): the whole text
// as a tree, or the common message form without one.
//
//   if (auto tree = compact_entry::parse_text(text)) ...
//   if (auto m = compact_entry::plain_message(text)) ...   // m->id, m->role, ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::server::compact_entry {

using Json = json::Json;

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

}  // namespace qarv::server::compact_entry
