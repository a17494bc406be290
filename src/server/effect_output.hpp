// The body lines of a finished tool call, made from its JSON result, and the
// small records the effect renderer consumes.
//
//   format_effect_output(kind, output)  body lines chosen by the kind of tool:
//                                       shell output, file contents, search
//                                       matches, todo items, subagent results,
//                                       web results; anything else generically
//   python_json_lines / _value / _repr  a compact Python-like notation (None,
//   python_string                       True, False, 'quoted' strings inside
//                                       containers)
//   json_lines, json_value              "name: value" lines of an object
//   cleaned_text(value, member)         the cleaned lines of a text member
//   strip_line_number(line)             a listing's "   12→" gutter removed
//   todo_rows(output)                   the todo items grouped by status
//   FileEditEffectOutput                the structured result of a file edit
//
// The lines of a text are always taken the same way: split at line feeds, one
// carriage return before a line feed dropped, no empty last line after a final
// line feed (an empty text has no lines). A cleaned text went through
// clean::clean_output. Everything here is pure and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::effect_output {

using json::Json;

// One line of an effect body.
struct BodyLine {
    std::string text;
    std::optional<std::string> link;  // a URL the line opens; only web sources have one
    std::string prefix;               // drawn before the text; "  • " for web sources
    bool operator==(const BodyLine&) const = default;
};

// One item of a todo-list result.
struct TodoRow {
    std::string text;    // status glyph, a blank, the content; or "No todos"
    std::string status;  // in_progress, pending, completed, cancelled, or empty
    bool operator==(const TodoRow&) const = default;
};

// One replaced place of a file edit.
struct FileEditEffectOccurrence {
    std::optional<std::uint32_t> start_line;  // "startLine", 1-based
    std::string old_text;                     // "oldText"
    std::string new_text;                     // "newText"
    bool operator==(const FileEditEffectOccurrence&) const = default;
};

// The output of a "file_edit" call.
struct FileEditEffectOutput {
    std::string file;                                   // "file"
    std::optional<std::string> old_string;              // "oldString"
    std::optional<std::string> new_string;              // "newString"
    std::vector<FileEditEffectOccurrence> occurrences;  // "occurrences"
    bool operator==(const FileEditEffectOutput&) const = default;
};

record::Result<FileEditEffectOccurrence> decode_record(record::Tag<FileEditEffectOccurrence>, const Json& value);
record::Result<FileEditEffectOutput> decode_record(record::Tag<FileEditEffectOutput>, const Json& value);

// The lines of a text (see the header comment).
std::vector<std::string> text_lines(std::string_view text);
// Plain texts as body lines: no link, no prefix.
std::vector<BodyLine> plain_lines(std::vector<std::string> texts);

std::vector<BodyLine> format_effect_output(const std::optional<std::string>& kind, const Json* output);

std::vector<std::string> python_json_lines(const Json* value);
std::string python_json_value(const Json& value);
std::string python_json_repr(const Json& value);
std::string python_string(std::string_view text);

std::vector<std::string> json_lines(const Json& object);
std::string json_value(const Json& value);

std::vector<std::string> cleaned_text(const Json& value, std::string_view member);
std::string strip_line_number(std::string_view line);
std::vector<TodoRow> todo_rows(const Json& output);

}  // namespace qarv::server::effect_output
