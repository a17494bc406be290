/*
 * Checks the folder-trust dialog by painting it into an in-memory buffer and comparing the screen
 * text, mouse regions and selectable areas it leaves behind. Most cases build a dialog state with
 * one helper and pass it to a second one that runs the real draw code, which also writes scroll
 * limits back into that state. The remaining checks call the layout, text and paint helpers
 * directly. What ties them together is the source attached to each row: drawing decides which
 * cells may be selected, and copying reads the original text through those sources instead of the
 * painted cells. A copy therefore has to be taken against the document region produced by a draw
 * of the same state.
 */
#include "ui/trust_folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "tui/unicode.hpp"
#include "ui/trust_folders_layout.hpp"
#include "ui/trust_folders_paint.hpp"
#include "ui/trust_folders_selection.hpp"
#include "ui/trust_folders_text.hpp"

namespace qarv::ui::trust_folders {
namespace {

using qarv::trust_folders::TrustFolders;
using server::proto_trust::WorkspaceTrustDetails;
using trust_folders_text::Row;

// Builds an open dialog with file names AGENTS0.md, AGENTS1.md and so on. With the default root
// the options come out as three, and the selection starts on index 1, "Trust folder"; with any
// other count it starts on index 0.
TrustFolders dialog(std::size_t files, std::optional<std::string> root = "/r", bool untrusted = false) {
    WorkspaceTrustDetails d;
    d.cwd = "/r/p";
    d.repo_root = std::move(root);
    d.repo_explicitly_untrusted = untrusted;
    d.available_decisions = {"trust_repo"};
    for (std::size_t i = 0; i < files; ++i) d.detected_files.push_back("AGENTS" + std::to_string(i) + ".md");
    d.settings_path = "/h/s.toml";
    TrustFolders t;
    t.options = qarv::trust_folders::build_options(d);
    t.selected = t.options.size() == 3 ? 1 : 0;
    // The details are moved last because build_options has to read them first.
    t.details = std::move(d);
    t.is_open = true;
    return t;
}

// What one draw leaves behind. The regions and the document area use the same cell coordinates as
// the buffer, so a row index from rows() can be used directly as a y in the document.
struct Drawn {
    tui::Buffer buf;
    ui::mouse::Regions regions;
    ui::selection::region::Region document;
    std::vector<std::string> rows() const { return test::rows_text(buf); }
};

// Takes the dialog by reference because drawing changes it: max_scroll is computed and scroll is
// clamped, and callers check both on their own object afterwards.
Drawn draw_at(TrustFolders& t, std::uint16_t w, std::uint16_t h) {
    Drawn d{tui::Buffer(tui::Rect(0, 0, w, h)), {}, {}};
    draw({t, d.regions, d.document}, d.buf, d.buf.area());
    return d;
}

// The bar at the end of each row makes row ends visible, and the line feed lets a failed
// comparison show up row by row. Expected rows carry no trailing spaces, so a blank screen row is
// the empty string.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "|\n";
    return out;
}

TEST(TrustDialogDraw, NarrowAndShortScreens) {
    auto t = dialog(1);
    // Borders and padding take 12 columns (one border and five blanks on each side), so a width of
    // 12 leaves no text column and only the top and bottom edges are painted. The mouse region is
    // still registered at that size.
    auto twelve = draw_at(t, 12, 6);
    EXPECT_EQ(joined(twelve.rows()), joined({"▔▔▔▔▔▔▔▔▔▔▔▔", "", "", "", "", "▁▁▁▁▁▁▁▁▁▁▁▁"}));
    ASSERT_EQ(twelve.regions.list().size(), 1u);
    EXPECT_EQ(twelve.regions.list()[0].target, ui::mouse::MouseTarget::TrustFolders);

    // Two rows are too few even for the edges, so nothing is painted.
    auto two = draw_at(t, 80, 2);
    EXPECT_EQ(joined(two.rows()), joined({"", ""}));

    auto thirteen = draw_at(t, 13, 30);
    const auto rows = thirteen.rows();
    EXPECT_EQ(rows.front(), "▔▔▔▔▔▔▔▔▔▔▔▔▔");
    bool boxed = false;
    // rfind with position 0 is a prefix test: the 13-column box has to start at the screen's left
    // edge, without the five-column margin seen at 80 columns.
    for (const auto& r : rows) boxed = boxed || r.rfind("╭───────────╮", 0) == 0;
    EXPECT_TRUE(boxed) << joined(rows);
    EXPECT_EQ(thirteen.document.area.width, 1) << "a text column of one";
}

TEST(TrustDialogDraw, EightyColumnsGolden) {
    auto t = dialog(1);
    auto d = draw_at(t, 80, 30);
    // The box is 70 columns wide, which leaves 58 for text. Its 22 rows are 6 of body and 16 fixed
    // ones, centred in 30 with 4 rows above and 4 below.
    EXPECT_EQ(joined(d.rows()), joined({
        "▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔",
        "",
        "",
        "",
        "     ╭────────────────────────────────────────────────────────────────────╮",
        "     │                                                                    │",
        "     │     Malicious configs can modify AI behavior, exfiltrate data,     │",
        "     │       run destructive commands, or silently alter your code.       │",
        "     │                                                                    │",
        "     │                    Detected in current folder:                     │",
        "     │                            • AGENTS0.md                            │",
        "     │                                                                    │",
        "     │     ──────────────────────────────────────────────────────────     │",
        "     │                    Trust folder or repository?                     │",
        "     │     ──────────────────────────────────────────────────────────     │",
        "     │                                                                    │",
        "     │                                /r/p                                │",
        "     │                        ↳ git repository: /r                        │",
        "     │                                                                    │",
        "     │           Trust full repo   › Trust folder     Don't trust         │",
        "     │                                                                    │",
        "     │                ↑↓ scroll  ←→ navigate  Enter select                │",
        "     │                                                                    │",
        "     │                Setting will be saved in: /h/s.toml                 │",
        "     │                                                                    │",
        "     ╰────────────────────────────────────────────────────────────────────╯",
        "",
        "",
        "",
        "▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁"}));
    EXPECT_EQ(t.max_scroll, 0u);
    EXPECT_FALSE(d.document.scrollbar);
}

TEST(TrustDialogDraw, TallBodyScrolls) {
    auto t = dialog(40);
    auto d = draw_at(t, 80, 40);
    EXPECT_TRUE(d.document.scrollbar);
    EXPECT_EQ(d.document.content.height, 10);
    // The body is laid out at 57 columns, not 58, because the scrollbar takes one. That moves a
    // word: "Malicious configs can modify AI behavior, exfiltrate data," is exactly 58 columns, so
    // "data," drops to the next row and the warning needs three rows.
    const std::size_t body = trust_folders_layout::scroll_content(t, 57).size();
    // Ten body rows are visible, so the furthest scroll puts the last body row at the bottom of
    // the view.
    EXPECT_EQ(t.max_scroll, body - 10);
    EXPECT_EQ(joined(d.rows()), joined({
        "▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔▔",
        "",
        "",
        "",
        "",
        "",
        "",
        "     ╭────────────────────────────────────────────────────────────────────╮",
        "     │                                                                    │",
        "     │       Malicious configs can modify AI behavior, exfiltrate         │",
        "     │      data, run destructive commands, or silently alter your        │",
        "     │                               code.                          ▆     │",
        "     │                                                                    │",
        "     │                    Detected in current folder:                     │",
        "     │                           • AGENTS0.md                             │",
        "     │                           • AGENTS1.md                             │",
        "     │                           • AGENTS2.md                             │",
        "     │                           • AGENTS3.md                             │",
        "     │                           • AGENTS4.md                             │",
        "     │     ──────────────────────────────────────────────────────────     │",
        "     │                    Trust folder or repository?                     │",
        "     │     ──────────────────────────────────────────────────────────     │",
        "     │                                                                    │",
        "     │                                /r/p                                │",
        "     │                        ↳ git repository: /r                        │",
        "     │                                                                    │",
        "     │           Trust full repo   › Trust folder     Don't trust         │",
        "     │                                                                    │",
        "     │                ↑↓ scroll  ←→ navigate  Enter select                │",
        "     │                                                                    │",
        "     │                Setting will be saved in: /h/s.toml                 │",
        "     │                                                                    │",
        "     ╰────────────────────────────────────────────────────────────────────╯",
        "",
        "",
        "",
        "",
        "",
        "",
        "▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁"}));

    t.scroll = 1000;  // the terminal grew
    // Drawing pulls an offset beyond the end back to the limit.
    draw_at(t, 80, 40);
    EXPECT_EQ(t.scroll, t.max_scroll);
}

TEST(TrustDialogDraw, OptionsRowSpansSourcesAndHoles) {
    auto t = dialog(1);
    // Spans alternate gap and option, starting and ending with a gap, so options sit at the odd
    // indexes. Only options have a source, which is why seven spans give three sources.
    const Row row = trust_folders_layout::options_row(t);
    std::vector<std::string> texts;
    for (const auto& s : row.spans) texts.push_back(s.content);
    EXPECT_EQ(texts, (std::vector<std::string>{"   ", "  Trust full repo", "   ", "› Trust folder", "   ",
                                               "  Don't trust", "   "}));
    EXPECT_TRUE(row.spans[3].style.add_modifier.contains(tui::Modifier::BOLD));
    ASSERT_EQ(row.sources.size(), 3u);
    EXPECT_EQ(row.sources[1].piece(), "› Trust folder");
    // Columns count from the start of the row before centring, so the first option begins right
    // after the three-column gap.
    EXPECT_EQ(row.sources[0].column, 3u);

    // Drawn: the cells beside the options and the two gaps between them hold no text.
    auto drawn = draw_at(t, 80, 30);
    const auto rows = drawn.rows();
    // The marker is part of the search text because the title "Trust folder or repository?" would
    // match without it. If nothing matches, y ends at rows.size(), which the assertion catches
    // before y is used.
    std::uint16_t y = 0;
    while (y < rows.size() && rows[y].find("› Trust folder") == std::string::npos) ++y;
    ASSERT_LT(y, rows.size());
    std::vector<ui::selection::region::Hole> on_row;
    for (const auto& h : drawn.document.holes)
        if (h.row == y) on_row.push_back(h);
    // The two outer holes come first, then the gaps between options from left to right. Bounds are
    // inclusive, so a three-column gap has last minus first equal to 2.
    ASSERT_EQ(on_row.size(), 4u);
    EXPECT_EQ(on_row[0].first, drawn.document.area.x);
    EXPECT_EQ(on_row[1].last, drawn.document.area.x + drawn.document.area.width - 1);
    EXPECT_EQ(on_row[2].last - on_row[2].first, 2);
    EXPECT_EQ(on_row[3].last - on_row[3].first, 2);
    EXPECT_TRUE(drawn.document.selectable(static_cast<std::uint16_t>(on_row[2].last + 1), y));
    EXPECT_FALSE(drawn.document.selectable(on_row[2].first, y));

    tui::Buffer buf(tui::Rect(0, 0, 80, 1));
    // One cell range is returned per span, gaps included; the third element tells option text
    // (true) from a gap (false).
    const auto cells = trust_folders_paint::paint_centered_row(buf, row.spans, 6, 58, 0);
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_FALSE(std::get<2>(cells[0]));
    EXPECT_TRUE(std::get<2>(cells[1]));
}

TEST(TrustDialogText, BlocksKeepTheirSource) {
    // Width 7 splits the first line after "two", and the final flag adds the empty fourth row.
    // Starts are byte offsets into the unsplit text: "one two " is 8 bytes, and 13 bytes plus the
    // two of "\r\n" give 15.
    const auto rows = trust_folders_text::block("one two three\r\nfour", 7, {}, true);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].spans[0].content, "one two");
    EXPECT_EQ(rows[1].spans[0].content, "three");
    EXPECT_EQ(rows[2].spans[0].content, "four");
    EXPECT_TRUE(rows[3].spans.empty());
    EXPECT_EQ(rows[0].sources[0].text, rows[2].sources[0].text) << "one shared text";
    EXPECT_EQ(rows[1].sources[0].start, 8u);
    EXPECT_EQ(rows[2].sources[0].start, 15u);

    // A file name with a line feed: two rows, the second without a bullet.
    auto t = dialog(0);
    t.details->detected_files = {"bad\nname"};
    const auto body = trust_folders_layout::scroll_content(t, 40);
    std::vector<std::string> texts;
    for (const auto& r : body)
        texts.push_back(r.spans.empty() ? "" : r.spans[0].content);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "• bad"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "name"), texts.end());

    // The source starts at column 2, so "a" is at column 2, the wide character covers 3 and 4, and
    // "b" is at 5. Columns 3 to 4, inclusive, map to bytes 1 up to but excluding 4, since that
    // character takes three bytes. Columns before the source give an empty range.
    trust_folders_text::Source s{std::make_shared<const std::string>("a界b"), 0, 5, 2};
    EXPECT_EQ(trust_folders_text::Source::selected(s, 3, 4), (std::pair<std::size_t, std::size_t>{1, 4}));
    EXPECT_EQ(trust_folders_text::Source::selected(s, 0, 1), (std::pair<std::size_t, std::size_t>{0, 0}));
}

// A copy takes the rows' sources: a wrapped paragraph as written, different
// texts joined by a line feed, and only the option under the selection.
TEST(TrustDialogCopy, TakesTheRowSourcesNotThePaintedCells) {
    auto t = dialog(0);
    t.details->detected_files = {"bad\nname"};
    auto drawn = draw_at(t, 80, 40);
    const auto rows = drawn.rows();
    const auto& area = drawn.document.area;
    // Returns the first row containing the text, or rows.size() when there is none, so a result
    // needs a bounds check before it indexes rows.
    auto row_with = [&](std::string_view text) {
        std::uint16_t y = 0;
        while (y < rows.size() && rows[y].find(text) == std::string::npos) ++y;
        return y;
    };
    // Selects full rows, both ends inclusive, including the blank cells around centred text; those
    // must not appear in the copy.
    auto whole = [&](std::uint16_t from, std::uint16_t to) {
        std::vector<ui::selection::Span> spans;
        for (std::uint16_t y = from; y <= to; ++y)
            spans.push_back({y, area.x, static_cast<std::uint16_t>(area.x + area.width - 1)});
        return spans;
    };
    const std::uint16_t warning = row_with("Malicious");
    const std::uint16_t title = row_with("Detected in current folder:");
    const std::uint16_t second_name = row_with("name");
    ASSERT_LT(second_name, rows.size());
    ASSERT_EQ(title, warning + 3) << "the warning takes two rows and a blank";

    using trust_folders_selection::extract;
    // Both rows come from one source, so the space lost at the wrap returns and no line feed is
    // added.
    EXPECT_EQ(extract(t, drawn.document, whole(warning, warning + 1)),
              "Malicious configs can modify AI behavior, exfiltrate data, run destructive commands, or silently "
              "alter your code.");
    EXPECT_EQ(extract(t, drawn.document, whole(title, second_name)), "Detected in current folder:\n• bad\nname");

    const std::uint16_t options = row_with("› Trust folder");
    // find gives a byte offset, but spans need screen columns. The border and the marker are three
    // bytes each and one column wide, so the width of the prefix is measured instead: here byte 41
    // is column 37. The name is 12 columns, hence an inclusive end of col + 11.
    const auto col = static_cast<std::uint16_t>(
        tui::display_width(std::string_view(rows[options]).substr(0, rows[options].find("Trust folder"))));
    EXPECT_EQ(extract(t, drawn.document, {{options, col, static_cast<std::uint16_t>(col + 11)}}), "Trust folder");
    EXPECT_EQ(extract(t, drawn.document, {}), "");
}

}  // namespace
}  // namespace qarv::ui::trust_folders
