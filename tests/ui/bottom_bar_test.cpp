/*
 * Checks the one-row bottom bar by drawing it into a buffer and reading the row back as text. Each
 * case describes the bar in a BarView, and the draw helper returns the row together with what
 * drawing did to the selection and which texts it sent to be copied. Times are set relative to the
 * view's own now, so the quit prompt needs no waiting.
 */
#include "ui/bottom_bar.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
using namespace std::chrono_literals;
using tui::Rect;
using ui::selection::state::BarSelection;
using ui::bottom_bar::BarView;
using ui::selection::state::Granularity;

TEST(BottomBar, FormatTokenCount) {
    // Counts are cut, not rounded: 1999 is still 1k and 999999 is 999k. One decimal appears from a
    // million on.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1k"}, {1999, "1k"}, {999999, "999k"}, {1000000, "1.0M"}, {2500000, "2.5M"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(ui::bottom_bar::format_token_count(n), want) << n;
}

struct Drawn {
    std::string row;
    std::optional<BarSelection> selection;
    std::vector<std::string> copies;
};

Drawn draw(const BarView& v, std::uint16_t width, std::optional<BarSelection> sel = std::nullopt,
           const EnvLookup& env = test::fake_env({{"HOME", "/home/ada"}})) {
    Drawn d;
    // Drawing updates the selection in place, so it works on the copy in the result, where a test
    // can see it changed or cleared.
    d.selection = std::move(sel);
    tui::Buffer buf(Rect(0, 0, width, 1));
    ui::mouse::Regions regions;
    ui::bottom_bar::draw(v, d.selection, true, [&](const std::string& t) { d.copies.push_back(t); }, regions, buf,
                         Rect(0, 0, width, 1), env);
    d.row = test::row_text(buf, 0);
    return d;
}

TEST(BottomBar, Snapshots) {
    ui::theme::registry::set_active_index(11);
    BarView v;
    v.cwd = "/home/ada/src/qarv";
    v.pid = 4242;
    v.context_tokens = 250000;
    v.context_window = 200000;
    struct Case {
        const char* name;
        BarView view;
        std::uint16_t width;
        std::string want;
    };
    BarView no_window = v;
    no_window.context_window = 0;
    BarView quitting = v;
    quitting.quit = ui::bottom_bar::QuitConfirmation{"Ctrl+C", "2 queued", v.now - 500ms};
    BarView quit_expired = quitting;
    // The quit prompt still shows at 500ms, but at exactly one second it has lapsed and the path
    // is back.
    quit_expired.quit->armed_at = v.now - 1s;
    BarView quit_plain = quitting;
    quit_plain.quit->message.clear();
    // The left part keeps its place and the right part is cut. At width 60 the parts take 21 and
    // 23 columns, which leaves 16 blanks; at 30 one blank and eight columns of the right part
    // remain. 250k of 200k would be 125%, but the figure stops at 100.
    const Case cases[] = {
        {"full", v, 60, "~/src/qarv [PID 4242]" + std::string(16, ' ') + "250k/200k tokens (100%)"},
        {"no window", no_window, 60, "~/src/qarv [PID 4242]"},
        {"narrow", v, 15, "~/src/qarv [PID"},
        {"cut right", v, 30, "~/src/qarv [PID 4242] 250k/200"},
        {"quit", quitting, 80, "Press Ctrl+C again to quit (2 queued) [PID 4242]" + std::string(9, ' ') + "250k/200k tokens (100%)"},
        {"quit cut", quitting, 70, "Press Ctrl+C again to quit (2 queued) [PID 4242] 250k/200k tokens (100"},
        {"quit expired", quit_expired, 60, "~/src/qarv [PID 4242]" + std::string(16, ' ') + "250k/200k tokens (100%)"},
        {"quit no message", quit_plain, 61, "Press Ctrl+C again to quit [PID 4242] 250k/200k tokens (100%)"},
    };
    for (const auto& c : cases) EXPECT_EQ(draw(c.view, c.width).row, c.want) << c.name;

    BarView none;
    EXPECT_EQ(draw(none, 40).row, "- [PID 0]");
    // Replay shows a fixed path and a PID of 0 in place of the values set in v.
    BarView replaying = v;
    replaying.replaying = true;
    replaying.context_window = 0;
    EXPECT_EQ(draw(replaying, 40).row, "/test/workdir [PID 0]");
}

TEST(BottomBar, SelectionRangesAndCopy) {
    ui::theme::registry::set_active_index(11);
    BarView v;
    v.cwd = "/work/project";
    v.pid = 7;
    struct Case {
        const char* name;
        std::uint16_t anchor, cursor;
        Granularity g;
        std::optional<std::string> text;  // none: selection cleared
    };
    // "/work/project [PID 7]"
    const Case cases[] = {
        {"backwards", 19, 6, Granularity::Characters, "project [PID 7"},
        {"words", 8, 8, Granularity::Words, "project"},
        {"lines", 3, 3, Granularity::Lines, "/work/project [PID 7]"},
        {"right of the bar", 45, 50, Granularity::Characters, std::nullopt},
    };
    for (const auto& c : cases) {
        // The selection starts with no text and a pending copy; drawing must fill in the text,
        // copy it once and clear the flag. Both ends are included and may come in either order:
        // columns 19 to 6 give "project [PID 7".
        auto d = draw(v, 40, BarSelection{c.anchor, c.cursor, c.g, "", true});
        if (!c.text) {
            EXPECT_FALSE(d.selection.has_value()) << c.name;
            EXPECT_TRUE(d.copies.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(d.selection.has_value()) << c.name;
        EXPECT_EQ(d.selection->text, *c.text) << c.name;
        EXPECT_FALSE(d.selection->copy_pending) << c.name;
        EXPECT_EQ(d.copies, std::vector<std::string>{*c.text}) << c.name;
    }
}

}  // namespace
