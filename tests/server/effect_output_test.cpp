/*
 * Checks how the JSON output of an effect is turned into lines of text for display. Tables pair an
 * input with the exact lines expected, first through `format_effect_output`, which picks a layout
 * by kind, and then for the pieces on their own: Python-like notation, to-do rows, strict decoding
 * of file edits, and line splitting. Much of what they pin down is what gets dropped, such as
 * empty members, terminal escapes and line numbers.
 */
#include <gtest/gtest.h>

#include "server/effect_output.hpp"

namespace {

using namespace qarv::server::effect_output;
using qarv::server::json::Json;
using Texts = std::vector<std::string>;

// Returns only the texts, after checking that no line has a link or a prefix, so the tables need
// not mention either.
Texts format(const char* kind, const std::string& output) {
    const Json value = Json::parse(output);
    Texts out;
    // A null `kind` means that none was given, which differs from the empty string; building a
    // std::string from a null pointer would be undefined.
    const std::optional<std::string> k = kind ? std::optional<std::string>(kind) : std::nullopt;
    for (const auto& line : format_effect_output(k, &value)) {
        EXPECT_FALSE(line.link) << line.text;
        EXPECT_EQ(line.prefix, "") << line.text;
        out.push_back(line.text);
    }
    return out;
}

// For file_read a prefix of spaces, digits and an arrow is cut, so "    12→let x;" gives "let x;"
// but "  x→y" stays whole; file_write keeps such a prefix. The kind "other" writes an object as
// one "key: value" line for each member, leaves out empty strings and nulls, and spreads a nested
// object over indented lines.
TEST(FormatEffectOutput, ByKind) {
    struct Case {
        const char* kind;
        std::string output;
        Texts lines;
    };
    // For shell, a non-empty `output` hides stdout and stderr; an empty one falls back to them.
    // "a\n" and "b" join without a blank line between. The last line break adds no line, so
    // "\nx\n\n" gives "", "x", "", but text made only of breaks becomes "(no content)". After a
    // lone carriage return only what follows is kept, as a terminal would show a progress line.
    const Case cases[] = {
        {"shell", R"({"output":"","stdout":"a","stderr":"b"})", {"a", "b"}},
        {"shell", R"({"stdout":"a\n","stderr":"b"})", {"a", "b"}},
        {"shell", R"({"stdout":"","stderr":""})", {"(no content)"}},
        {"shell", R"("just text")", {"(no content)"}},
        {"shell", R"({"output":"\n\n\n"})", {"(no content)"}},
        {"shell", R"({"output":"\nx\n\n"})", {"", "x", ""}},
        {"shell", R"({"output":"win\r\nline\u001b[1m\r\n","stdout":"ignored"})", {"win", "line"}},
        {"shell", R"({"stdout":"progress 10%\rprogress 100%"})", {"progress 100%"}},
        {"file_read", R"({"content":"    12→let x;\n→lone\n12: kept\n  x→y"})", {"let x;", "lone", "12: kept", "  x→y"}},
        {"file_read", R"({"content":5})", {}},
        {"file_write", R"({"content":"   1→a"})", {"   1→a"}},
        {"file_search", R"({"matches":"a.rs:1\nb.rs:2\n"})", {"a.rs:1", "b.rs:2"}},
        {"file_edit", R"({"content":"x"})", {}},
        {"user_question", R"({"content":"x"})", {}},
        {"todo", R"({"todos":[{"content":"a","status":"pending"},{"content":"b","status":"completed"},)"
                 R"({"content":"c","status":"in_progress"}]})",
         {"☐ c", "☐ a", "☑ b"}},
        {"subagent", R"({"a":["x",null,2],"b":null})", {"a: ['x', None, 2]"}},
        {"web_fetch", R"({"content":"\n\n  page\n\n"})", {"  page"}},
        {nullptr, R"({"content":""})", {}},
        {"other", R"({"content":"a\nb"})", {"a", "b"}},
        {"other", R"(42)", {"42"}},
        {"other", R"(1.5)", {"1.5"}},
        {"other", R"(true)", {"true"}},
        {"other", R"(null)", {"null"}},
        {"other", R"("")", {}},
        {"other", R"("plain\ttext")", {"plain\ttext"}},
        {"other", R"([1,"a"])", {"[", "  1,", "  \"a\"", "]"}},
        {"other", R"({"n":1,"s":"x","e":"","z":null,"o":{"k":2.0}})", {"n: 1", "s: x", "o: {", "  \"k\": 2.0", "}"}},
        {"", R"({"x":true})", {"x: true"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.kind, c.output), c.lines) << (c.kind ? c.kind : "(none)") << " " << c.output;
    }
    // A null pointer means there is no output at all and gives no lines, not even the "(no
    // content)" that shell shows for empty output.
    EXPECT_TRUE(format_effect_output(std::string("shell"), nullptr).empty());
}

// This is not quite Python's own repr: a string with an apostrophe keeps single quotes and escapes
// it, and 1e20 stays "1e20".
TEST(PythonNotation, ValuesStringsAndLines) {
    struct Case {
        std::string json;
        std::string value;
    };
    // A string standing alone is written bare, but quoted inside a list or an object. Backslash,
    // newline and carriage return are escaped, while a tab stays as it is.
    const Case cases[] = {
        {R"(null)", "None"},
        {R"(true)", "True"},
        {R"(false)", "False"},
        {R"(-3)", "-3"},
        {R"(2.0)", "2.0"},
        {R"(1e20)", "1e20"},
        {R"("bare")", "bare"},
        {R"([])", "[]"},
        {R"({"a":["x",null,2]})", "{'a': ['x', None, 2]}"},
        {R"({"it's":"a\\b\n\r\t"})", R"({'it\'s': 'a\\b\n\r	'})"},
        {R"([[true],{}])", "[[True], {}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(python_json_value(Json::parse(c.json)), c.value) << c.json;
    EXPECT_EQ(python_string("it's \\ \n"), R"('it\'s \\ \n')");
    // In contrast to python_json_value, the repr quotes a string at the top level too.
    EXPECT_EQ(python_json_repr(Json("x")), "'x'");

    EXPECT_TRUE(python_json_lines(nullptr).empty());
    const Json summary = Json::parse(R"({"summary":"Done","files":["a.py"],"notes":"","errors":[]})");
    // Members holding an empty string or an empty list are left out, although python_json_value
    // writes an empty list as "[]".
    EXPECT_EQ(python_json_lines(&summary), (Texts{"summary: Done", "files: ['a.py']"}));
    const Json text = Json("line one\nline \u001b[2mtwo\n");
    EXPECT_EQ(python_json_lines(&text), (Texts{"line one", "line two"}));
}

TEST(TodoRows, OrderGlyphsAndEdgeCases) {
    struct Case {
        std::string output;
        std::vector<TodoRow> rows;
    };
    const Case cases[] = {
        {R"([])", {{"No todos", "empty"}}},
        {R"({})", {{"No todos", "empty"}}},
        {R"({"todos":"x"})", {{"No todos", "empty"}}},
        {R"({"todos":[]})", {{"No todos", "empty"}}},
        {R"({"todos":[{"content":"a","status":"later"}]})", {}},
        {R"({"todos":[5,{"status":"cancelled","content":"z"},{"status":"completed"},)"
         R"({"status":"in_progress","content":"w"},{"status":"cancelled","content":7},)"
         R"({"status":"in_progress","content":"v\u001b[31m!"}]})",
         {{"☐ w", "in_progress"}, {"☐ v!", "in_progress"}, {"☑ ", "completed"}, {"☒ z", "cancelled"}, {"☒ ", "cancelled"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(todo_rows(Json::parse(c.output)), c.rows) << c.output;
}

TEST(FileEditEffectOutputDecode, StrictMembers) {
    struct Case {
        std::string json;
        bool decodes;
    };
    // Absent and null are not the same: `file` may be absent but not null, whereas `oldString`
    // accepts both. A line number must be an integer from 0 to 4294967295; one more is refused,
    // and so is 1.0, although it is whole. Records may also come as arrays in member order, but an
    // extra element makes them fail.
    const Case cases[] = {
        {R"({})", true},
        {R"({"file":null})", false},
        {R"({"file":1})", false},
        {R"({"oldString":null,"newString":null})", true},
        {R"({"oldString":1})", false},
        {R"({"occurrences":null})", false},
        {R"({"occurrences":{}})", false},
        {R"({"occurrences":[{"startLine":null}]})", true},
        {R"({"occurrences":[{"startLine":-1}]})", false},
        {R"({"occurrences":[{"startLine":1.5}]})", false},
        {R"({"occurrences":[{"startLine":1.0}]})", false},
        {R"({"occurrences":[{"startLine":4294967296}]})", false},
        {R"({"occurrences":[{"startLine":4294967295}]})", true},
        {R"({"occurrences":[{"startLine":"3"}]})", false},
        {R"({"occurrences":[{"oldText":null}]})", false},
        {R"({"occurrences":[[7,"a","b"]]})", true},
        {R"({"occurrences":[[7,"a","b",1]]})", false},
        {R"(["f.rs","a","b",[]])", true},
        {R"(["f.rs","a","b",[],1])", false},
        {R"("f.rs")", false},
    };
    for (const auto& c : cases) {
        auto decoded = qarv::server::record::decode<FileEditEffectOutput>(Json::parse(c.json));
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.json;
    }
    auto positional = qarv::server::record::decode<FileEditEffectOutput>(Json::parse(R"(["f.rs",null,"n",[[7,"a"]]])"));
    ASSERT_TRUE(positional);
    // The inner array [7,"a"] is one element short, so its last member keeps the empty default,
    // while the null in second place becomes an absent value.
    EXPECT_EQ(*positional, (FileEditEffectOutput{"f.rs", std::nullopt, "n", {{7u, "a", ""}}}));
}

TEST(TextLines, SplittingRules) {
    EXPECT_EQ(text_lines(""), Texts{});
    EXPECT_EQ(text_lines("a\r\nb\n"), (Texts{"a", "b"}));
    // A carriage return is dropped only as part of "\r\n"; alone at the end it stays in the line.
    EXPECT_EQ(text_lines("a\r"), (Texts{"a\r"}));
    EXPECT_EQ(text_lines("\n\n"), (Texts{"", ""}));
    EXPECT_EQ(strip_line_number("    12→text"), "text");
    // The digits may be missing, but the arrow may not: "12:text" below is left alone.
    EXPECT_EQ(strip_line_number("→text"), "text");
    EXPECT_EQ(strip_line_number("12:text"), "12:text");
    // Only spaces may stand before the number, so a leading tab keeps the whole text.
    EXPECT_EQ(strip_line_number("\t12→text"), "\t12→text");
}

}  // namespace
