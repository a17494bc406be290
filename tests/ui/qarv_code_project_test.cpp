#include "ui/qarv_code_project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/qarv_code_project/paint.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::qarv_code_project {
namespace {

using qarv::qarv_code_project::Field;
using server::proto_projects::PickerView;

// The repository's remote carries a token, as a CI checkout's may.
PickerView view_with(std::vector<std::string> names) {
    const std::string remote = "https://user:secret@code.example.com/Team/App.git";
    PickerView v;
    v.context.repo_url = remote;
    v.context.repo_name = "App";
    for (std::size_t i = 0; i < names.size(); ++i)
        v.state.projects.push_back({"p" + std::to_string(i), names[i], {{remote}}, false});
    return v;
}

struct Drawn {
    State state;
    ui::mouse::Regions regions;
    ui::selection::region::Region document;
    tui::Buffer buf;
    std::vector<std::string> rows;

    explicit Drawn(State s, std::uint16_t w = 100, std::uint16_t h = 40)
        : state(std::move(s)), buf(tui::Rect(0, 0, w, h)) {
        ui::theme::registry::set_active_index(0);
        draw(state, true, Surroundings{}, regions, document, buf, buf.area());
        rows = test::rows_text(buf);
    }
    // The rows that hold `text`.
    int find(const std::string& text) const {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
};

State shown(PickerView v) {
    State s;
    s.view = std::move(v);
    s.shown = true;
    s.show_picker();
    return s;
}

TEST(ProjectPickerDrawing, TheList) {
    Drawn d(shown(view_with({"Alpha", "beta two"})));
    // Seven rows: a panel of 17 rows above the bottom bar, from row 22.
    ASSERT_EQ(d.find("┌"), 22);
    const std::vector<std::string> panel(d.rows.begin() + 22, d.rows.begin() + 39);
    EXPECT_EQ(panel[1], "│ Qarv Code project" + std::string(80, ' ') + "│");
    EXPECT_NE(panel[2].find("Repository: code.example.com/Team/App"), std::string::npos) << panel[2];
    EXPECT_EQ(panel[2].find("secret"), std::string::npos);
    EXPECT_NE(panel[3].find("Only projects linked to this repository are shown."), std::string::npos);
    EXPECT_NE(panel[5].find("Search projects:"), std::string::npos);
    EXPECT_NE(panel[7].find("│  Projects"), std::string::npos) << panel[7];
    EXPECT_NE(panel[8].find("Alpha" + std::string(26, ' ') + "1 repo" + std::string(5, ' ') + "Exact match found"),
              std::string::npos)
        << panel[8];
    EXPECT_NE(panel[12].find("│  Actions"), std::string::npos) << panel[12];
    EXPECT_NE(panel[13].find("Create new project" + std::string(24, ' ') + "repo-linked project"), std::string::npos)
        << panel[13];
    EXPECT_NE(panel[15].find("↑↓/jk Navigate  Enter Select  / Search  Esc Cancel"), std::string::npos) << panel[15];
    EXPECT_EQ(panel[16].substr(0, 3), "└");
    EXPECT_EQ(d.state.list_area, tui::Rect(2, 29, 96, 7));
    EXPECT_EQ(d.state.field_area, tui::Rect(19, 27, 79, 1));
    EXPECT_EQ(d.document.area, tui::Rect(1, 23, 98, 15));
    EXPECT_FALSE(d.regions.scrollbar_at(96, 30));
    // The first project is bold while the search has the focus.
    const auto* first = d.buf.cell(3, 30);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->symbol(), "A");
    EXPECT_TRUE((first->modifier & tui::Modifier::BOLD) == tui::Modifier::BOLD);
}

TEST(ProjectPickerDrawing, ManyRowsScrollToTheSelectionWithABar) {
    std::vector<std::string> names;
    for (int i = 0; i < 35; ++i) names.push_back("Proj " + std::to_string(100 + i));
    State s = shown(view_with(names));
    ASSERT_EQ(s.items.size(), 40u);
    s.selection = 39;
    Drawn d(std::move(s));
    // A panel of 10 + 20 rows from row 9: 20 visible rows.
    EXPECT_EQ(d.state.scroll, 20u);
    EXPECT_EQ(d.find("Create new project"), 35);
    EXPECT_TRUE(d.regions.scrollbar_at(96, 20));
    State m = d.state;
    m.manual_scroll = true;
    m.scroll = 3;
    Drawn kept(std::move(m));
    EXPECT_EQ(kept.state.scroll, 3u);
}

TEST(ProjectPickerDrawing, TheFormATinyPanelAndLongNames) {
    State s = shown(view_with({"Alpha"}));
    s.create = qarv::qarv_code_project::Create{Field::make("App"), Field::make("feature-x"), false};
    Drawn form(std::move(s));
    EXPECT_NE(form.find("Create Qarv Code Web project"), -1);
    const int name = form.find("Project name:   App");
    EXPECT_NE(name, -1);
    EXPECT_EQ(form.find("Default branch: feature-x"), name + 2);
    EXPECT_EQ(form.find("Enter Create  Esc Back"), name + 4);
    EXPECT_TRUE(form.state.list_area.is_empty());

    State tiny = shown(view_with({"Alpha"}));
    tiny.field_area = tui::Rect(1, 1, 1, 1);
    Drawn t(std::move(tiny), 7, 30);
    EXPECT_EQ(t.find("Qarv"), -1);
    EXPECT_EQ(t.state.field_area, tui::Rect(1, 1, 1, 1));
    EXPECT_TRUE(t.document.area.is_empty());

    const std::string long_name(60, 'n');
    Drawn wide(shown(view_with({long_name})));
    EXPECT_NE(wide.find(std::string(47, 'n') + "…   1 repo"), -1);
    EXPECT_EQ(paint::fit_to_width("abc", 3), "abc");
    EXPECT_EQ(paint::fit_to_width("\xE4\xB8\xAD\xE4\xB8\xAD", 3), "\xE4\xB8\xAD…");
}

// Control characters never reach a cell, so they take no column: a name
// holding them pads like the name without them, and a long run of them does
// not widen the label column.
TEST(ProjectPickerDrawing, ControlCharactersInANameTakeNoColumn) {
    Drawn d(shown(view_with({"A\x1b\x07" "B", std::string(40, '\x07') + "AB", "AB"})));
    const std::string row = "AB" + std::string(29, ' ') + "1 repo";
    const int first = d.find(row);
    ASSERT_NE(first, -1) << d.rows[30];
    for (int i = 0; i < 3; ++i) EXPECT_NE(d.rows[first + i].find(row), std::string::npos) << d.rows[first + i];
    EXPECT_EQ(paint::printable("A\x1b\x07" "B\xC2\x9F"), "AB");
}

}  // namespace
}  // namespace qarv::ui::qarv_code_project
