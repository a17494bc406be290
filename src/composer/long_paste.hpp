// Long pastes in the composer: a paste of more than 1000 characters or 10
// lines shows as "[Pasted {} characters]", an atomic span carrying the full
// text; pasting the same text again at once puts the text in its place.
//
//   if (long_paste::expand(input, notice, pasted)) return;  // first, on every paste
//   long_paste::insert_collapsed(input, notice, pasted);      // a long paste nothing else took
//   long_paste::dismiss(input, notice);                       // before a key edits the composer
//   long_paste::load_collapsed(input, full_text);             // history recall, queued prompt edit
//   long_paste::restore(composer, display);         // after a rewind loaded a message
//
// When the composer already holds the most spans it can, a long paste goes in
// as plain text (so no label is ever left without its text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/json.hpp"

namespace qarv::chat_input {
struct ChatInput;
}
namespace qarv::ui::notice {
struct Notice;
}

namespace qarv::long_paste {

inline constexpr std::string_view kHint = "Paste the same text again to show it in full";
inline constexpr std::uint64_t kHintSeconds = 4;
inline constexpr std::size_t kMaxChars = 1000;
inline constexpr std::size_t kMaxLines = 10;

bool is_long(std::string_view text);
std::string placeholder(std::string_view text);

void insert_collapsed(chat_input::ChatInput& input, ui::notice::Notice& notice, std::string_view text);
bool expand(chat_input::ChatInput& input, ui::notice::Notice& notice, std::string_view text);
void dismiss(chat_input::ChatInput& input, ui::notice::Notice& notice);
void restore(chat_input::ChatInput& input, const std::optional<server::json::Json>& display);
void load_collapsed(chat_input::ChatInput& input, std::string_view text);

}  // namespace qarv::long_paste
