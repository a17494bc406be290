/*
 * Exercises the loading indicator from its parts up to the drawn rows: the elapsed-time text, the
 * label and clock of the animation, its colour phase, the snake, and last the whole indicator
 * line. Time points are handed in as arguments, so no test sleeps or depends on how long it runs.
 * The animation is moved on by explicit tick() calls. The line test goes through draw_row, which
 * builds a fresh animation per case, so no case inherits frames from the one before.
 */
#include "ui/loading.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
using namespace std::chrono_literals;
using ui::loading::IndicatorView;
using ui::loading::LoadingAnim;
using ui::loading::Status;

TEST(Loading, FormatElapsed) {
    // Once a larger unit appears the smaller ones stay, even at zero: 3600 gives "1h0m0s", and
    // 3661 = 3600 + 60 + 1 gives "1h1m1s".
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0s"}, {59, "59s"}, {60, "1m0s"}, {61, "1m1s"}, {3600, "1h0m0s"}, {3661, "1h1m1s"}};
    for (const auto& [s, want] : cases) EXPECT_EQ(ui::loading::format_elapsed(s), want);
}

TEST(Loading, ActionRequiredKeepsLabelAndPausesTheClock) {
    const auto t0 = ui::loading::Clock::now();
    LoadingAnim a("Generating");
    a.end_action_required(t0);  // nothing waiting: no change
    EXPECT_EQ(a.label(), "Generating");

    a.begin_action_required("Waiting for approval", t0 + 10s);
    a.begin_action_required("Waiting for approval", t0 + 12s);  // keeps the first pause start
    // A label set during the wait is held back: it shows only after end_action_required.
    a.set_label("Thinking");
    EXPECT_EQ(a.label(), "Waiting for approval");
    // The clock stands still from the first begin at 10s, so 30s still reads 10s. Ending at 25s
    // makes the pause 15s long, and 30 - 15 leaves the 15s expected below.
    EXPECT_EQ(a.elapsed(t0, t0 + 30s), 10s);
    a.end_action_required(t0 + 25s);
    EXPECT_EQ(a.label(), "Thinking");
    EXPECT_EQ(a.elapsed(t0, t0 + 30s), 15s);
    // A start later than now yields zero instead of a negative or wrapped duration.
    EXPECT_EQ(a.elapsed(t0 + 40s, t0 + 30s), 0s);
}

TEST(Loading, PhaseAdvancesOncePerSweep) {
    LoadingAnim a("Go");
    std::vector<int> phases;
    for (int i = 0; i < 45; ++i) {
        a.tick();
        // Samples after ticks 5, 10, ... 45. The phase climbs to 4, runs back to 0 and turns
        // again, without repeating either end.
        if (i % 5 == 4) phases.push_back(a.phase());
    }
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 4, 3, 2, 1, 0, 1}));
    EXPECT_EQ(a.color_at(0), ui::loading::GRADIENT[1]);
}

TEST(Loading, SnakeStaysOnTheGridWithoutOverlapping) {
    ui::loading::snake::Snake s(0xfeedbeef);
    bool saw_turn = false;
    for (int i = 0; i < 500; ++i) {
        s.tick();
        const auto& cells = s.cells();
        std::set<ui::braille_renderer::Dot> unique(cells.begin(), cells.end());
        // The set drops equal dots, so a smaller set means the snake crosses itself.
        ASSERT_EQ(unique.size(), cells.size());
        for (auto c : cells) ASSERT_TRUE(c.x >= 0 && c.x <= 3 && c.y >= 0 && c.y <= 3);
        // Four cells last for a single tick: the next one must bring the length back to three.
        if (cells.size() == 4) {
            saw_turn = true;
            s.tick();
            ASSERT_EQ(s.cells().size(), 3u);
        }
    }
    // Without this, a snake that never reached four cells would pass with the length check unused.
    EXPECT_TRUE(saw_turn);
}

std::string draw_row(const IndicatorView& v, std::uint16_t height = 2) {
    ui::theme::registry::set_active_index(11);
    LoadingAnim a("Thinking");
    tui::Buffer buf(tui::Rect(0, 0, 120, 3));
    ui::loading::draw(a, v, buf, tui::Rect(0, 0, 120, height));
    std::string out;
    // Reads all three buffer rows whatever the height, so text drawn outside the area would show.
    // Each row ends in "|", which makes a blank first row a leading "|".
    for (std::uint16_t y = 0; y < 3; ++y) out += test::row_text(buf, y) + "|";
    return out;
}

TEST(Loading, IndicatorLines) {
    const auto now = ui::loading::Clock::now();
    auto busy = [&] {
        IndicatorView v;
        v.status = Status::Busy;
        v.busy_since = now - 75s;
        v.now = now;
        return v;
    };
    // Taken from an animation that has not ticked, like the one in draw_row, so both show the same
    // snake frame.
    const std::string snake = LoadingAnim().snake().render();
    IndicatorView queued = busy();
    queued.has_removable_queued = true;
    queued.running_turn_known = true;
    IndicatorView typing = busy();
    typing.typing_pause = true;
    IndicatorView halted;
    halted.status = Status::Halted;
    halted.startup_error = "no app-server";
    IndicatorView idle;
    idle.status = Status::Idle;
    IndicatorView child = busy();
    child.viewed_child = ui::loading::ViewedChild{"Waiting for input"};
    struct Case {
        const char* name;
        IndicatorView v;
        std::uint16_t height;
        std::string want;
    };
    const Case cases[] = {
        {"busy", busy(), 2, "|" + snake + " Thinking… (1m15s Esc/Ctrl+C to interrupt)||"},
        {"queued", queued, 2,
         "|" + snake +
             " Thinking… (1m15s Esc to interrupt · Enter to steer · Ctrl+C to cancel last queued message)||"},
        {"typing", typing, 2, "|" + snake + " Thinking… (1m15s Esc/Ctrl+C to interrupt) typing detected, waiting…||"},
        {"halted on the last row", halted, 3, "|| Failed to initialize: no app-server|"},
        {"idle", idle, 2, "|||"},
        {"one row", busy(), 1, "|||"},
        {"viewed child", child, 2, "|" + snake + " Waiting for input||"},
    };
    for (const auto& c : cases) EXPECT_EQ(draw_row(c.v, c.height), c.want) << c.name;
}

}  // namespace
