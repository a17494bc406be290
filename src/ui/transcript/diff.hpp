// File-edit diffs as rows ready to lay out: removed lines in the error colour,
// added lines in the success colour, two lines of context, the file's line
// numbers in a gutter, each line's text highlighted by the file's extension.
//
//   auto occ = diff::occurrences(output);             // the replaced places
//   auto rows = diff::render_edit_diff(occ, diff::language(output.file));
//   diff::gutter_width(occ)                            // digits + 3, or 2 without numbers
//
// Hunks of one place, and the places themselves, are separated by "⋯" gap rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/effect_output.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::ui::transcript::diff {

// One replaced place.
struct DiffOccurrence {
    std::string old_text;
    std::string new_text;
    std::optional<std::uint32_t> start_line;  // 1-based
    bool operator==(const DiffOccurrence&) const = default;
};

// One logical line of a drawn diff.
struct DiffRow {
    std::vector<tui::Span> spans;     // gutter (number, sign) first, then the text
    tui::Style border_style;          // of the tree prefix in front of the row
    std::optional<tui::Color> band;   // background of the whole row
    std::uint16_t gutter = 0;         // display width of the number and sign
    bool operator==(const DiffRow&) const = default;
};

// The text after the path's last "." (directories included), else empty.
std::string language(std::string_view path);

// Trailing line feeds stripped, then split at line feeds; at least one line.
std::vector<std::string_view> split_lines(std::string_view text);

std::vector<DiffOccurrence> occurrences(const server::effect_output::FileEditEffectOutput& output);
std::uint16_t gutter_width(const std::vector<DiffOccurrence>& occurrences);
std::vector<DiffRow> render_edit_diff(const std::vector<DiffOccurrence>& occurrences, std::string_view language);

// The number right-aligned in `width` columns (never cut), then one blank.
std::string formatted_line_number(std::uint64_t number, std::size_t width);

namespace line_numbers {
// The counter's value, and the counter moved on by one.
inline std::size_t next_line_number(std::size_t& counter) { return counter++; }
}  // namespace line_numbers

}  // namespace qarv::ui::transcript::diff
