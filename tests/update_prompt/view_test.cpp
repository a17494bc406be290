// The update dialog's frames, read back as text rows, and the styles of its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"
#include "update_prompt/view.hpp"

namespace {

using namespace qarv;
using namespace qarv::update_prompt;
using update_notifier::gateway::UpdateSource;

// The mascot is built with the same argument for each frame, which keeps its braille rows
// repeatable enough to compare as text.
tui::Buffer drawn(const UpdatePromptState& state, std::uint16_t w, std::uint16_t h) {
    tui::Buffer buf(tui::Rect(0, 0, w, h));
    tui::Frame frame(buf, buf.area());
    view::draw(frame, state, view::PetitMewlo(7));
    return buf;
}

UpdatePromptState state_of(UpdatePromptMode mode = UpdatePromptMode::Startup) {
    return UpdatePromptState::make("2.26.0", "2.27.0", mode, UpdateSource::PyPI);
}

// The bar after each row makes trailing spaces and missing rows visible when a comparison fails,
// and the whole screen is compared as one string.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "|\n";
    return out;
}

// The box is 70 columns wide on an 80 column screen: five columns of margin, a border, 68 columns
// inside and the other border.
const std::string kEdge = "────────────────────────────────────────────────────────────────────";
const std::string kBlank = "     │                                                                    │";

TEST(UpdateDialogView, Goldens) {
    auto choosing = state_of();
    // The choice view has 11 rows, so (24 - 11) / 2 leaves 6 empty rows above it, rounded down.
    // Rows outside the box are expected as empty strings, without their spaces.
    std::vector<std::string> want(6, "");
    for (const std::string& row : {"     ╭" + kEdge + "╮", kBlank,
                                   std::string("     │                  A new Qarv release is available                   │"),
                                   std::string("     │                          2.26.0 → 2.27.0                           │"),
                                   kBlank,
                                   std::string("     │          › Update now      Continue with current version           │"),
                                   kBlank,
                                   std::string("     │                     ←→ navigate  Enter select                      │"),
                                   kBlank, kBlank, "     ╰" + kEdge + "╯"})
        want.push_back(row);
    // Fills up the rows below the box: 6 + 11 = 17, so 7 empty ones are added.
    want.resize(24);
    EXPECT_EQ(joined(test::rows_text(drawn(choosing, 80, 24))), joined(want));

    // The upgrade view: 13 rows, the mascot in three braille rows.
    auto updating = state_of();
    // Set directly instead of through a key, so this golden depends on the drawing alone.
    updating.updating = true;
    // With 13 rows, (24 - 13) / 2 leaves 5 above, so the box starts one row higher than in the
    // choice view.
    want.assign(5, "");
    for (const std::string& row : {"     ╭" + kEdge + "╮", kBlank,
                                   std::string("     │                  A new Qarv release is available                   │"),
                                   std::string("     │                          2.26.0 → 2.27.0                           │"),
                                   kBlank,
                                   std::string("     │                              ⡠⣒⠄  ⡔⢄⠔⡄                             │"),
                                   std::string("     │                             ⢸⠸⣀⡔⢉⠱⣃⡢⣂⡣                             │"),
                                   std::string("     │                              ⠉⠒⠣⠤⠵⠤⠬⠮⠆                             │"),
                                   kBlank,
                                   std::string("     │                       Updating zorvane-qarv…                       │"),
                                   kBlank, kBlank, "     ╰" + kEdge + "╯"})
        want.push_back(row);
    want.resize(24);
    EXPECT_EQ(joined(test::rows_text(drawn(updating, 80, 24))), joined(want));

    // 60 x 8: the box takes the whole screen and the lines are cut by it.
    auto narrow = state_of(UpdatePromptMode::CheckUpgrade);
    // Moves the marker to the second choice, so this frame covers the other selection as well as
    // the console wording.
    narrow.move_selection();
    const std::string edge60 = "──────────────────────────────────────────────────────────";
    const std::string blank60 = "│                                                          │";
    // Eight rows leave six inside the border. The key hint is the seventh inner row of the taller
    // box, so it is the line that drops out here.
    EXPECT_EQ(joined(test::rows_text(drawn(narrow, 60, 8))),
              joined({"╭" + edge60 + "╮", blank60, "│             A new Qarv release is available              │",
                      "│                     2.26.0 → 2.27.0                      │", blank60,
                      "│               Update now    › Cancel upgrade             │", blank60,
                      "╰" + edge60 + "╯"}));
}

// The coordinates are zero-based, column before row, and follow from the 80 x 24 golden above. The
// 31 column title starts at 6 + (68 - 31) / 2 = 24, on the third row of a box whose top is row 6,
// hence (24, 8). A change to the layout or the wording moves these cells.
TEST(UpdateDialogView, Styles) {
    ui::theme::set_active("ansi-dark");
    const tui::Buffer buf = drawn(state_of(), 80, 24);
    auto at = [&](std::uint16_t x, std::uint16_t y) { return buf.cell(x, y)->style(); };
    // Screen background everywhere, the border in the blurred border colour.
    EXPECT_EQ(at(0, 0).bg, ui::theme::screen_style().bg);
    // The top left corner of the box.
    EXPECT_EQ(at(5, 6).fg, ui::theme::border_blurred());
    // Title: primary and bold; versions: foreground, not dimmed.
    EXPECT_EQ(at(24, 8).fg, ui::theme::primary());
    EXPECT_TRUE(at(24, 8).add_modifier.contains(tui::Modifier::BOLD));
    EXPECT_EQ(at(32, 9).fg, ui::theme::foreground());
    EXPECT_FALSE(at(32, 9).add_modifier.contains(tui::Modifier::DIM));
    // The selected choice is bold, the other is not; the key hint is muted.
    EXPECT_TRUE(at(18, 11).add_modifier.contains(tui::Modifier::BOLD));
    // Column 34 is the first letter of the second choice, on the same row as the first.
    EXPECT_FALSE(at(34, 11).add_modifier.contains(tui::Modifier::BOLD));
    EXPECT_EQ(at(34, 11).fg, ui::theme::foreground());
    // Column 30 is the first letter of the word after the arrows in the hint row.
    EXPECT_EQ(at(30, 13).fg, ui::theme::muted_style().fg);
}

}  // namespace
