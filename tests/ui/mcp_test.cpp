// The MCP screen's drawing: word wrap, scrolling, and whole frames at 100×40
// read back as text, with the geometry the mouse uses afterwards.
#include "ui/mcp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "tui/unicode.hpp"
#include "ui/mcp/layout.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::mcp {
namespace {

namespace feature = qarv::mcp;
using feature::MCPSourceKind;
using feature::MCPSourceStatus;

// Drops the styles and joins the code points as UTF-8, so wrapped lines can be compared with plain
// literals.
std::string mcp_plain(const layout::StyledLine& line) {
    std::string out;
    for (const auto& c : line) tui::append_utf8(out, c.c);
    return out;
}

// Each byte becomes a character of its own, so the text must be ASCII: a two-byte UTF-8 letter
// would come out as two characters.
layout::StyledLine mcp_styled(std::string_view text) {
    layout::StyledLine out;
    for (char c : text) out.push_back({static_cast<char32_t>(c), tui::Style{}});
    return out;
}

TEST(McpLayout, WrapLine) {
    struct WrapCase {
        const char* text;
        std::size_t width;
        std::vector<std::string> lines;
    };
    // Traced for the first case: "  alpha" takes 7 columns, and two spaces plus "[stdio]" would
    // make 16, over 12, so the line ends there. "[stdio]  1" takes 10 and " tool" would make 15,
    // hence the third line.
    const WrapCase cases[] = {
        {"  alpha  [stdio]  1 tool", 12, {"  alpha", "[stdio]  1", "tool"}},  // wrap points lose their spaces
        {"aaaaaaaaaaaaaaaaaaaa end", 10, {"aaaaaaaaaaaaaaaaaaaa", "end"}},  // a long word overflows
        {"ab cd  ", 40, {"ab cd  "}},                                      // trailing spaces kept
        {"", 5, {""}},
        {"a b", 0, {"a", "b"}},  // a width of 0 counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (const auto& l : layout::wrap_line(mcp_styled(c.text), c.width)) got.push_back(mcp_plain(l));
        EXPECT_EQ(got, c.lines);
    }
    // A line feed splits, a tab disappears; a row's lines all carry its selection.
    feature::rows::Row tool{feature::rows::Tool{"t", "one\ntwo\tthree", true}};
    // At width 80 nothing needs wrapping, so the two lines come from the line feed alone.
    const auto lines = layout::lines({tool}, 0, 80);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].selected && lines[1].selected);
    std::string second;
    for (const auto& [text, style] : lines[1].spans) second += text;
    EXPECT_EQ(second, "twothree");
}

TEST(McpLayout, ReconcileScroll) {
    std::vector<layout::VisualLine> lines(10);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].row = i / 2;  // two lines per row
    // Also clears the other rows, so the cases can share one vector without a selection left over
    // from the case before.
    auto select_row = [&](std::size_t row) {
        for (auto& l : lines) l.selected = l.row == row;
    };
    struct ScrollCase {
        std::size_t scroll;
        std::size_t row;
        bool manual;
        std::size_t height;
        std::size_t want;
    };
    const ScrollCase cases[] = {
        {0, 4, false, 3, 7},   // below: its last line becomes the last visible one
        {6, 1, false, 3, 2},   // above: its first line becomes the first
        {0, 2, false, 1, 4},   // never past the row's first line
        {0, 4, true, 3, 0},    // the wheel's offset is kept...
        {9, 0, true, 3, 7},    // ...within the lines
    };
    for (const auto& c : cases) {
        feature::MCPApp mcp;
        mcp.scroll = c.scroll;
        mcp.manual_scroll = c.manual;
        select_row(c.row);
        reconcile_scroll(mcp, lines, c.height);
        EXPECT_EQ(mcp.scroll, c.want) << c.scroll << " " << c.row;
    }
    feature::MCPApp untouched;
    untouched.scroll = 5;
    reconcile_scroll(untouched, lines, 0);
    EXPECT_EQ(untouched.scroll, 5u);
}

feature::MCPSourceSummary draw_source(std::string name, MCPSourceKind kind, MCPSourceStatus status, int tools,
                                      std::string display = "") {
    feature::MCPSourceSummary s;
    s.name = std::move(name);
    s.display_name = std::move(display);
    s.kind = kind;
    s.transport = kind == MCPSourceKind::server ? "stdio" : "http";
    s.status = status;
    for (int i = 0; i < tools; ++i) s.tools.push_back({"t" + std::to_string(i + 1), "", true});
    return s;
}

// The state holds beta before alpha while the frames show alpha first, so drawing order is not the
// order of state.sources. The selection counts drawn rows, headings included: 0 is "Local MCP
// Servers", 1 is alpha.
feature::MCPApp draw_app() {
    feature::MCPApp mcp;
    mcp.open = true;
    auto alpha = draw_source("alpha", MCPSourceKind::server, MCPSourceStatus::connected, 2);
    // These edits have to come before alpha is copied into the list below. One disabled tool out
    // of two is what gives "1/2 tools".
    alpha.tools[0].enabled = false;
    alpha.tools[1].description = "second";
    mcp.state.sources = {draw_source("beta", MCPSourceKind::server, MCPSourceStatus::needs_auth, 0, ""), alpha,
                         draw_source("gdrive", MCPSourceKind::connector, MCPSourceStatus::enabled, 1, "Drive")};
    mcp.state.manage_connectors_url = "https://connect.example";
    mcp.selected = 1;
    return mcp;
}

// One finished frame with what draw leaves behind. draw works on the struct's own copy of the
// state and records the scroll offset and the areas in it, so tests read those from here and not
// from the app they passed in.
struct McpDrawn {
    feature::MCPApp mcp;
    ui::mouse::Regions regions;
    tui::Buffer buf;
    std::vector<std::string> rows;

    explicit McpDrawn(feature::MCPApp m, std::uint16_t w = 100, std::uint16_t h = 40)
        : mcp(std::move(m)), buf(tui::Rect(0, 0, w, h)) {
        // The colour lookups read the active theme, so it is set before drawing; the tests' later
        // block_cursor_bg() calls then give the colour this frame used.
        ui::theme::registry::set_active_index(0);
        draw(mcp, true, Surroundings{}, regions, buf, buf.area());
        rows = test::rows_text(buf);
    }
};

// The panel's rows: the box lines padded to 100 columns.
std::string boxed(std::string inner) {
    // Columns are counted, not bytes, since "●" takes three bytes for one column. Text wider than
    // 98 gets no padding, because the unsigned subtraction would wrap round to a huge count.
    const std::size_t used = tui::display_width(inner);
    return "│" + inner + std::string(used < 98 ? 98 - used : 0, ' ') + "│";
}
const std::string kTop = "┌" + [] {
    std::string s;
    for (int i = 0; i < 98; ++i) s += "─";
    return s;
}() + "┐";
// A corner is 3 bytes in UTF-8, so cutting 3 bytes from both ends of kTop leaves its 98 dashes.
// kTop must stay defined above, as constants in one file are initialised in order.
const std::string kBottom = "└" + kTop.substr(3, kTop.size() - 6) + "┘";

TEST(McpDrawing, ListDetailAndSearchAt100x40) {
    const std::string list_help = " ↑↓/jk Navigate  Enter Show tools  d Disable  e Enable  r Refresh  Esc Close";
    McpDrawn list(draw_app());
    // The panel covers rows 26 to 38; the last of the 40 rows is left to the bottom bar.
    EXPECT_EQ(std::vector<std::string>(list.rows.begin() + 26, list.rows.end() - 1),
              (std::vector<std::string>{kTop, boxed(" MCP Servers & Connectors"),
                                        boxed("  /  Search servers and connectors (/ or Left to focus)"), boxed(""),
                                        boxed("  Local MCP Servers"),
                                        boxed("    alpha  [stdio]  1/2 tools  ● connected"),
                                        boxed("    beta   [stdio]  no tools   ○ needs auth"), boxed(""),
                                        boxed("  Available Connectors"), boxed("  + Add more connectors in Tessil"),
                                        boxed("    Drive  [http]  1 tool  ● enabled"), boxed(list_help), kBottom}));
    // The highlighted row's fill spans w - 6 columns; the title is bold; the geometry is recorded.
    EXPECT_EQ(list.buf.cell(3, 31)->bg, theme::block_cursor_bg());
    EXPECT_EQ(list.buf.cell(96, 31)->bg, theme::block_cursor_bg());
    EXPECT_NE(list.buf.cell(97, 31)->bg, theme::block_cursor_bg());
    EXPECT_TRUE(list.buf.cell(2, 27)->modifier.contains(tui::Modifier::BOLD));
    // Border, title, search field and an empty row take 26 to 29, so the list starts at 30 and its
    // 7 rows end just above the help line.
    EXPECT_EQ(list.mcp.list_area, tui::Rect(1, 30, 98, 7));
    EXPECT_EQ(list.mcp.search_area, tui::Rect(6, 28, 91, 1));
    // Headings, the empty row and the line for adding connectors are numbered like sources.
    // Nothing wraps at this width, so each line has its own row.
    EXPECT_EQ(list.mcp.line_rows, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(list.regions.target_at(3, 31), ui::mouse::MouseTarget::McpBrowser);
    EXPECT_EQ(list.regions.target_at(2, 38), ui::mouse::MouseTarget::Background);

    auto detail_app = draw_app();
    detail_app.detail.emplace("alpha", MCPSourceKind::server);
    detail_app.selected = 0;
    McpDrawn detail(detail_app);
    EXPECT_EQ(std::vector<std::string>(detail.rows.begin() + 33, detail.rows.end() - 1),
              (std::vector<std::string>{
                  kTop, boxed(" MCP Server: alpha"), boxed("  t1  (disabled)"), boxed("  t2  -  second"),
                  boxed(" ↑↓/jk Navigate  d Disable  e Enable  r Refresh  Backspace Back  Esc Close"), kBottom}));

    // While the field has the focus no row is highlighted and the caret follows the text.
    auto focused_app = draw_app();
    focused_app.search_focused = true;
    focused_app.search.text = "al";
    focused_app.search.cursor = 2;
    McpDrawn focused(focused_app);
    // Only alpha matches "al", so beta and the whole connector section vanish. The panel shrinks
    // to 8 rows and, being anchored at the bottom, moves its search field down to row 33.
    EXPECT_EQ(std::vector<std::string>(focused.rows.begin() + 31, focused.rows.end() - 1),
              (std::vector<std::string>{kTop, boxed(" MCP Servers & Connectors"), boxed("  /  al"), boxed(""),
                                        boxed("  Local MCP Servers"),
                                        boxed("    alpha  [stdio]  1/2 tools  ● connected"), boxed(list_help),
                                        kBottom}));
    EXPECT_NE(focused.buf.cell(5, 36)->bg, theme::block_cursor_bg());
    // The text starts at column 6, so cursor 2 puts the caret at column 8, one past the "l".
    EXPECT_EQ(focused.buf.cell(8, 33)->bg, theme::block_cursor_bg());
    EXPECT_NE(focused.buf.cell(7, 33)->bg, theme::block_cursor_bg());
}

TEST(McpDrawing, ThirtyLinesScrollInAPanelOf26Rows) {
    auto many = draw_app();
    for (int i = 0; i < 23; ++i)
        many.state.sources.push_back(
            draw_source("s" + std::to_string(10 + i), MCPSourceKind::server, MCPSourceStatus::disabled, 0));
    many.selected = 25;  // s32, below the first window
    McpDrawn d(many);
    ASSERT_EQ(d.mcp.line_rows.size(), 30u);
    EXPECT_EQ(d.rows[12], "");
    EXPECT_EQ(d.rows[13], kTop);  // 26 rows above the bottom bar's row
    EXPECT_EQ(d.rows[38], kBottom);
    // Of the 26 rows, two borders, title, search field, empty row and help line take 6. The other
    // 20 run from 13 + 4 = 17 to 36.
    EXPECT_EQ(d.mcp.list_area, tui::Rect(1, 17, 98, 20));
    // The highlighted row is the last visible one; its fill leaves the bar's column.
    EXPECT_EQ(d.mcp.scroll, 6u);
    // Row 25 is s32: the heading is 0, alpha 1, beta 2, and s10 starts at 3. Offset 25 - 20 + 1 =
    // 6 puts it on the last list line.
    EXPECT_EQ(d.rows[36], boxed("    s32    [stdio]  no tools   ○ disabled"));
    EXPECT_EQ(d.buf.cell(95, 36)->bg, theme::block_cursor_bg());
    EXPECT_NE(d.buf.cell(96, 36)->bg, theme::block_cursor_bg());
    EXPECT_TRUE(d.regions.scrollbar_at(96, 20));
    // A panel under 5 rows draws nothing of its own.
    McpDrawn tiny(draw_app(), 100, 6);
    for (const auto& row : tiny.rows) EXPECT_EQ(row.find("MCP"), std::string::npos) << row;
}

// However narrow the screen, the box keeps its right border: the help line
// and long list lines are cut before it.
TEST(McpDrawing, NothingIsDrawnOverTheRightBorder) {
    for (const std::uint16_t width : {50, 40, 24}) {
        SCOPED_TRACE(width);
        McpDrawn d(draw_app(), width, 40);
        std::size_t boxed_rows = 0;
        for (std::uint16_t y = 0; y < 40; ++y) {
            const std::string left(d.buf.cell(0, y)->symbol());
            if (left != "│" && left != "┌" && left != "└") continue;
            ++boxed_rows;
            const std::string right(d.buf.cell(static_cast<std::uint16_t>(width - 1), y)->symbol());
            EXPECT_TRUE(right == "│" || right == "┐" || right == "┘") << d.rows[y];
        }
        // Without this count the loop would also pass on a screen where no box was drawn and every
        // row was skipped.
        EXPECT_GT(boxed_rows, 5u);
        std::size_t help = 0;
        while (help < d.rows.size() && d.rows[help].find("Navigate") == std::string::npos) ++help;
        // Ends the test before the lines below index past the end when no help line was found.
        ASSERT_LT(help, d.rows.size());
        EXPECT_EQ(d.rows[help].rfind("│ ↑↓/jk Navigate", 0), 0u) << d.rows[help];
    }
}

}  // namespace
}  // namespace qarv::ui::mcp
