#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/voice_app.hpp"

namespace qarv::ui {
namespace {

// A row of the dialog's box: the text padded to the inner width between the
// borders and their one-column margins.
std::string voice_box_row(const std::string& text, std::size_t inner) {
    std::size_t columns = 0;
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
    return "│ " + text + std::string(inner - columns, ' ') + " │";
}

std::string voice_box_edge(const char* left, const char* right, std::size_t inner) {
    std::string out = left;
    for (std::size_t i = 0; i < inner + 2; ++i) out += "─";
    return out + right;
}

TEST(VoiceDialogDraw, TheBoxIsAsTallAsItsWrappedLines) {
    qarv::voice_app::Dialog dialog;
    dialog.open = true;
    dialog.drafts = {false, true};
    dialog.row = 1;
    Surroundings around;
    around.transcript_empty = false;
    around.bottom_bar = [](tui::Buffer& b, tui::Rect r) { b.set_string(r.x, r.y, "bottom bar", {}); };

    tui::Buffer buf(tui::Rect(0, 0, 30, 20));
    ui::mouse::Regions regions;
    voice_app::draw(dialog, around, regions, buf, buf.area());

    // 26 columns inside: the narrator row and the help wrap, 9 rows of text.
    constexpr std::size_t kInner = 26;
    const std::vector<std::string> box{
        voice_box_edge("┌", "┐", kInner),
        voice_box_row("Voice Settings", kInner),
        voice_box_row("", kInner),
        voice_box_row("  Voice mode: Off", kInner),
        voice_box_row("› Narrator (experimental):", kInner),
        voice_box_row("On", kInner),
        voice_box_row("", kInner),
        voice_box_row("↑↓/jk navigate", kInner),
        voice_box_row("Space/Enter toggle  Esc", kInner),
        voice_box_row("exit", kInner),
        voice_box_edge("└", "┘", kInner),
    };
    const auto rows = test::rows_text(buf);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 8, rows.begin() + 19), box);
    EXPECT_EQ(rows[19], "bottom bar");
    EXPECT_EQ(voice_app::box_height(dialog, 100), 8u);  // nothing wraps
    EXPECT_EQ(regions.target_at(3, 10), ui::mouse::MouseTarget::Background);  // the panel is inert
}

}  // namespace
}  // namespace qarv::ui
