#include "server/effect_output.hpp"

#include <array>
#include <exception>

#include "server/web_output.hpp"
#include "common/clean.hpp"

namespace qarv::server::effect_output {

namespace {

using clean::clean_output;

const std::string* text_member(const Json& object, std::string_view key) {
    const Json* m = json::member(object, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// Puts newlines between the texts but none after the last, and gives an empty string for an empty
// list.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\n';
        out += texts[i];
    }
    return out;
}

// Serialising can throw, for example on a string that is not valid UTF-8. The value then shows as
// empty text and the exception does not reach the display code.
std::string pretty(const Json& value) {
    try {
        return json::to_pretty(value);
    } catch (const std::exception&) {
        return {};
    }
}

// The table's order is the display order. The first two statuses share a glyph, so only their
// position and the row's status tell them apart.
struct TodoStatus {
    std::string_view status;
    std::string_view glyph;
};

// The display order of todo items.
constexpr std::array<TodoStatus, 4> kTodoStatuses{{
    {"in_progress", "☐"},
    {"pending", "☐"},
    {"completed", "☑"},
    {"cancelled", "☒"},
}};

std::vector<std::string> shell_lines(const Json& output) {
    std::string text;
    const std::string* whole = text_member(output, "output");
    // A non-empty "output" is used alone; otherwise the two streams are joined, with stdout first.
    if (whole && !whole->empty()) {
        text = *whole;
    } else {
        const std::string* out = text_member(output, "stdout");
        const std::string* err = text_member(output, "stderr");
        const std::string stdout_text = out ? *out : std::string();
        const std::string stderr_text = err ? *err : std::string();
        text = stdout_text;
        // Keeps the first stderr line from running on from the last stdout line: "a" and "b"
        // become two lines, while "a\n" and "b" need no extra break.
        if (!stdout_text.empty() && !stderr_text.empty() && stdout_text.back() != '\n') text += '\n';
        text += stderr_text;
    }
    auto lines = text_lines(clean_output(text));
    // Stays true for an empty list as well, so no output and nothing but blank lines both give the
    // placeholder. A line of spaces is not empty and is kept.
    bool all_empty = true;
    for (const auto& l : lines) all_empty = all_empty && l.empty();
    if (all_empty) return {"(no content)"};
    return lines;
}

// Non-empty "content" replaces everything else in the output. Without it a string is shown as it
// is, an object member by member, and any other value as indented JSON.
std::vector<std::string> generic_lines(const Json& output) {
    auto content = cleaned_text(output, "content");
    if (!content.empty()) return content;
    std::string text;
    if (output.is_string()) {
        text = output.get_ref<const std::string&>();
    } else if (output.is_object()) {
        text = joined(json_lines(output));
    } else {
        text = pretty(output);
    }
    return text_lines(clean_output(text));
}

}  // namespace

record::Result<FileEditEffectOccurrence> decode_record(record::Tag<FileEditEffectOccurrence>, const Json& value) {
    record::RecordReader r(value, "FileEditEffectOccurrence");
    FileEditEffectOccurrence o;
    o.start_line = r.optional<std::uint32_t>("startLine");
    o.old_text = r.defaulted<std::string>("oldText");
    o.new_text = r.defaulted<std::string>("newText");
    return r.finish(std::move(o));
}

// All members may be missing. The old and new strings stay optional, so an absent string can be
// told from an empty one.
record::Result<FileEditEffectOutput> decode_record(record::Tag<FileEditEffectOutput>, const Json& value) {
    record::RecordReader r(value, "FileEditEffectOutput");
    FileEditEffectOutput out;
    out.file = r.defaulted<std::string>("file");
    out.old_string = r.optional<std::string>("oldString");
    out.new_string = r.optional<std::string>("newString");
    out.occurrences = r.defaulted<std::vector<FileEditEffectOccurrence>>("occurrences");
    return r.finish(std::move(out));
}

// A final newline ends its line and does not start another: "a\n" gives one line, "a\n\n" gives
// "a" and an empty line, and empty text gives none.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The return is removed only as part of a "\r\n" pair; one at the end of an unterminated
        // last line stays.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::vector<BodyLine> plain_lines(std::vector<std::string> texts) {
    std::vector<BodyLine> out;
    out.reserve(texts.size());
    for (auto& t : texts) out.push_back(BodyLine{std::move(t), std::nullopt, {}});
    return out;
}

// A null output gives no lines. So do file edits and user questions, whatever they hold. Web
// search is the one kind whose lines come ready-made as body lines; the others pass through
// `plain_lines`.
std::vector<BodyLine> format_effect_output(const std::optional<std::string>& kind, const Json* output) {
    if (!output) return {};
    const std::string_view k = kind ? std::string_view(*kind) : std::string_view();
    const bool known = kind.has_value();
    if (known && k == "shell") return plain_lines(shell_lines(*output));
    if (known && k == "file_read") {
        auto lines = cleaned_text(*output, "content");
        // File content arrives with line numbers in front, and each line loses its own after the
        // text is split.
        for (auto& l : lines) l = strip_line_number(l);
        return plain_lines(std::move(lines));
    }
    if (known && k == "file_write") return plain_lines(cleaned_text(*output, "content"));
    if (known && k == "file_search") return plain_lines(cleaned_text(*output, "matches"));
    if (known && (k == "file_edit" || k == "user_question")) return {};
    if (known && k == "todo") {
        std::vector<std::string> texts;
        for (auto& row : todo_rows(*output)) texts.push_back(std::move(row.text));
        return plain_lines(std::move(texts));
    }
    if (known && k == "subagent") return plain_lines(python_json_lines(output));
    if (known && k == "web_fetch") return plain_lines(web_output::trimmed_text(*output, "content"));
    if (known && k == "web_search") return web_output::web_search_lines(*output);
    return plain_lines(generic_lines(*output));
}

// An object becomes one "name: value" entry per member, leaving out nulls, empty strings and empty
// arrays; empty objects stay. With "a" true, "b" [1, "x"] and "c" null, the lines are "a: True"
// and "b: [1, 'x']". A JSON null at the top gives "None", but a null pointer gives no lines.
std::vector<std::string> python_json_lines(const Json* value) {
    if (!value) return {};
    std::string text;
    if (!value->is_object()) {
        text = python_json_value(*value);
    } else {
        std::vector<std::string> parts;
        for (const auto& [name, member] : value->items()) {
            if (member.is_null()) continue;
            if (member.is_string() && member.get_ref<const std::string&>().empty()) continue;
            if (member.is_array() && member.empty()) continue;
            parts.push_back(name + ": " + python_json_value(member));
        }
        text = joined(parts);
    }
    return text_lines(clean_output(text));
}

// A string passed in directly stays bare, while strings inside arrays and objects are quoted,
// because nested values go through `python_json_repr`, which comes back here for everything but
// strings. Recursion is as deep as the JSON is nested.
std::string python_json_value(const Json& value) {
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number()) return json::to_compact(value);
    if (value.is_string()) return value.get_ref<const std::string&>();
    std::string out;
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            out += python_json_repr(item);
        }
        out += ']';
        return out;
    }
    out += '{';
    bool first = true;
    for (const auto& [name, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += python_string(name);
        out += ": ";
        out += python_json_repr(member);
    }
    out += '}';
    return out;
}

std::string python_json_repr(const Json& value) {
    if (value.is_string()) return python_string(value.get_ref<const std::string&>());
    return python_json_value(value);
}

// Escapes backslashes, single quotes, newlines and returns, so a nested string stays on one line:
// it's becomes 'it\'s'. Going byte by byte is fine for UTF-8, whose multi-byte characters contain
// no ASCII bytes.
std::string python_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '\'';
    return out;
}

// Unlike `python_json_lines`, this keeps empty arrays. An entry may itself hold newlines from
// indented JSON, so the caller has to join and split again to get single lines.
std::vector<std::string> json_lines(const Json& object) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    for (const auto& [name, member] : object.items()) {
        if (member.is_null()) continue;
        if (member.is_string() && member.get_ref<const std::string&>().empty()) continue;
        out.push_back(name + ": " + json_value(member));
    }
    return out;
}

std::string json_value(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    return pretty(value);
}

// Cleaning runs on the whole text before the split. A missing or non-string member gives no lines,
// just as empty text does.
std::vector<std::string> cleaned_text(const Json& value, std::string_view member) {
    if (!value.is_object()) return {};
    const std::string* text = text_member(value, member);
    if (!text) return {};
    return text_lines(clean_output(*text));
}

std::string strip_line_number(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    constexpr std::string_view kArrow = "→";
    // Only the arrow proves that the digits were a line number: "  12→x" becomes "x", but "12
    // apples" returns whole with its indentation and digits. The arrow takes several bytes, hence
    // its size and not 1.
    if (line.substr(i).starts_with(kArrow)) return std::string(line.substr(i + kArrow.size()));
    return std::string(line);
}

std::vector<TodoRow> todo_rows(const Json& output) {
    const Json* todos = output.is_object() ? json::member(output, "todos") : nullptr;
    // The placeholder row covers a missing, mistyped or empty list. A list whose items all have
    // unknown statuses gives no rows at all.
    if (!todos || !todos->is_array() || todos->empty()) return {TodoRow{"No todos", "empty"}};
    std::vector<TodoRow> rows;
    // One pass over the items per status groups the rows while keeping the sent order inside each
    // group: completed A, pending B, completed C come out as B, A, C. Items with another status or
    // none are left out.
    for (const auto& status : kTodoStatuses) {
        for (const auto& item : *todos) {
            if (!item.is_object()) continue;
            const std::string* s = text_member(item, "status");
            if (!s || *s != status.status) continue;
            const std::string* content = text_member(item, "content");
            // The content is the agent's own text: cleaned so that no escape
            // sequence reaches the cell writer with its tail.
            std::string text(status.glyph);
            text += ' ';
            if (content) text += clean_output(*content);
            rows.push_back(TodoRow{std::move(text), std::string(status.status)});
        }
    }
    return rows;
}

}  // namespace qarv::server::effect_output
