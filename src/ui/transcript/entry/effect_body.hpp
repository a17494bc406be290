// The result part of an open tool call, drawn as a bordered body below its header:
// every row starts with the tree prefix "  ⎢ " ("  ⎣ " on the last row) and the
// text wraps at the entry width minus 6.
//
//   push_effect_body(lines, body, width, style, language, warnings)
//                      warnings first ("⚠ ..."), then the body lines: plain or
//                      highlighted text, or a fixed prefix and a link per line
//   push_todo_body(lines, rows, width)    todo items coloured by status
//   push_edit_diff(lines, rows, width, warnings)
//                      diff rows behind their gutter, wrapped under the text,
//                      added and removed rows painted across the body width
//   wrap_warnings(warnings, body_width), todo_style(status)
//
// Every line given is drawn; nothing limits the number of rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/effect_output.hpp"
#include "tui/style.hpp"
#include "ui/transcript/diff.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::transcript::entry::effect_body {

using markdown::links::LinkedLines;
using server::effect_output::BodyLine;
using server::effect_output::TodoRow;

// One drawn row of a body.
struct Row {
    struct Warning {
        std::string text;
    };
    struct Prefixed {
        std::optional<std::size_t> link;
        std::string prefix;
        std::string text;
    };
    struct Code {
        std::string text;
    };
    std::variant<Warning, Prefixed, Code> value;
};

std::vector<std::string> wrap_warnings(const std::vector<std::string>& warnings, std::uint16_t body_width);
tui::Style todo_style(std::string_view status);

void push_effect_body(LinkedLines& lines, const std::vector<BodyLine>& body, std::uint16_t width,
                      const tui::Style& body_style, std::string_view language, const std::vector<std::string>& warnings);
void push_todo_body(LinkedLines& lines, const std::vector<TodoRow>& rows, std::uint16_t width);
void push_edit_diff(LinkedLines& lines, const std::vector<diff::DiffRow>& rows, std::uint16_t width,
                    const std::vector<std::string>& warnings);

}  // namespace qarv::ui::transcript::entry::effect_body
