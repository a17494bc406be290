/*
 * Checks the rule that quitting takes a second press of the same key less than one second after
 * the first. Every time is passed in as an offset from a fixed instant, so the edges of the window
 * are exact and nothing sleeps. Each case arms a new manager and then asks it whether a press
 * confirms, or which hint to show.
 */
#include "event_loop/quit_manager.hpp"

#include <gtest/gtest.h>

namespace qarv::quit_manager {
namespace {

using namespace std::chrono_literals;

// Far enough from the clock's zero that the case with -5000 ms still gives a positive time, 95 s.
const Instant t0 = Instant{} + 100s;

TEST(QuitManager, ConfirmationWindowAndKinds) {
    struct Case {
        const char* name;
        QuitKind armed;
        std::chrono::milliseconds later;
        QuitKind pressed;
        bool confirmed;
    };
    // 999 ms confirms and 1000 ms does not, so the window excludes its end.
    for (const Case& c : {
             Case{"same_key_within_a_second", QuitKind::CtrlC, 999ms, QuitKind::CtrlC, true},
             Case{"same_key_at_one_second", QuitKind::CtrlC, 1000ms, QuitKind::CtrlC, false},
             Case{"same_key_after_1_2_s", QuitKind::CtrlD, 1200ms, QuitKind::CtrlD, false},
             Case{"other_key_is_no_confirmation", QuitKind::CtrlD, 100ms, QuitKind::CtrlC, false},
             Case{"ctrl_d_after_ctrl_c", QuitKind::CtrlC, 100ms, QuitKind::CtrlD, false},
             Case{"clock_moved_back_counts_as_age_zero", QuitKind::CtrlC, -5000ms, QuitKind::CtrlC, true},
         }) {
        QuitManager q;
        q.request_confirmation(c.armed, 0, t0);
        EXPECT_EQ(q.is_confirmed(c.pressed, t0 + c.later), c.confirmed) << c.name;
    }
}

TEST(QuitManager, ArmingReplacesAndCancelDrops) {
    QuitManager q;
    EXPECT_FALSE(q.active(t0));
    EXPECT_FALSE(q.hint(t0));
    q.request_confirmation(QuitKind::CtrlC, 0, t0);
    // Replaces the kind and restarts the window: 1800 ms is 900 ms after this arming, but would be
    // too late counted from the first.
    q.request_confirmation(QuitKind::CtrlD, 2, t0 + 900ms);
    EXPECT_FALSE(q.is_confirmed(QuitKind::CtrlC, t0 + 950ms));
    EXPECT_TRUE(q.is_confirmed(QuitKind::CtrlD, t0 + 1800ms)) << "the window starts at the newest arming";
    q.cancel_confirmation();
    // Only 100 ms after the second arming, so the cancel and not the time explains the result.
    EXPECT_FALSE(q.active(t0 + 1000ms));
}

TEST(QuitManager, HintNamesTheKeyAndTheQueuedPrompts) {
    struct Case {
        QuitKind kind;
        std::size_t queued;
        const char* key;
        const char* extra;
    };
    // No queued prompts give an empty extra, and one takes the singular.
    for (const Case& c : {Case{QuitKind::CtrlC, 0, "Ctrl+C", ""},
                          Case{QuitKind::CtrlC, 1, "Ctrl+C", "1 queued message will be discarded"},
                          Case{QuitKind::CtrlD, 3, "Ctrl+D", "3 queued messages will be discarded"}}) {
        QuitManager q;
        q.request_confirmation(c.kind, c.queued, t0);
        auto hint = q.hint(t0 + 500ms);
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->key, c.key);
        EXPECT_EQ(hint->extra, c.extra);
        EXPECT_FALSE(q.hint(t0 + 1001ms)) << "the hint goes with the window";
    }
}

}  // namespace
}  // namespace qarv::quit_manager
