// The approval dialog's detail window: what the tool call is about to do, as rows
// of a fixed width, of which only a window is ever built.
//
//   auto w = detail::window(effect, preview, width, offset, height, known_total);
//   w.rows     // at most `height` rows, starting at row `offset`
//   w.total    // every row counted, or `known_total` when given
//
// By kind: "shell" shows the command as bash code, "file_write" the file and its
// content, "file_edit" the edit as a diff (from the located preview once it came,
// else from the input), "file_read", "file_search" and "todo" a few fields, any
// other kind every input member. Control characters (other than line feed, tab and
// a CR before LF) and bidirectional controls show as "\u{…}", so what is shown is
// what would run. Code over 65,536 bytes or 2,048 lines, and edits over 65,536 bytes,
// are drawn line by line, highlighting only rows inside the window; with a known
// total nothing after the window is visited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/effect_output.hpp"
#include "server/json.hpp"
#include "server/proto_approval.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::ui::approval::detail {

using server::effect_output::FileEditEffectOutput;
using server::json::Json;
using server::proto_approval::ApprovalEffect;

inline constexpr std::size_t kLargeBytes = 65'536;
inline constexpr std::size_t kLargeLines = 2'048;

// Collects the rows of one window; rows outside it are only counted.
class Builder {
public:
    Builder(std::size_t offset, std::size_t height, std::optional<std::size_t> known_total);

    // Every row still to come lies past the window, and the total is known.
    bool complete() const { return know_total_ && count_ >= end_; }
    // The next row is inside the window.
    bool keeps() const { return count_ >= offset_ && count_ < end_; }

    void push(tui::Line row);
    void push_text(std::string text, tui::Style style);
    // `make` is called only when the row is kept.
    void push_with(const std::function<tui::Line()>& make);

    std::size_t count() const { return count_; }
    std::vector<tui::Line> take_rows() { return std::move(lines_); }
    std::size_t total() const { return know_total_ ? total_ : count_; }

private:
    void advance();

    bool know_total_ = false;
    std::size_t total_ = 0;
    std::vector<tui::Line> lines_;
    std::size_t offset_ = 0;
    std::size_t end_ = 0;
    std::size_t count_ = 0;
};

struct Window {
    std::vector<tui::Line> rows;
    std::size_t total = 0;
};

Window window(const ApprovalEffect& effect, const FileEditEffectOutput* preview, std::uint16_t width,
              std::size_t offset, std::size_t height, std::optional<std::size_t> known_total = std::nullopt);

// --- Text ------------------------------------------------------------------------

// Controls other than LF, tab and a CR before LF, U+202A-U+202E and U+2066-U+2069
// written as "\u{1b}".
std::string visible_controls(std::string_view text);
// A JSON string's own text; anything else as compact JSON.
std::string display_value(const Json& value);
// "filePath" -> "file_path": every ASCII capital becomes "_" and its lower case.
std::string snake_case(std::string_view key);

// Greedy word wrap of one line at single spaces; words wider than `width` are cut
// between characters (at least one a row).
std::vector<std::string> wrap_line(std::string_view line, std::size_t width);
// The longest prefix of `word` that fits `width` columns, at least one character.
std::size_t split_at_width(std::string_view word, std::size_t width);
void for_each_wrapped(std::string_view text, std::size_t width, const std::function<bool(std::string)>& row);

void push_wrapped(Builder& b, std::string_view text, std::uint16_t width, tui::Style style);
void push_prefixed_wrapped(Builder& b, std::string_view text, std::string_view prefix, std::uint16_t width,
                           tui::Style style);
void push_styled_wrapped(Builder& b, const std::vector<tui::Span>& line, std::uint16_t width,
                         std::optional<tui::Color> background);
void push_styled_row(Builder& b, std::vector<tui::Span> spans, std::size_t used, std::uint16_t width,
                     std::optional<tui::Color> background);

// --- Producers -------------------------------------------------------------------

void push_description(Builder& b, std::string_view text, std::uint16_t width);
void push_value(Builder& b, std::string_view label, const Json& value, std::uint16_t width);
void push_fields(Builder& b, const Json& input, std::initializer_list<std::string_view> keys, bool file_label,
                 std::uint16_t width);
void push_generic_fields(Builder& b, const Json& input, std::uint16_t width);
void push_todo(Builder& b, const Json& input, std::uint16_t width);
void push_file_write(Builder& b, const Json& input, std::uint16_t width);
void push_code(Builder& b, std::string_view code, std::string_view language, std::uint16_t width);
void push_large_code(Builder& b, std::string_view code, std::string_view language, std::uint16_t width);

namespace edit {
std::size_t output_bytes(const FileEditEffectOutput& preview);
std::size_t edit_bytes(const Json& input);
FileEditEffectOutput edit_input(const Json& input);
void push(Builder& b, const Json& input, const FileEditEffectOutput* preview, std::uint16_t width);
void push_large_output(Builder& b, const FileEditEffectOutput& preview, std::uint16_t width);
void push_large_input(Builder& b, const Json& input, std::uint16_t width);
void push_diff(Builder& b, const FileEditEffectOutput& output, std::uint16_t width);
void push_edit_pair(Builder& b, const Json& pair, std::uint16_t width);
}  // namespace edit

}  // namespace qarv::ui::approval::detail
