// Keys, pastes, fields and the mouse of the project picker.
#include "qarv_code_project/input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fakes.hpp"
#include "utils/keymap.hpp"
#include "event_loop/helpers.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "composer/chat_input.hpp"

namespace qarv::qarv_code_project::input {
namespace {

using commands::testing::Fakes;
using server::json::Json;
using tui::KeyCode;
using T = KeyCode::Type;
namespace m = tui::mods;

tui::KeyEvent key(T type, std::uint8_t mods = 0) { return {KeyCode::of(type), mods}; }
tui::KeyEvent ch(char32_t c, std::uint8_t mods = 0) { return {KeyCode::ch(c), mods}; }

struct Keys : Fakes {
    Keys() {
        PickerView v;
        v.context.repo_url = "https://code.example.com/team/app";
        v.context.repo_name = "app";
        for (const char* name : {"alpha", "beta", "gamma"})
            v.state.projects.push_back({name, name, {{"https://code.example.com/team/app"}}, false});
        v.git.branch = "feature-x";
        State& s = *app.project_picker;
        s.session_id = "s-1";
        s.picker_id = "P1";
        s.view = v;
        s.shown = true;
        s.show_picker();
    }
    State& s() { return app.project_picker; }
    void press(const tui::KeyEvent& k) { handle_key(app, *client, k); }
    void type(std::string_view text) {
        for (char c : text) press(ch(static_cast<unsigned char>(c)));
    }
    std::string last_method() { return sent().empty() ? "" : sent().back().method; }
};

TEST(ProjectKeys, ListKeys) {
    Keys k;
    EXPECT_TRUE(k.s().search_focused);
    k.type("jk");  // typed while the search has the focus
    EXPECT_EQ(k.s().search.text, "jk");
    EXPECT_EQ(k.s().items.size(), 4u);  // nothing matches: no "Projects" header
    for (int i = 0; i < 2; ++i) k.press(key(T::Backspace));
    // The filtered rows kept the create row selected; Down wraps from it to
    // the first project, and the list takes the focus.
    ASSERT_EQ(k.s().selected_option_id(), "action:create");
    k.press(key(T::Down));
    EXPECT_FALSE(k.s().search_focused);
    EXPECT_EQ(k.s().selected_option_id(), "project:alpha");
    k.press(ch(U'j'));
    EXPECT_EQ(k.s().selected_option_id(), "project:beta");
    k.press(ch(U'k'));
    EXPECT_EQ(k.s().selected_option_id(), "project:alpha");
    k.press(key(T::End));
    EXPECT_EQ(k.s().selected_option_id(), "action:create");
    k.press(key(T::Home));
    EXPECT_EQ(k.s().selected_option_id(), "project:alpha");
    k.s().search = Field::make("old");
    k.press(ch(U'/'));  // focuses the search with its text selected: the next key replaces it
    EXPECT_TRUE(k.s().search_focused);
    k.press(ch(U'/'));
    EXPECT_EQ(k.s().search.text, "/");
    k.press(key(T::Tab));
    EXPECT_FALSE(k.s().search_focused);
    k.press(key(T::BackTab));
    EXPECT_TRUE(k.s().search_focused);
    EXPECT_EQ(k.s().search.anchor, 0u);
    k.press(key(T::Enter));
    EXPECT_EQ(k.last_method(), "qarvCode/projects/select");
}

TEST(ProjectKeys, BusyTakesOnlyEsc) {
    Keys k;
    k.s().busy = true;
    k.app.composer->last_escape = app::Clock::now();
    k.type("ab");
    k.press(key(T::Enter));
    EXPECT_EQ(k.s().search.text, "");
    EXPECT_TRUE(k.sent().empty());
    EXPECT_FALSE(k.app.composer->last_escape);
    k.press(key(T::Esc));
    EXPECT_TRUE(k.s().cancel_pending);
    EXPECT_TRUE(k.sent().empty());
    paste(k.app, "x");
    EXPECT_EQ(k.s().search.text, "");
}

TEST(ProjectKeys, TheCreateForm) {
    Keys k;
    k.press(key(T::End));  // with the search focused, End only moves its caret
    EXPECT_FALSE(k.s().create);
    EXPECT_EQ(k.s().selected_option_id(), "project:alpha");
    k.press(key(T::Tab));
    k.press(key(T::End));
    k.press(key(T::Enter));
    ASSERT_TRUE(k.s().create);
    EXPECT_EQ(k.s().create->name.text, "app");
    EXPECT_EQ(k.s().create->name.anchor, 0u);  // typing replaces the suggestion
    k.type("  ");
    k.press(key(T::Enter));  // a name of spaces sends nothing
    EXPECT_TRUE(k.sent().empty());
    k.type(" svc ");
    k.press(key(T::Tab));
    EXPECT_TRUE(k.s().create->branch_focused);
    EXPECT_EQ(k.s().create->branch.anchor, 0u);
    k.type(" dev ");
    k.press(key(T::Enter));
    EXPECT_EQ(k.sent().back().params.dump(), R"({"sessionId":"s-1","pickerId":"P1","name":"svc","defaultBranch":"dev"})");
    k.s().busy = false;
    k.press(key(T::Esc));  // back to the list, search emptied and focused
    EXPECT_FALSE(k.s().create);
    EXPECT_TRUE(k.s().search_focused);
    k.press(key(T::Esc));
    EXPECT_EQ(k.last_method(), "qarvCode/projects/cancel");
}

TEST(ProjectKeys, CutPasteAndTheFieldLimit) {
    Keys k;
    k.press(key(T::Tab));
    k.press(key(T::End));
    k.press(key(T::Enter));
    ASSERT_TRUE(k.s().create);
    k.press(ch(U'x', m::kControl));  // cuts the selected name
    EXPECT_EQ(k.s().create->name.text, "");
    EXPECT_EQ(k.s().clipboard, "app");
    k.press(key(T::Tab));
    k.press(ch(U'v', m::kControl));
    EXPECT_EQ(k.s().create->branch.text, "app");
    k.press(ch(U'x', m::kControl));  // nothing selected: the clipboard stays
    EXPECT_EQ(k.s().clipboard, "app");
    k.press(ch(U'a', m::kControl | m::kShift));
    EXPECT_EQ(k.s().create->branch.anchor, 0u);

    Field f = Field::make(std::string(65530, 'a'));
    f.anchor.reset();
    k.s().create->name = f;
    k.s().create->branch_focused = false;
    // The first line only, its tab dropped: two euro signs fill the field
    // exactly, so b and c no longer fit.
    paste(k.app, "\xE2\x82\xAC\xE2\x82\xAC" "b\tc\r\nsecond");
    EXPECT_EQ(k.s().create->name.text.size(), 65536u);
    EXPECT_EQ(k.s().create->name.text.substr(65530), "\xE2\x82\xAC\xE2\x82\xAC");
    k.s().create->name.text.resize(65533);
    k.s().create->name.cursor = 65533;
    paste(k.app, "b\xE2\x82\xAC" "cd");  // b fits, the euro sign does not, c and d do
    EXPECT_EQ(k.s().create->name.text.substr(65533), "bcd");
    EXPECT_EQ(Field::make(std::string(65535, 'a') + "\xC3\xA9").text.size(), 65535u);
}

TEST(ProjectFields, EditsAndScrolling) {
    Field f;
    for (char32_t c : {U'a', U'\n', U'\t', U'\x7f', U'\x85', U'b'}) f.edit(c);
    EXPECT_EQ(f.text, "ab");
    f.edit(utils::keymap::edit(22));  // undo belongs to the composer: nothing
    EXPECT_EQ(f.text, "ab");
    f.edit(utils::keymap::edit(12));
    f.edit(U'z');
    EXPECT_EQ(f.text, "z");

    Field g;
    g.text = std::string(20, 'x');
    g.cursor = 15;
    g.scroll_to_cursor(10);
    EXPECT_EQ(g.scroll, 6u);
    g.scroll_to_cursor(0);
    EXPECT_EQ(g.scroll, 15u);
    Field wide;
    wide.text = "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD";  // three double-width characters
    wide.cursor = wide.text.size();
    wide.scroll_to_cursor(4);  // target 3 lies inside the second: the scroll moves past it
    EXPECT_EQ(wide.scroll, 4u);
    EXPECT_EQ(wide.offset_at_column(3), 3u);
}

// A picker drawn with its rows at row 10 and its search field at row 5.
struct Mouse : Keys {
    Mouse() {
        s().list_area = tui::Rect(2, 10, 40, 6);
        s().field_area = tui::Rect(20, 5, 20, 1);
        s().search = Field::make("hello world");
    }
    void at(tui::MouseKind kind, std::uint16_t col, std::uint16_t row) {
        mouse(app, *client, tui::MouseEvent{kind, tui::MouseButton::Left, col, row});
    }
};

TEST(ProjectMouse, ClicksDragsAndWheel) {
    Mouse t;
    t.at(tui::MouseKind::Down, 5, 10);  // the header
    EXPECT_FALSE(t.s().pressed);
    t.at(tui::MouseKind::Up, 5, 10);
    t.at(tui::MouseKind::Down, 5, 20);  // below the list
    t.at(tui::MouseKind::Up, 5, 20);
    EXPECT_TRUE(t.sent().empty());
    t.at(tui::MouseKind::Down, 5, 11);
    EXPECT_EQ(t.s().selected_option_id(), "project:alpha");
    EXPECT_FALSE(t.s().search_focused);
    t.at(tui::MouseKind::Up, 5, 12);  // released on another row: no click
    EXPECT_TRUE(t.sent().empty());
    t.at(tui::MouseKind::Down, 5, 12);
    t.at(tui::MouseKind::Up, 5, 12);
    EXPECT_EQ(t.sent().back().params.dump(), R"({"sessionId":"s-1","pickerId":"P1","projectId":"beta"})");

    Mouse d;
    d.at(tui::MouseKind::Down, 26, 5);
    EXPECT_TRUE(d.s().search_focused);
    EXPECT_EQ(d.s().drag_field, DragField::First);
    d.at(tui::MouseKind::Drag, 31, 5);
    EXPECT_EQ(utils::text_edit::selected_text(d.s().search.text, d.s().search.anchor, d.s().search.cursor), "world");
    d.at(tui::MouseKind::Up, 31, 5);
    EXPECT_EQ(d.s().drag_field, DragField::None);
    EXPECT_TRUE(d.sent().empty());

    lose_capture(d.s());  // a dropped capture ends a row press
    d.at(tui::MouseKind::Down, 5, 11);
    lose_capture(d.s());
    d.at(tui::MouseKind::Up, 5, 11);
    EXPECT_TRUE(d.sent().empty());

    wheel(d.s(), false);
    EXPECT_EQ(d.s().scroll, 2u);
    EXPECT_TRUE(d.s().manual_scroll);
    EXPECT_EQ(d.s().selection, 1u);
    wheel(d.s(), true);
    wheel(d.s(), true);
    EXPECT_EQ(d.s().scroll, 0u);
}

}  // namespace
}  // namespace qarv::qarv_code_project::input
