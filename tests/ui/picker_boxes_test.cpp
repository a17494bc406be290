/*
 * Draws the model, theme, thinking level and log level pickers into memory buffers and checks the
 * resulting text, colours and mouse regions. draw_picker runs a picker's draw function with the
 * surroundings from picker_around, then finds the box by its corner characters, so most positions
 * are given relative to the box's top row. Drawing also updates the picker's state, which is why
 * scroll offsets are read only afterwards. No theme is set here; expected colours are looked up in
 * whichever one is active.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/log_level_picker.hpp"
#include "ui/model_picker.hpp"
#include "ui/theme/theme.hpp"
#include "ui/theme_picker.hpp"
#include "ui/thinking_picker.hpp"

namespace qarv::ui {
namespace {

struct PickerDrawn {
    tui::Buffer buf;
    ui::mouse::Regions regions;
    tui::Rect box;  // the rows between the loading row and the bottom bar
};

// The screen is set up as one with a transcript. The bar's text begins with a letter, not a
// corner, so the search for the box cannot mistake it for a border.
Surroundings picker_around() {
    Surroundings around;
    around.transcript_empty = false;
    around.bottom_bar = [](tui::Buffer& b, tui::Rect r) { b.set_string(r.x, r.y, "bottom bar", {}); };
    return around;
}

// The box, from its top border to its bottom border; empty when none is drawn.
tui::Rect picker_panel_of(const tui::Buffer& buf) {
    // Takes the first row that starts with a top corner and the nearest row from there down that
    // starts with a bottom corner. Both borders count: rows 3 to 7 give 3 to 7 inclusive, 7 + 1 -
    // 3 = 5. Only column 0 is examined, so the box has to span the full width.
    const auto h = buf.area().height;
    for (std::uint16_t y = 0; y < h; ++y) {
        if (!test::row_text(buf, y).starts_with("┌")) continue;
        for (std::uint16_t end = y; end < h; ++end)
            if (test::row_text(buf, end).starts_with("└"))
                return tui::Rect(0, y, buf.area().width, static_cast<std::uint16_t>(end + 1 - y));
    }
    return {};
}

// The callable receives surroundings, regions and buffer, which lets pickers with different state
// types share this helper. The box can be located only after the call has filled the buffer.
template <typename Draw>
PickerDrawn draw_picker(std::uint16_t width, std::uint16_t height, Draw draw) {
    PickerDrawn d{tui::Buffer(tui::Rect(0, 0, width, height)), {}, {}};
    draw(picker_around(), d.regions, d.buf);
    d.box = picker_panel_of(d.buf);
    return d;
}

// The list shows a Default row above these options, so option i is drawn as row i + 1.
model_picker::ModelPicker picker_models(std::size_t n) {
    model_picker::ModelPicker p;
    for (std::size_t i = 0; i < n; ++i) p.options.push_back({"m" + std::to_string(i), "Model " + std::to_string(i)});
    p.default_label = "Model 0";
    p.open = true;
    return p;
}

TEST(ModelPickerBox, AFiveRowBoxHasNoRows) {
    auto state = picker_models(3);
    // The box wants 8 rows; on 8 the bottom bar goes first, then the box
    // shrinks to 5 below the transcript row and the 2 loading rows.
    auto d = draw_picker(40, 8, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        model_picker::draw(state, a, r, b, b.area());
    });
    // The 8 screen rows split into 1 for the transcript, 2 for loading and 5 for the box: two
    // borders, title, empty row and help line.
    ASSERT_EQ(d.box.height, 5u);
    const auto rows = test::rows_text(d.buf);
    const auto y = d.box.y;
    std::string top = "┌";
    for (int i = 0; i < 38; ++i) top += "─";
    EXPECT_EQ(rows[y], top + "┐");
    EXPECT_TRUE(rows[y + 1].starts_with("│ Select Model "));
    EXPECT_EQ(rows[y + 2], "│" + std::string(38, ' ') + "│");  // no rows, only the empty one
    // The help line is cut before the border of a narrow box.
    EXPECT_EQ(rows[y + 3], "│ ↑↓/jk Navigate  Enter Select  Esc Can│") << rows[y + 3];
    EXPECT_TRUE(rows[y + 4].starts_with("└"));
    EXPECT_EQ(d.regions.last_of(ui::mouse::MouseTarget::ModelPicker), nullptr);  // no list rows to wheel over
}

TEST(ModelPickerBox, RowsMarkerBadgeAndScrollbar) {
    auto state = picker_models(30);
    state.selected = 25;
    const auto d = draw_picker(50, 24, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        model_picker::draw(state, a, r, b, b.area());
    });
    // 24 / 2 = 12 rows in view; the selection is the view's last row.
    const std::size_t viewport = 12;
    ASSERT_EQ(d.box.height, viewport + 5);
    // Row 25 is last in view at offset 25 - 12 + 1 = 14. It reads "Model 24" because the Default
    // row is row 0.
    EXPECT_EQ(state.scroll, 26 - viewport);
    const std::uint16_t top = d.box.y + 2;
    const std::uint16_t sel_y = top + 11;
    EXPECT_TRUE(test::row_text(d.buf, sel_y).starts_with("│    Model 24 ")) << test::row_text(d.buf, sel_y);
    // The band: x + 3 over w - 7 columns.
    const auto block = theme::block_cursor_bg();
    EXPECT_EQ(d.buf.cell(2, sel_y)->bg, theme::background());
    EXPECT_EQ(d.buf.cell(3, sel_y)->bg, block);
    // The band covers 43 columns, 3 to 45, and stops right before the scrollbar's column 46.
    EXPECT_EQ(d.buf.cell(3 + 50 - 7 - 1, sel_y)->bg, block);
    EXPECT_NE(d.buf.cell(3 + 50 - 7, sel_y)->bg, block);
    // The scrollbar in column x + w - 4, over the viewport, for the list target.
    const auto* list = d.regions.last_of(ui::mouse::MouseTarget::ModelPicker);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rect, tui::Rect(1, top, 48, viewport));
    // Both the scrollbar and its geometry can be absent, so the two are tested before being
    // dereferenced below.
    ASSERT_TRUE(list->scrollbar && list->scrollbar->geometry());
    EXPECT_EQ(list->scrollbar->geometry()->track, tui::Rect(46, top, 1, viewport));
    EXPECT_EQ(list->scrollbar->geometry()->offset, state.scroll);
    // The box itself is inert.
    EXPECT_EQ(d.regions.target_at(2, d.box.y), ui::mouse::MouseTarget::Background);
}

TEST(ModelPickerBox, DefaultRowWithItsMarkerAndBadge) {
    auto state = picker_models(2);
    state.default_label = "";
    const auto d = draw_picker(50, 20, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        model_picker::draw(state, a, r, b, b.area());
    });
    const std::uint16_t y = d.box.y + 2;
    // The text before the padding takes 26 columns; 23 spaces and the border complete the 50.
    EXPECT_EQ(test::row_text(d.buf, y), "│  › Default  (currently )" + std::string(23, ' ') + "│");
    EXPECT_EQ(d.buf.cell(3, y)->fg, theme_picker::marker_green());
    EXPECT_TRUE(test::row_text(d.buf, y + 1).starts_with("│    Model 0 "));
}

TEST(ThemePickerBox, AShortScreenKeepsTheHighlightedRowInView) {
    qarv::theme_picker::ThemePicker state;
    state.open = true;
    state.selected = 19;  // solarized-dark
    state.index_at_open = 0;
    const auto d = draw_picker(50, 16, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        theme_picker::draw(state, a, r, b, b.area());
    });
    const std::size_t viewport = d.box.height - 5;
    ASSERT_GT(viewport, 0u);
    // With all 22 themes in view nothing would have to scroll, and the checks below would prove
    // nothing.
    ASSERT_LT(viewport, 22u);
    EXPECT_LE(state.scroll, 19u);
    EXPECT_GT(state.scroll + viewport, 19u);
    // List rows start two below the box's top, after border and title; the highlighted one is 19 -
    // scroll further down.
    const auto row = test::row_text(d.buf, static_cast<std::uint16_t>(d.box.y + 2 + (19 - state.scroll)));
    EXPECT_TRUE(row.starts_with("│    solarized-dark")) << row;
    const auto* list = d.regions.last_of(ui::mouse::MouseTarget::ThemePicker);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->scrollbar && list->scrollbar->geometry());
    EXPECT_EQ(list->scrollbar->geometry()->total, 22u);
    EXPECT_TRUE(test::row_text(d.buf, d.box.y + d.box.height - 2).starts_with("│ ↑↓/jk Preview  Enter Select  Esc Cancel"));
}

TEST(ThinkingPickerBox, LevelsCapitalizedWithoutMouseRegions) {
    qarv::thinking_picker::ThinkingPicker state;
    state.levels = {"low", "medium"};
    state.current = "medium";
    state.selected = 0;
    state.open = true;
    // This picker's draw takes no mouse regions, so the test calls it directly instead of going
    // through draw_picker.
    tui::Buffer buf(tui::Rect(0, 0, 40, 14));
    thinking_picker::draw(state, picker_around(), buf, buf.area());
    const auto box = picker_panel_of(buf);
    ASSERT_EQ(box.height, 7u);
    EXPECT_TRUE(test::row_text(buf, box.y + 1).starts_with("│ Select Thinking Level"));
    EXPECT_TRUE(test::row_text(buf, box.y + 2).starts_with("│    Low"));
    EXPECT_TRUE(test::row_text(buf, box.y + 3).starts_with("│  › Medium"));
    EXPECT_EQ(buf.cell(3, box.y + 2)->bg, theme::block_cursor_bg());
    // The band is 40 - 6 = 34 columns wide, 3 to 36, one column more than the model picker's
    // formula gives. Highlight and marker are independent: Low has the band while Medium has the
    // marker.
    EXPECT_EQ(buf.cell(3 + 40 - 6 - 1, box.y + 2)->bg, theme::block_cursor_bg());
    EXPECT_NE(buf.cell(3 + 40 - 6, box.y + 2)->bg, theme::block_cursor_bg());
}

TEST(ThinkingPickerBox, Capitalize) {
    EXPECT_EQ(thinking_picker::capitalize("medium"), "Medium");
    EXPECT_EQ(thinking_picker::capitalize("ßx"), "SSx");  // one character can become several
    EXPECT_EQ(thinking_picker::capitalize(""), "");
}

TEST(LogLevelPickerPanel, RowsBadgesAndHelp) {
    qarv::log_level_picker::LogLevelPicker state;
    state.open = true;
    state.selected = 1;  // INFO
    // Different session and config levels put the two badges on separate rows, INFO and ERROR, so
    // each can be checked alone.
    state.session_draft = "INFO";
    state.config_draft = "ERROR";
    const auto d = draw_picker(60, 20, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        log_level_picker::draw(state, a, r, b, b.area());
    });
    ASSERT_EQ(d.box.height, 12u);
    // Also used for the second frame below, which has the same screen size and therefore the same
    // box position.
    const auto y = d.box.y;
    EXPECT_TRUE(test::row_text(d.buf, y + 1).starts_with("│ Log Level"));
    EXPECT_TRUE(test::row_text(d.buf, y + 2).starts_with("│ Effective: INFO  (session override: INFO)"));
    // The highlighted row brackets the focused session badge; the config badge moves to x + 28.
    EXPECT_TRUE(test::row_text(d.buf, y + 5).starts_with("│  › INFO" + std::string(8, ' ') + "[session]  config"))
        << test::row_text(d.buf, y + 5);
    // The session badge starts at column 17. In brackets it takes 9 columns, and with a gap of 2
    // the config badge lands on 17 + 9 + 2 = 28; without them it is 17 + 7 + 2 = 26, as on the
    // ERROR row below.
    EXPECT_EQ(d.buf.cell(28, y + 5)->symbol(), "c");
    EXPECT_EQ(d.buf.cell(17, y + 5)->symbol(), "[");
    EXPECT_EQ(d.buf.cell(25, y + 5)->symbol(), "]");
    state.badge = "config";
    const auto c = draw_picker(60, 20, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        log_level_picker::draw(state, a, r, b, b.area());
    });
    EXPECT_TRUE(test::row_text(c.buf, y + 5).starts_with("│  › INFO" + std::string(8, ' ') + "session  [config]"))
        << test::row_text(c.buf, y + 5);
    // The held config badge on its own row, no session badge there.
    EXPECT_TRUE(test::row_text(c.buf, y + 7).starts_with("│    ERROR" + std::string(16, ' ') + "config "))
        << test::row_text(c.buf, y + 7);
    EXPECT_EQ(c.buf.cell(26, y + 7)->fg, theme_picker::marker_green());
    EXPECT_TRUE(test::row_text(c.buf, y + 10).starts_with("│ ↑↓/jk Navigate  ←/→ Switch badge  Enter Toggle  Esc Close"));
    const auto* rows = c.regions.last_of(ui::mouse::MouseTarget::LogLevelPicker);
    ASSERT_NE(rows, nullptr);
    // The wheel area covers just the five level rows, leaving out the title, the effective level
    // and the help line.
    EXPECT_EQ(rows->rect, tui::Rect(1, y + 4, 58, 5));
}

TEST(LogLevelPickerPanel, FewerThanTwelveRowsDrawNoPanel) {
    qarv::log_level_picker::LogLevelPicker state;
    state.open = true;
    // Where the model picker's box gives up list rows on a short screen, this panel is left out as
    // a whole.
    const auto d = draw_picker(60, 14, [&](const Surroundings& a, ui::mouse::Regions& r, tui::Buffer& b) {
        log_level_picker::draw(state, a, r, b, b.area());
    });
    for (const auto& row : test::rows_text(d.buf)) EXPECT_EQ(row.find("Log Level"), std::string::npos) << row;
    // A height of 0 is what picker_panel_of reports when it finds no corners.
    EXPECT_EQ(d.box.height, 0u);
    EXPECT_EQ(d.regions.last_of(ui::mouse::MouseTarget::LogLevelPicker), nullptr);
}

}  // namespace
}  // namespace qarv::ui
