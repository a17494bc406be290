/*
 * Draws the settings list and the editor for one setting into in-memory terminal buffers, then
 * checks the text, the mouse regions and the layout numbers. A test fills a ConfigScreen with
 * made-up fields and hands it to a draw helper. Drawing also writes back into the screen: its
 * area, the scroll offset, and the editor's choice hits and input width. Several assertions read
 * that state, so they hold only after a draw of the same screen. Row building, truncation and
 * layout are also called directly, without a buffer.
 */
#include "ui/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_layout.hpp"
#include "config/config_mouse.hpp"
#include "support/tui_buffer.hpp"
#include "ui/config_edit.hpp"
#include "ui/config_edit/layout.hpp"
#include "ui/config_edit/persistence.hpp"

namespace qarv::ui::config {
namespace {

using qarv::config::ConfigField;
using qarv::config::ConfigScreen;
using server::json::Json;
using qarv::config_layout::geometry;
using qarv::config_layout::Geometry;

ConfigField setting(std::string name, bool popular, Json value = 1) {
    ConfigField f;
    // The path has to be built before the next line moves name away; read afterwards, name would
    // hold an unspecified string.
    f.path = "/" + name;
    f.name = std::move(name);
    f.kind = "int";
    f.popular = popular;
    f.value = std::move(value);
    return f;
}

// One finished frame: the cells and the mouse regions registered while drawing them. Both are new
// for each frame, so whatever carries over between two draws lives in the ConfigScreen.
struct SettingsDrawn {
    tui::Buffer buf;
    ui::mouse::Regions regions;
    std::vector<std::string> rows() const { return test::rows_text(buf); }
    std::string text() const {
        std::string out;
        for (const auto& r : rows()) out += r + "\n";
        return out;
    }
};

// The screen is taken by non-const reference because draw updates it; tests read s.area and
// s.scroll after this call.
SettingsDrawn draw_settings(ConfigScreen& s, std::uint16_t w, std::uint16_t h) {
    SettingsDrawn d{tui::Buffer(tui::Rect(0, 0, w, h)), {}};
    draw(s, d.regions, d.buf, d.buf.area());
    return d;
}

// The kind of each row, for comparing the list's shape.
std::vector<std::string> shape(const std::vector<config_options::Opt>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        // Exactly one branch applies to each of the four row kinds, so list positions and row
        // positions stay equal. A blank row becomes an empty string, and the selected setting gets
        // a "> " prefix.
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, config_options::Section>)
                    out.push_back("# " + r.title);
                if constexpr (std::is_same_v<T, config_options::Header>) out.push_back("header");
                if constexpr (std::is_same_v<T, config_options::Spacer>) out.push_back("");
                if constexpr (std::is_same_v<T, config_options::Field>)
                    out.push_back((r.selected ? "> " : "") + r.name);
            },
            row);
    }
    return out;
}

// Either dimension alone is enough to trigger the message: 20 columns fail at 30 rows, and 8 rows
// fail at 100 columns. An open editor does not change the wording.
TEST(SettingsDraw, TooSmallShowsOnlyTheMessage) {
    ConfigScreen s;
    s.fields = {setting("a", true)};
    s.edit = qarv::config_edit::ConfigEdit{};
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{20, 8}, {20, 30}, {100, 8}}) {
        auto d = draw_settings(s, w, h);
        std::string words;
        // The message has 46 characters and must wrap at 20 columns, so the rows that are not
        // empty are joined with single blanks. Comparing the whole string also shows that nothing
        // else was drawn.
        for (const auto& r : d.rows()) words += r.empty() ? "" : (words.empty() ? "" : " ") + r;
        EXPECT_EQ(words, "Enlarge terminal to browse settings. Esc Close") << w << "x" << h;
    }
}

TEST(SettingsRows, SectionedAndFlat) {
    ConfigScreen s;
    s.fields = {setting("alpha", false), setting("beta", true), setting("gamma", false)};
    // The selection counts positions in the displayed order, popular settings first, and not
    // positions in fields. Here that order is beta, alpha, gamma, so 1 means alpha although
    // fields[1] is beta.
    s.selected = 1;
    EXPECT_EQ(shape(config_options::build_lines(s, qarv::config::filtered(s))),
              (std::vector<std::string>{"# Popular settings", "", "header", "beta", "", "",
                                        "# Advanced settings", "", "header", "> alpha", "gamma"}));
    s.fields.clear();
    for (int i = 0; i < 6; ++i) s.fields.push_back(setting("item" + std::to_string(i), i == 5));
    // All six names match the filter, and the single popular one, item5, is enough to keep the
    // section headings.
    s.filter = "item";
    s.selected = 0;
    EXPECT_EQ(shape(config_options::build_lines(s, qarv::config::filtered(s))).front(),
              "# Popular settings");
    // Removing item5 leaves five matches, none of them popular. With the filter still set, the
    // list then drops headings, blank rows and the column header.
    s.fields.pop_back();
    EXPECT_EQ(shape(config_options::build_lines(s, qarv::config::filtered(s))),
              (std::vector<std::string>{"> item0", "item1", "item2", "item3", "item4"}));
    // SETTING and 31 blanks fill a name column of 38 after the 2-column indent; two more blanks
    // put VALUE at column 42, counted from 0.
    EXPECT_EQ(config_options::columns_header(), "  SETTING" + std::string(31, ' ') + "  VALUE");
}

// A text that fits is returned whole; a longer one keeps one character less than the limit and
// ends in an ellipsis, so 40 letters cut to 38 become 37 plus the mark. A limit of 1 leaves no
// room for the mark and gives just the first letter. The accented cases would be cut too early if
// bytes were counted.
TEST(SettingsRows, TruncateCountsCharacters) {
    EXPECT_EQ(config_options::truncate(std::string(40, 'n'), 38), std::string(37, 'n') + "\u2026");
    EXPECT_EQ(config_options::truncate("ééé", 3), "ééé");
    EXPECT_EQ(config_options::truncate("éééé", 3), "éé\u2026");
    EXPECT_EQ(config_options::truncate("abc", 1), "a");
    EXPECT_EQ(config_options::truncate("abc", 0), "");
}

TEST(SettingsDraw, PanelRowsAndScroll) {
    ConfigScreen s;
    for (int i = 0; i < 30; ++i) s.fields.push_back(setting("s" + std::to_string(i), i < 2, i));
    // The two popular fields come first in fields, so displayed and stored order agree and
    // position 29 is s29, far enough down that the list has to scroll.
    s.selected = 29;
    auto d = draw_settings(s, 100, 30);
    const auto rows = d.rows();
    EXPECT_NE(rows[1].find("\u256d\u2500 Settings \u2500"), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("Filter: type to filter"), std::string::npos);
    EXPECT_NE(
        d.text().find("type Filter  \u2191\u2193 Navigate  Enter Edit  Ctrl+R Reset  Esc Close"),
        std::string::npos);
    // The selection is on the last visible row, the bar beside it.
    const Geometry g = geometry(d.buf.area());
    const std::string last = test::row_text(d.buf, g.list.y + g.list.height - 1);
    EXPECT_NE(last.find("\u25b8 s29"), std::string::npos) << d.text();
    // The scrollbar occupies the last column of the list rectangle, while the first column answers
    // as the settings list.
    EXPECT_TRUE(d.regions.scrollbar_at(g.list.x + g.list.width - 1, g.list.y));
    EXPECT_EQ(d.regions.target_at(g.list.x, g.list.y), ui::mouse::MouseTarget::Settings);

    // A pinned scroll stays where the wheel put it.
    s.scroll = 0;
    // s29 is still selected and lies below the visible rows at offset 0. Following the selection
    // would move the offset, so an unchanged 0 shows that the pin takes precedence.
    s.scroll_pinned = true;
    draw_settings(s, 100, 30);
    EXPECT_EQ(s.scroll, 0u);
}

TEST(SettingsRowAt, OnlySettingRowsAnswer) {
    ConfigScreen s;
    s.fields = {setting("p1", true), setting("p2", true), setting("o1", false)};
    // This draw is needed first: it stores the area in s, and row_at receives only the screen and
    // a cell position.
    draw_settings(s, 100, 30);
    const std::uint16_t top = geometry(s.area).list.y;
    std::vector<std::optional<std::size_t>> got;
    // Rows 0 to 2 are heading, blank and column header, so p1 and p2 answer on rows 3 and 4. Two
    // blanks, the second heading, a blank and another header fill rows 5 to 9, which puts o1 on
    // row 10. Rows 11 and 12 are past the end.
    for (std::uint16_t r = 0; r < 13; ++r) got.push_back(config_mouse::row_at(s, 10, top + r));
    const std::vector<std::optional<std::size_t>> want = {std::nullopt,
                                                          std::nullopt,
                                                          std::nullopt,
                                                          0,
                                                          1,
                                                          std::nullopt,
                                                          std::nullopt,
                                                          std::nullopt,
                                                          std::nullopt,
                                                          std::nullopt,
                                                          2,
                                                          std::nullopt,
                                                          std::nullopt};
    EXPECT_EQ(got, want);
    EXPECT_EQ(config_mouse::row_at(s, 10, top - 1), std::nullopt);

    // The fields change without a new draw, so row_at has to work out the rows from the current
    // fields. With no filter, a list without popular settings still has three rows above its first
    // entry.
    s.fields = {setting("o1", false), setting("o2", false)};
    EXPECT_EQ(config_mouse::row_at(s, 10, top + 3), 0u);
}

// Starts the edit text at the field's first choice, or empty when it has none. The choices are
// read before the field is moved into the editor.
qarv::config_edit::ConfigEdit editor(ConfigField f) {
    qarv::config_edit::ConfigEdit e;
    e.text = qarv::config_edit::choices(f).empty() ? "" : qarv::config_edit::choices(f).front();
    e.field = std::move(f);
    return e;
}

TEST(SettingEditorLayout, NarrowAndStacked) {
    ConfigField plain = setting("plain", false);
    plain.kind = "text";
    auto e = editor(plain);
    // 40 columns is the smallest width that gives a layout; at 39 the result is empty, and callers
    // must test it before use.
    EXPECT_FALSE(config_edit::layout::Layout::make(e, {}, tui::Rect(0, 0, 39, 40)));
    EXPECT_TRUE(config_edit::layout::Layout::make(e, {}, tui::Rect(0, 0, 40, 40)));

    e.field.layer_values = {{"project-toml", 1}, {"default", 2}};
    const auto stacked = config_edit::layout::Layout::make(e, {}, tui::Rect(0, 0, 73, 40));
    ASSERT_TRUE(stacked);
    // At 73 columns the inspector goes below the main box, one row apart, and takes the panel's
    // width less 6.
    EXPECT_EQ(stacked->inspector.x, stacked->main.x);
    EXPECT_EQ(stacked->inspector.y, stacked->main.y + stacked->main.height + 1);
    EXPECT_EQ(stacked->inspector.width, stacked->panel.width - 6);
    const auto side = config_edit::layout::Layout::make(e, {}, tui::Rect(0, 0, 100, 40));
    ASSERT_TRUE(side);
    // At 100 columns it moves to the right of the main box, one column apart, with a fixed width
    // of 36.
    EXPECT_EQ(side->inspector.x, side->main.x + side->main.width + 1);
    EXPECT_EQ(side->inspector.width, 36);
}

SettingsDrawn draw_editor(ConfigScreen& s, std::uint16_t w, std::uint16_t h) {
    SettingsDrawn d{tui::Buffer(tui::Rect(0, 0, w, h)), {}};
    config_edit::draw(s, d.regions, d.buf, d.buf.area());
    return d;
}

TEST(SettingEditorDraw, TwentyChoicesInFourteenRows) {
    ConfigField f = setting("pick", false);
    f.kind = "enum";
    for (int i = 1; i <= 20; ++i) f.enum_choices.push_back("c" + std::to_string(i));
    ConfigScreen s;
    s.edit = editor(f);
    // The editor finds the selected choice through its text, so setting the text is how the test
    // moves the selection.
    s.edit->text = "c20";
    auto d = draw_editor(s, 100, 40);
    const auto& hits = s.edit->choice_hits;
    ASSERT_EQ(hits.size(), 14u);
    // With 14 rows and index 19 selected on the bottom row, the first visible index is 19 - 13 =
    // 6.
    EXPECT_EQ(hits.front().index, 6u);  // choice 7
    EXPECT_EQ(hits.back().index, 19u);
    const auto l = config_edit::layout::Layout::make(*s.edit, f.enum_choices, d.buf.area());
    ASSERT_TRUE(l);
    EXPECT_EQ(hits.back().rect.y, l->editor().y + l->editor().height - 1);
    EXPECT_TRUE(d.regions.scrollbar_at(l->main.x + l->main.width - 2, l->editor().y));

    // One up keeps the selection on the bottom row.
    s.edit->text = "c19";
    draw_editor(s, 100, 40);
    EXPECT_EQ(s.edit->choice_hits.front().index, 5u);
    EXPECT_EQ(s.edit->choice_hits.back().index, 18u);
    EXPECT_EQ(s.edit->view_scroll.offset, 5u);
}

TEST(SettingEditorDraw, TooNarrowAndTheError) {
    ConfigField f = setting("n", false);
    ConfigScreen s;
    s.edit = editor(f);
    auto small = draw_editor(s, 39, 30);
    EXPECT_NE(small.text().find("Enlarge terminal"), std::string::npos) << small.text();
    s.edit->error = "Expected an integer";
    auto d = draw_editor(s, 80, 30);
    EXPECT_NE(d.text().find("Expected an integer"), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("\u2500 n "), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("Enter Save  Esc Cancel  Tab Change Layer"), std::string::npos)
        << d.text();
    // The draw stores the width available for typing; this value comes from the 80-column frame,
    // not from the narrow one before it.
    EXPECT_EQ(s.edit->input_width, 64);
}

TEST(SettingEditorPersistence, CompactSelectorAndCutInspector) {
    tui::Buffer buf(tui::Rect(0, 0, 40, 2));
    // In 40 columns only the chosen target is shown, index 1, with its note below.
    config_edit::persistence::targets(buf, buf.area(), {"project-toml", "user-toml", "overrides"},
                                      1);
    EXPECT_EQ(test::row_text(buf, 0), "Save to   user config");
    EXPECT_EQ(test::row_text(buf, 1), "saved globally");

    tui::Buffer wide(tui::Rect(0, 0, 80, 2));
    config_edit::persistence::targets(wide, wide.area(), {"project-toml", "overrides"}, 0);
    // With 80 columns the targets stand side by side and a filled dot marks the chosen one. Labels
    // start at columns 12 and 40, and the notes on the second row start at the same columns.
    EXPECT_EQ(test::row_text(wide, 0),
              "Save to   \u25cf project config            \u25cb temporary");
    EXPECT_EQ(test::row_text(wide, 1), "            saved for this project      until restart");

    ConfigField f = setting("x", false);
    // Sixty letters cannot fit in 36 columns, so the first layer's value must end in an ellipsis
    // while the short second value stays whole. The pointer marks only the first layer.
    f.layer_values = {{"project-toml", std::string(60, 'v')}, {"default", 5}};
    tui::Buffer side(tui::Rect(0, 0, 36, 4));
    config_edit::persistence::inspector(side, side.area(), f);
    EXPECT_EQ(test::row_text(side, 0), "\u2502 WHERE IT'S SET");
    const std::string first = test::row_text(side, 2);
    EXPECT_TRUE(first.starts_with("\u2502 \u25b8 project config  vvv")) << first;
    EXPECT_TRUE(first.ends_with("\u2026")) << first;
    EXPECT_EQ(test::row_text(side, 3), "\u2502   defaults        5");
}

}  // namespace
}  // namespace qarv::ui::config
