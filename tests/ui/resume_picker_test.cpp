#include "ui/resume_picker.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/tui_buffer.hpp"
#include "tui/unicode.hpp"
#include "ui/frame_layout.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::resume_picker {
namespace {

using qarv::resume_picker::Session;

constexpr std::uint64_t kPickerNow = 10'000'000'000;

State picker_with(std::size_t n) {
    State s;
    s.open = true;
    for (std::size_t i = 0; i < n; ++i)
        s.sessions.push_back(Session{fmt::format("{:08}-id", i), fmt::format("Title {}", i), "", kPickerNow - i * 60'000,
                                     std::nullopt});
    return s;
}

struct PickerDrawn {
    ui::mouse::Regions regions;
    tui::Buffer buf;
    std::vector<std::string> rows;

    PickerDrawn(State& s, tui::Rect area, std::uint16_t buf_w, std::uint16_t buf_h,
                std::optional<std::string> current = std::nullopt)
        : buf(tui::Rect(0, 0, buf_w, buf_h)) {
        ui::theme::registry::set_active_index(0);
        draw(s, current, kPickerNow, Surroundings{}, regions, buf, area);
        rows = test::rows_text(buf);
    }
};

std::string boxed(const std::string& inner, std::size_t width = 80) {
    std::string out = "│" + inner;
    // Columns, not bytes: the help row holds two arrows.
    const std::size_t shown = static_cast<std::size_t>(tui::display_width(out));
    out += std::string(width - 1 - shown, ' ');
    return out + "│";
}

TEST(ResumePickerDrawing, TheBoxAt80x24) {
    State s;
    s.folder = "/home/me/project";
    s.sessions = {Session{"aaaaaaaa-1111", "First", "", kPickerNow - 300'000, "/home/me/project"},
                  Session{"bbbbbbbb-2222", "", "the preview text", kPickerNow - 7'200'000, std::nullopt},
                  Session{"cc", "", "", kPickerNow + 5, std::nullopt}};
    s.selected = 1;
    s.confirm_delete = "cc";
    PickerDrawn d(s, tui::Rect(0, 0, 80, 24), 80, 24);
    // A box of 9 rows (3 rows + 6) above the bottom bar.
    ASSERT_EQ(d.rows[14].substr(0, 3), "┌");
    EXPECT_EQ(d.rows[15], boxed(" local /home/me/project"));
    EXPECT_EQ(d.rows[16], boxed(""));
    EXPECT_EQ(d.rows[17], boxed("  5m ago      aaaaaaaa  First"));
    EXPECT_EQ(d.rows[18], boxed("  2h ago      bbbbbbbb  the preview text"));
    EXPECT_EQ(d.rows[19], boxed("  just now    cc        Press d again to delete"));
    EXPECT_EQ(d.rows[20], boxed(""));
    EXPECT_EQ(d.rows[21], boxed(" ↑↓/jk Navigate  Enter Select  d Delete  Esc Cancel"));
    EXPECT_EQ(d.rows[22].substr(0, 3), "└");
    // The selected row's highlight runs to the text area's right edge (column 77).
    EXPECT_EQ(d.buf.cell(3, 18)->bg, ui::theme::block_cursor_bg());
    EXPECT_EQ(d.buf.cell(76, 18)->bg, ui::theme::block_cursor_bg());
    EXPECT_NE(d.buf.cell(77, 18)->bg, ui::theme::block_cursor_bg());
    EXPECT_NE(d.buf.cell(3, 17)->bg, ui::theme::block_cursor_bg());
    // The "d" of the confirmation in the primary colour.
    EXPECT_EQ(d.buf.cell(31, 19)->fg, ui::theme::primary());
    EXPECT_EQ(d.regions.target_at(40, 18), std::optional<ui::mouse::MouseTarget>(ui::mouse::MouseTarget::ResumePicker));
}

TEST(ResumePickerDrawing, LoadingAndTheCurrentSessionsRefusal) {
    State s;
    // A box of 7 rows (at least one row + 6).
    PickerDrawn empty(s, tui::Rect(0, 0, 80, 24), 80, 24);
    EXPECT_EQ(empty.rows[16].substr(0, 3), "┌");
    EXPECT_EQ(empty.rows[17], boxed(" local this folder"));
    EXPECT_EQ(empty.rows[19], boxed("  Loading sessions..."));

    // Squeezed by a low terminal: a box of 6 rows still says it loads; in a
    // box of 5 that row is the help's.
    std::set<std::size_t> seen;
    for (std::uint16_t h = 6; h <= 16; ++h) {
        State low;
        PickerDrawn d(low, tui::Rect(0, 0, 80, h), 80, h);
        std::size_t top = 0;
        while (top < d.rows.size() && d.rows[top].rfind("┌", 0) != 0) ++top;
        std::size_t bottom = top;
        while (bottom < d.rows.size() && d.rows[bottom].rfind("└", 0) != 0) ++bottom;
        if (bottom >= d.rows.size()) continue;
        const std::size_t box = bottom - top + 1;
        if (box != 5 && box != 6) continue;
        seen.insert(box);
        if (box == 6) {
            EXPECT_EQ(d.rows[top + 3], boxed("  Loading sessions...")) << h;
        } else {
            EXPECT_EQ(d.rows[top + 3], boxed(" ↑↓/jk Navigate  Enter Select  d Delete  Esc Cancel")) << h;
        }
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{5, 6}));

    State c = picker_with(1);
    c.confirm_delete = c.sessions[0].id;
    PickerDrawn refused(c, tui::Rect(0, 0, 80, 24), 80, 24, c.sessions[0].id);
    EXPECT_NE(refused.rows[19].find("Can't delete current session"), std::string::npos) << refused.rows[19];
}

TEST(ResumePickerDrawing, ALongListScrollsWithItsBar) {
    State s = picker_with(40);
    s.sessions[39].title = std::string(100, 'x');
    s.selected = 39;
    PickerDrawn d(s, tui::Rect(0, 0, 80, 24), 80, 24);
    // Three visible rows: the selection is the last of them.
    EXPECT_EQ(s.scroll, 37u);
    EXPECT_NE(d.rows[17].find("00000037"), std::string::npos);
    EXPECT_NE(d.rows[19].find("00000039"), std::string::npos);
    // The bar takes column 76 and the text stops before it.
    EXPECT_TRUE(d.regions.scrollbar_at(76, 18));
    // 100 x cut to columns 25..75 with an ellipsis, the bar at 76, blanks to the border.
    EXPECT_NE(d.rows[19].find(std::string(50, 'x') + "…"), std::string::npos) << d.rows[19];
    EXPECT_EQ(d.rows[19].find(std::string(51, 'x')), std::string::npos) << d.rows[19];
}

TEST(ResumePickerDrawing, LowBoxesDrawLess) {
    std::set<std::uint16_t> seen;
    for (std::uint16_t height = 6; height <= 13; ++height) {
        State s = picker_with(5);
        const auto chunks = frame_layout::bottom_app_chunks(tui::Rect(0, 0, 60, height), 3,
                                                            box_height(5, height), false);
        const std::uint16_t h = chunks.panel.height;
        if (h < 4 || h > 7) continue;
        SCOPED_TRACE(h);
        seen.insert(h);
        PickerDrawn d(s, tui::Rect(0, 0, 60, height), 60, height);
        const std::string all = [&] {
            std::string joined;
            for (const auto& r : d.rows) joined += r + "\n";
            return joined;
        }();
        EXPECT_EQ(all.find("┌") != std::string::npos, h >= 5);
        EXPECT_EQ(all.find("Navigate") != std::string::npos, h >= 5);
        EXPECT_EQ(all.find("00000000") != std::string::npos, h >= 7);
    }
    EXPECT_EQ(seen, (std::set<std::uint16_t>{4, 5, 6, 7}));
}

TEST(ResumePickerDrawing, NarrowBoxesStayInside) {
    for (std::uint16_t w = 10; w <= 30; ++w) {
        SCOPED_TRACE(w);
        State s = picker_with(3);
        s.folder = "/a/very/long/folder/name/that/does/not/fit";
        s.confirm_delete = s.sessions[0].id;
        PickerDrawn d(s, tui::Rect(0, 0, w, 24), 40, 24);
        for (std::uint16_t y = 0; y < 24; ++y)
            for (std::uint16_t x = w; x < 40; ++x) ASSERT_EQ(d.buf.cell(x, y)->symbol(), " ") << x << "," << y;
        for (std::uint16_t y = 15; y < 22; ++y) EXPECT_EQ(d.buf.cell(w - 1, y)->symbol(), "│") << y;
    }
}

TEST(ResumePickerDrawing, RelativeAges) {
    const std::pair<std::int64_t, const char*> rows[] = {
        {0, "just now"},          {59'999, "just now"},        {60'000, "1m ago"},
        {3'599'999, "59m ago"},   {3'600'000, "1h ago"},       {86'399'999, "23h ago"},
        {86'400'000, "1d ago"},   {604'799'999, "6d ago"},     {604'800'000, "1w ago"},
        {-5'000, "just now"},  // in the future
    };
    for (const auto& [age, text] : rows)
        EXPECT_EQ(relative_time(static_cast<std::uint64_t>(static_cast<std::int64_t>(kPickerNow) - age), kPickerNow), text)
            << age;
    // A missing or negative "updatedAt" reads as 0: many weeks.
    EXPECT_EQ(relative_time(0, kPickerNow), "16w ago");
}

TEST(ResumePickerDrawing, ScrollReconciliation) {
    struct ScrollRow {
        std::size_t scroll, selected, rows, visible;
        bool detached;
        std::size_t want;
    };
    const ScrollRow rows[] = {
        {0, 5, 10, 3, false, 3},   // below the window: the selection becomes the last row
        {6, 2, 10, 3, false, 2},   // above: the window moves up to it
        {2, 3, 10, 3, false, 2},   // inside: stays
        {9, 9, 10, 3, false, 7},   // clamped to the last full window
        {0, 0, 2, 3, false, 0},    // fewer rows than the window
        {5, 0, 10, 3, true, 5},    // detached: only clamped
        {20, 0, 10, 3, true, 7},
    };
    for (const auto& r : rows)
        EXPECT_EQ(reconcile_scroll(r.scroll, r.selected, r.rows, r.visible, r.detached), r.want)
            << r.scroll << " " << r.selected << " " << r.detached;
}

}  // namespace
}  // namespace qarv::ui::resume_picker
