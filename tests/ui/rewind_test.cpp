// The rewind dialog's drawing: the header rows of the chosen message, the
// options of each stage and the help line.
#include "ui/rewind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composer/collapsed_pastes.hpp"
#include "rewind/rewind.hpp"
#include "server/json.hpp"
#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui {
namespace {

using server::json::Json;

std::vector<std::string> rewind_panel(const ::qarv::rewind::Rewind& r, std::uint16_t w, std::uint16_t h) {
    theme::registry::set_active_index(0);
    tui::Buffer buf(tui::Rect(0, 0, w, h));
    mouse::Regions regions;
    rewind::draw(r, Surroundings{}, regions, buf, buf.area());
    return test::rows_text(buf);
}

TEST(RewindDrawing, HeaderRowsAndPanel) {
    ::qarv::rewind::Rewind r;
    r.open = true;
    r.has_file_changes = true;
    r.message = collapsed_pastes::collapse_marked(std::string(81, 'a'), std::nullopt);
    auto rows = rewind_panel(r, 100, 20);
    // 6 rows + 2: the panel starts at row 11.
    EXPECT_EQ(rows[11].substr(0, 3), "┌");
    // Cut at 80 characters, without an ellipsis.
    EXPECT_EQ(rows[12], "│ Rewind to: " + std::string(80, 'a') + std::string(6, ' ') + "│");
    EXPECT_EQ(rows[14], "│ › 1. Edit & restore files to this point" + std::string(58, ' ') + "│");
    EXPECT_EQ(rows[15], "│   2. Edit without restoring files" + std::string(64, ' ') + "│");
    EXPECT_NE(rows[17].find("│ ←/Esc previous  → next  ↑↓/jk pick option  Enter confirm  q quit"), std::string::npos);

    // Three lines: three header rows; the second stage's help.
    r.message = collapsed_pastes::collapse_marked("one\ntwo\nthree", std::nullopt);
    r.confirming = true;
    rows = rewind_panel(r, 100, 20);
    EXPECT_EQ(rows[9].substr(0, 3), "┌");
    EXPECT_NE(rows[10].find("│ Rewind to: one "), std::string::npos) << rows[10];
    EXPECT_NE(rows[11].find("│ two "), std::string::npos);
    EXPECT_NE(rows[12].find("│ three "), std::string::npos);
    EXPECT_NE(rows[14].find("› 1. Keep in current session"), std::string::npos);
    EXPECT_NE(rows[17].find("↑↓/jk pick option  Enter confirm  Esc back  q quit"), std::string::npos);
}

TEST(RewindDrawing, PiecesFollowByDisplayWidth) {
    ::qarv::rewind::Rewind r;
    r.message = collapsed_pastes::collapse_marked("日本 ok", std::nullopt);
    const auto rows = rewind::rows(r);
    ASSERT_FALSE(rows.empty());
    const auto lines = rewind_panel(r, 60, 12);
    bool found = false;
    for (const auto& l : lines) found |= l.find("Rewind to: 日本 ok") != std::string::npos;
    EXPECT_TRUE(found);
    // A pasted label in the header is its own piece in the secondary colour.
    const std::string body = std::string(1200, 'p');
    Json display = {{"content", Json::array({{{"type", "qarv.collapsed_paste"},
                                              {"start", 2},
                                              {"chars", 1200},
                                              {"hash", collapsed_pastes::fingerprint(body)}}})}};
    r.message = collapsed_pastes::collapse_marked("x " + body, display);
    const auto header = rewind::rows(r).front();
    ASSERT_GE(header.size(), 2u);
    EXPECT_EQ(header.back().text, "[Pasted 1200 characters]");
    EXPECT_EQ(header.back().style.fg, theme::secondary());
}

}  // namespace
}  // namespace qarv::ui
