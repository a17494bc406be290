/*
 * Tests how an approval effect becomes rows of text, from the wrapping helpers up to the window of
 * rows a caller asks for. The helpers below build an effect from a kind and JSON input, send it
 * through window and reduce the returned lines to plain text, or to styled bytes where
 * highlighting matters. The wrap tests work a level lower, pushing text into a Builder and taking
 * its rows. The last test ties offset, height and total together by comparing partial windows with
 * slices of the full one.
 */
#include "ui/approval/detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/highlight.hpp"
#include "ui/markdown/fence.hpp"
#include "ui/transcript/diff.hpp"

namespace qarv::ui::approval::detail {
namespace {

std::vector<std::string> texts(const std::vector<tui::Line>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.text());
    return out;
}

// A null input_json gives an effect whose input is JSON null; tests with large inputs start from
// that and assign input afterwards.
ApprovalEffect effect(const char* kind, const char* input_json) {
    ApprovalEffect e;
    e.kind = kind;
    e.tool_name = "tool";
    e.input = input_json ? Json::parse(input_json) : Json(nullptr);
    return e;
}

// Starts at row 0 with a height of 100000, so a longer detail would come back without its end.
std::vector<std::string> all_rows(const ApprovalEffect& e, std::uint16_t width = 80,
                                  const FileEditEffectOutput* preview = nullptr) {
    return texts(window(e, preview, width, 0, 100000).rows);
}

// Each character with its style, whatever the spans' grouping.
std::vector<std::pair<std::string, tui::Style>> cells(const std::vector<tui::Span>& spans) {
    // The split is by byte, so a multi-byte symbol becomes several entries. Two lists still
    // compare equal when bytes and styles agree, even if one holds "ab" as a single span and the
    // other as two.
    std::vector<std::pair<std::string, tui::Style>> out;
    for (const auto& span : spans)
        for (char c : span.content) out.emplace_back(std::string(1, c), span.style);
    return out;
}

std::string numbered_lines(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "echo \"" + std::to_string(i) + "\"\n";
    return out;
}

TEST(ApprovalDetailWrap, WordWrapTable) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t width;
        std::vector<std::string> rows;
    };
    // Words are separated by single spaces, and the space at a break is dropped. In "aaaa  bbbb"
    // the second space follows an empty word: "aaaa" plus a space plus that empty word fills 5
    // columns, so the row keeps one trailing space and "bbbb" moves down. For the wide text, two
    // symbols take 4 of 5 columns and a third would need 6.
    const Case cases[] = {
        {"long word", std::string(25, 'w'), 10, {std::string(10, 'w'), std::string(10, 'w'), std::string(5, 'w')}},
        {"long word after a short one", "ab " + std::string(12, 'x'), 10, {"ab", std::string(10, 'x'), "xx"}},
        {"greedy fill", "aa bb cc dd", 5, {"aa bb", "cc dd"}},
        {"runs of spaces are empty words", "aaaa  bbbb", 5, {"aaaa ", "bbbb"}},
        {"leading spaces stay", "   ab cd", 10, {"   ab cd"}},
        {"wide characters count two", "日本語テキスト", 5, {"日本", "語テ", "キス", "ト"}},
        {"one wide character a row when nothing fits", "日本", 1, {"日", "本"}},
        {"empty line", "", 4, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_line(c.text, c.width), c.rows) << c.name;
}

TEST(ApprovalDetailWrap, PrefixedAndStyledRows) {
    Builder b(0, 100, std::nullopt);
    // The prefix counts towards the width: "- " takes 2 of the 5 columns, which leaves 3 for text,
    // so "abcdef" gives two rows. Continuation rows repeat the prefix.
    push_prefixed_wrapped(b, "abcdef\nx", "- ", 5, {});
    EXPECT_EQ(texts(b.take_rows()), (std::vector<std::string>{"- abc", "- def", "- x"}));

    // Styled lines break at any character and keep each span's style; a band fills the row.
    Builder s(0, 100, std::nullopt);
    const tui::Style red = tui::Style{}.with_fg(tui::Color::named(1));
    // The two spans are wrapped as one text, "abcd e", so the first row joins all of the red span
    // with the "c" of the next. The band colour is added as background without replacing the red
    // foreground.
    push_styled_wrapped(s, {tui::Span("ab", red), tui::Span("cd e")}, 3, tui::Color::named(4));
    auto rows = s.take_rows();
    ASSERT_EQ(texts(rows), (std::vector<std::string>{"abc", "d e"}));
    EXPECT_EQ(rows[0].spans[0].style.fg, tui::Color::named(1));
    EXPECT_EQ(rows[0].spans[0].style.bg, tui::Color::named(4));
    EXPECT_EQ(rows[1].spans[0].content, "d e");
}

TEST(ApprovalDetailWrap, ControlsAreShownNotHidden) {
    // A tab, a line feed and a carriage return directly before a line feed stay as they are. A
    // carriage return on its own is spelled out, as are the escape, delete and text direction
    // characters.
    EXPECT_EQ(visible_controls("ls\x1b[2J; rm x"), "ls\\u{1b}[2J; rm x");
    EXPECT_EQ(visible_controls("a\u202Eb\u2066c"), "a\\u{202e}b\\u{2066}c");
    EXPECT_EQ(visible_controls("a\r\nb\tc\rd\x7f\u0085"), "a\r\nb\tc\\u{d}d\\u{7f}\\u{85}");
    EXPECT_EQ(visible_controls("plain é ✓"), "plain é ✓");
    EXPECT_EQ(all_rows(effect("shell", R"({"command":"echo \u001b]0;x\u0007"})")),
              (std::vector<std::string>{"echo \\u{1b}]0;x\\u{7}"}));
    EXPECT_EQ(all_rows(effect("other", R"({"name":"a\u202eb"})")), (std::vector<std::string>{"name: a\\u{202e}b"}));
}

TEST(ApprovalDetail, KindTable) {
    using Rows = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* kind;
        const char* input;
        Rows rows;
    };
    // Known kinds print chosen fields in their own order: offset comes before limit although the
    // input has limit first. Other kinds keep the input's order, even inside nested objects. Null
    // and empty strings are left out in both, but an empty array is left out for file_read and
    // shown as "tags: []" for an unknown kind. Names gain an underscore before each capital, so
    // "FilePath" becomes "_file_path". The final line feed of "ls -la\n" gives no extra row.
    const Case cases[] = {
        {"shell without a command", "shell", R"({"cmd":"ls"})", {}},
        {"shell", "shell", R"({"command":"ls -la\n"})", {"ls -la"}},
        {"file_write without content", "file_write", R"({"filePath":"a.txt"})", {"File: a.txt", ""}},
        {"file_write", "file_write", R"({"filePath":"a.txt","content":"x\ny"})", {"File: a.txt", "", "x", "y"}},
        {"file_read skips null and missing", "file_read", R"({"filePath":"x.c","offset":null})", {"file_path: x.c"}},
        {"file_read shows 0 and false", "file_read", R"({"filePath":"x.c","limit":0,"offset":false})",
         {"file_path: x.c", "offset: false", "limit: 0"}},
        {"file_read skips an empty array", "file_read", R"({"filePath":"x.c","limit":[]})", {"file_path: x.c"}},
        {"file_search", "file_search", R"({"maxMatches":5,"pattern":"a b","path":""})", {"pattern: a b", "max_matches: 5"}},
        {"todo", "todo", R"({"action":"write","todos":[1,2,3]})", {"action: write", "Todos: 3 items"}},
        {"unknown kind", "web", R"({"queryText":"cats","n":null,"tags":[],"o":{"b":1,"a":[1,2]},"e":""})",
         {"query_text: cats", "tags: []", "o: {\"b\":1,\"a\":[1,2]}"}},
        {"string input", "web", R"("just text")", {"just text"}},
        {"number input", "web", "42", {"42"}},
        {"missing input", "web", nullptr, {"null"}},
        {"leading capital", "web", R"({"FilePath":1})", {"_file_path: 1"}},
        {"edit of a non-object", "file_edit", "5", {""}},
        {"edit with ordered changes", "file_edit",
         R"({"filePath":"a","changes":[{"oldString":"x","newString":"y"},{"oldString":"p","newString":"q"},{}]})",
         {}},
    };
    for (const auto& c : cases) {
        auto rows = all_rows(effect(c.kind, c.input));
        // The diff rows in between are not compared here, so this case's expected rows are left
        // empty. The closing count of 3 includes the change that is an empty object.
        if (std::string_view(c.name) == "edit with ordered changes") {
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.front(), "File: a");
            EXPECT_EQ(rows.back(), "(3 ordered changes)");
            continue;
        }
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST(ApprovalDetail, EditClosingRowsAndLargeEdits) {
    auto replace_all = all_rows(effect("file_edit",
        R"({"filePath":"a","replaceAll":true,"changes":[{"oldString":"x","newString":"y"}]})"));
    EXPECT_EQ(replace_all.back(), "(replace_all)");

    // Old and new strings of 70,000 bytes are shown as removed and added text, not diffed.
    Json input = Json::object();
    input["filePath"] = "a.txt";
    input["oldString"] = std::string(35000, 'o');
    input["newString"] = std::string(35000, 'n');
    ApprovalEffect big = effect("file_edit", nullptr);
    big.input = input;
    // Neither string fits in one row of 1000 columns, so the last row is a continuation of the
    // added text and must still start with "+ ". The first two rows are the file name and a blank.
    auto rows = all_rows(big, 1000);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "File: a.txt");
    EXPECT_EQ(rows[2].substr(0, 3), "- o");
    EXPECT_EQ(rows.back().substr(0, 3), "+ n");
}

TEST(ApprovalDetail, EditFromTheInputThenFromThePreview) {
    const ApprovalEffect e = effect("file_edit", R"({"filePath":"m.py","oldString":"a","newString":"b"})");
    const auto from_input = all_rows(e);
    // The expected rows come from the transcript's own diff renderer, with "py" matching the
    // extension of m.py. The 2 added to their count covers the file name and the blank row before
    // the diff.
    const auto expected_diff = ui::transcript::diff::render_edit_diff(
        ui::transcript::diff::occurrences(FileEditEffectOutput{"m.py", "a", "b", {}}), "py");
    ASSERT_EQ(from_input.size(), 2 + expected_diff.size());
    for (std::size_t i = 0; i < expected_diff.size(); ++i) {
        std::string text;
        for (const auto& s : expected_diff[i].spans) text += s.content;
        EXPECT_EQ(from_input[2 + i].substr(0, text.size()), text);
    }
    // The input contains no digits, so a "41" in the rows can only be the line number from this
    // preview. Finding it shows that a preview is used in place of the input's strings.
    const FileEditEffectOutput preview{"m.py", std::nullopt, std::nullopt, {{41, "x = a", "x = b"}}};
    const auto from_preview = all_rows(e, 80, &preview);
    bool numbered = false;
    for (const auto& r : from_preview) numbered = numbered || r.find("41") != std::string::npos;
    EXPECT_TRUE(numbered);
    EXPECT_NE(from_preview, from_input);
}

// Small code is highlighted as one block, large code line by line.
TEST(ApprovalDetail, LargeCodeEdges) {
    auto block_rows = [](const std::string& code) {
        std::vector<std::vector<tui::Span>> out;
        for (auto& l : ui::markdown::fence::lines(std::string_view(code).substr(0, code.size() - 1), "bash"))
            out.push_back(std::move(l));
        return out;
    };
    auto line_alone = [](std::size_t i) {
        const std::string line = "echo \"" + std::to_string(i) + "\"";
        auto lines = ui::highlight::code(line, "bash");
        return lines ? (*lines)[lines->size() - 1].spans : std::vector<tui::Span>{tui::Span(line)};
    };
    for (std::size_t n : {std::size_t{2048}, std::size_t{2049}}) {
        Json input = Json::object();
        input["command"] = numbered_lines(n);
        ApprovalEffect e = effect("shell", nullptr);
        e.input = input;
        auto w = window(e, nullptr, 80, 100, 3);
        ASSERT_EQ(w.rows.size(), 3u);
        EXPECT_EQ(w.total, n + (n > 2048 ? 1 : 0)) << n;  // a final line feed gives an empty last line when large
        if (n == 2048) {
            EXPECT_EQ(cells(w.rows[0].spans), cells(block_rows(input["command"].get<std::string>())[100]));
        } else {
            EXPECT_EQ(cells(w.rows[0].spans), cells(line_alone(100)));
        }
    }
    // The byte edge: 65,536 bytes in few lines is one block, one more byte is not.
    for (std::size_t bytes : {std::size_t{65536}, std::size_t{65537}}) {
        // Whole lines of 40 bytes are added until at most 40 bytes remain, and the last line takes
        // the rest. For 65,536 that is 1638 lines (65,520 bytes), then 15 letters and a line feed.
        // The 1639 lines stay below the line edge, so only the size can change the result.
        std::string code;
        while (code.size() + 40 < bytes) code += std::string(39, 'a') + "\n";
        code += std::string(bytes - code.size() - 1, 'b') + "\n";
        ASSERT_EQ(code.size(), bytes);
        Json input = Json::object();
        input["command"] = code;
        ApprovalEffect e = effect("shell", nullptr);
        e.input = input;
        auto w = window(e, nullptr, 200, 0, 100000);
        const auto feeds = static_cast<std::size_t>(std::count(code.begin(), code.end(), '\n'));
        // Line by line, the final line feed gives one more, empty, row.
        EXPECT_EQ(w.total, feeds + (bytes > 65536 ? 1 : 0)) << bytes;
    }
}

TEST(ApprovalDetail, WindowIsASliceOfTheWholeAndAKnownTotalChangesNothingElse) {
    Json long_lines = Json::object();
    long_lines["command"] = numbered_lines(30) + std::string(300, 'z') + " tail";
    ApprovalEffect shell = effect("shell", nullptr);
    shell.input = long_lines;
    Json big = Json::object();
    // The 2101 lines here are above the 2048 edge, so this case slices text that is highlighted
    // line by line.
    big["command"] = numbered_lines(2100) + std::string(500, 'q');
    ApprovalEffect large = effect("shell", nullptr);
    large.input = big;
    const ApprovalEffect generic = effect("web", R"({"a":"one two three four five six seven","b":[1,2,3],"c":"x\ny\nz"})");
    const ApprovalEffect edit = effect("file_edit", R"({"filePath":"a.c","oldString":"int a;\nint b;","newString":"long a;"})");
    const FileEditEffectOutput preview{"a.c", std::nullopt, std::nullopt, {{3, "int a;\nint b;", "long a;"}}};

    struct Case {
        const char* name;
        const ApprovalEffect* e;
        const FileEditEffectOutput* preview;
        std::uint16_t width;
    };
    const Case cases[] = {{"shell", &shell, nullptr, 40}, {"large shell", &large, nullptr, 60},
                          {"generic", &generic, nullptr, 9}, {"edit", &edit, &preview, 30},
                          {"edit from input", &edit, nullptr, 12}};
    for (const auto& c : cases) {
        const Window full = window(*c.e, c.preview, c.width, 0, std::numeric_limits<std::size_t>::max());
        // The slices below are cut from full.rows at positions computed from full.total, so the
        // two must agree before going on.
        ASSERT_EQ(full.rows.size(), full.total) << c.name;
        for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{7}, full.total - 1, full.total,
                                   full.total + 5}) {
            for (std::size_t height : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{40}}) {
                const std::size_t from = std::min(offset, full.total);
                const std::size_t to = std::min(full.total, offset + height);
                const std::vector<tui::Line> slice(full.rows.begin() + static_cast<std::ptrdiff_t>(from),
                                                   full.rows.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)));
                const Window part = window(*c.e, c.preview, c.width, offset, height);
                EXPECT_EQ(part.rows, slice) << c.name << " " << offset << "+" << height;
                EXPECT_EQ(part.total, full.total) << c.name;
                // 12345 is the row count of none of these cases. Getting it back shows that a
                // total passed in is returned as given, while the rows stay the same.
                const Window known = window(*c.e, c.preview, c.width, offset, height, 12345);
                EXPECT_EQ(known.rows, slice) << c.name << " known " << offset << "+" << height;
                EXPECT_EQ(known.total, 12345u) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace qarv::ui::approval::detail
