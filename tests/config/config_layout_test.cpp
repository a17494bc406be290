/*
 * Checks the settings screen's panel and list widths for a wide and a narrow terminal.
 */
#include "config/config_layout.hpp"

#include <gtest/gtest.h>

namespace qarv::config_layout {
namespace {

TEST(SettingsGeometry, PanelAndListWidths) {
    const Geometry wide = geometry(tui::Rect(0, 0, 100, 30));
    EXPECT_EQ(wide.panel.width, 92);
    EXPECT_EQ(wide.list.width, 76);
    // The 92-column panel less 3 on each side leaves 86, and the 76-column list leaves 10 of
    // those, 5 per side.
    EXPECT_EQ(wide.list.x, wide.panel.x + 3 + 5);  // centred in the panel
    const Geometry narrow = geometry(tui::Rect(0, 0, 60, 20));
    EXPECT_EQ(narrow.panel.width, 57);
    EXPECT_EQ(narrow.list.width, 51);
}

}  // namespace
}  // namespace qarv::config_layout
