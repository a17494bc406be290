/*
 * Checks how attention requests, focus, running state and settings become a window title and a
 * bell. The setters change the notifier's state and mark its title as dirty; take_pending then
 * hands out the owed bytes, the bell before the title sequence, and clears them, so a second call
 * returns nothing. Times are passed in as arguments, which lets the bell's rate limit be tested
 * without sleeping. The last two tests read the settings and the newest title from JSON.
 */
#include "terminal/terminal_notifier.hpp"

#include <gtest/gtest.h>

#include "event_loop/app.hpp"

namespace qarv::terminal_notifier {
namespace {

using namespace std::chrono_literals;
using server::json::Json;

// A fixed time, so no result depends on the real clock. At 100 s past the epoch, even the case
// that steps back 3 s stays above zero.
const Instant t0 = Instant{} + 100s;

// Draining the pending bytes at the end removes the title a new notifier owes, so what a test
// reads later comes from its own steps.
TerminalNotifier notifier(bool enabled, bool tab_status, bool focused) {
    TerminalNotifier n;
    n.configure(enabled, tab_status);
    n.set_focus(focused);
    take_pending(n);
    return n;
}

TEST(TerminalNotifier, DefaultTitleIsTrimmedAndOnlyAChangeRewritesIt) {
    struct Case {
        const char* name;
        std::string given;
        std::string stored;
    };
    // Trimming covers more than ASCII blanks: U+3000, U+00A0 and the control separators 0x1c and
    // 0x1f go too. If nothing is left, the title falls back to "Qarv".
    for (const Case& c : {Case{"spaces_and_tabs", " \t  \t", "Qarv"}, Case{"empty", "", "Qarv"},
                          Case{"padded", "  My task \t", "My task"},
                          Case{"unicode_space_and_separators", "\u3000\x1f task\u00a0\x1c", "task"}}) {
        TerminalNotifier n;
        // A new notifier already shows "Qarv", so a different title has to be stored first for the
        // two fallback cases to count as a change.
        n.set_default_title("something else");
        // Cleared by hand, so that just the next call can set it again.
        n.title_dirty = false;
        n.set_default_title(c.given);
        EXPECT_EQ(n.default_title, c.stored) << c.name;
        EXPECT_TRUE(n.title_dirty) << c.name;
    }
    // The comparison is made after trimming: "  Task " becomes the stored "Task", so no rewrite is
    // due.
    TerminalNotifier same;
    same.set_default_title("Task");
    same.title_dirty = false;
    same.set_default_title("  Task ");
    EXPECT_FALSE(same.title_dirty);
}

// The marks ">> " and "? " need tab_status, while the labels after the title need notifications
// enabled and the focus elsewhere. With tab_status on and the focus lost, the label stands alone,
// without the "? " mark.
TEST(TerminalNotifier, TitleByAttentionTabStateAndFocus) {
    struct Case {
        const char* name;
        bool enabled, tab_status, focused;
        // Empty means that notify is not called at all.
        std::optional<Attention> notified;
        bool running;
        std::string title;
    };
    for (const Case& c : {
             Case{"plain", true, false, true, std::nullopt, false, "Task"},
             Case{"working_mark", true, true, true, std::nullopt, true, ">> Task"},
             Case{"working_without_tab_status", true, false, true, std::nullopt, true, "Task"},
             Case{"waiting_mark_while_focused", true, true, true, Attention::ActionRequired, false, "? Task"},
             Case{"unfocused_action_required", true, true, false, Attention::ActionRequired, false,
                  "Task - Action Required"},
             Case{"unfocused_task_complete", true, false, false, Attention::TaskComplete, false,
                  "Task - Task Complete"},
             Case{"disabled_never_labels", false, false, false, Attention::TaskComplete, false, "Task"},
         }) {
        TerminalNotifier n = notifier(c.enabled, c.tab_status, c.focused);
        n.set_default_title("Task");
        // Comes before notify, because a running-state change clears the attention and would wipe
        // the label under test.
        n.set_running(c.running);
        if (c.notified) n.notify(*c.notified, t0);
        EXPECT_EQ(n.title(), c.title) << c.name;
    }
}

TEST(TerminalNotifier, BellRingsAtMostOnceASecond) {
    struct Case {
        const char* name;
        bool enabled, focused;
        // Added to t0 for the second notification; a negative gap stands for a clock that jumped
        // back, which must not ring again.
        std::chrono::milliseconds gap;
        int bells;
    };
    for (const Case& c : {Case{"half_a_second_apart", true, false, 500ms, 1},
                          Case{"one_and_a_half_seconds_apart", true, false, 1500ms, 2},
                          Case{"clock_moved_back", true, false, -3000ms, 1},
                          Case{"focused", true, true, 1500ms, 0}, Case{"disabled", false, false, 1500ms, 0}}) {
        TerminalNotifier n = notifier(c.enabled, false, c.focused);
        int bells = 0;
        n.notify(Attention::TaskComplete, t0);
        // Looks at the first byte because the title sequence itself ends in 0x07: a search through
        // the whole string would count a bell where there is just a title. The bool adds 0 or 1.
        bells += take_pending(n).starts_with('\x07');
        n.notify(Attention::TaskComplete, t0 + c.gap);
        // At 500 ms the second bell is held back and the total stays 1; at 1500 ms it rings and
        // the total is 2.
        bells += take_pending(n).starts_with('\x07');
        EXPECT_EQ(bells, c.bells) << c.name;
    }
}

TEST(TerminalNotifier, FocusChangesAndAttention) {
    // Attention that came while focused is never set, so losing the focus shows no label.
    TerminalNotifier n = notifier(true, false, true);
    n.notify(Attention::ActionRequired, t0);
    n.set_focus(false);
    EXPECT_EQ(n.title(), "Qarv");

    // Regaining the focus clears the label; a running-state change does too.
    n.notify(Attention::TaskComplete, t0);
    EXPECT_EQ(n.title(), "Qarv - Task Complete");
    n.set_focus(true);
    // The attention itself is reset, not merely hidden, so losing the focus again would not bring
    // the label back.
    EXPECT_EQ(n.attention, Attention::None);
    // The focus has to go first, since an attention raised while focused sets no label and there
    // would be nothing for restore_running to clear.
    n.set_focus(false);
    n.notify(Attention::TaskComplete, t0 + 2s);
    n.restore_running(false);
    EXPECT_EQ(n.title(), "Qarv");
}

TEST(TerminalNotifierFlush, ExactBytesOnlyWhenSomethingIsPending) {
    TerminalNotifier n;
    EXPECT_EQ(take_pending(n), "\x1b]0;Qarv\x07") << "a new notifier writes its title once";
    EXPECT_EQ(take_pending(n), "");

    // The bytes c2 9b are U+009B, a control character encoded in two bytes, and both must go
    // together. The plain space before them stays, which gives "Mytask ok".
    n.set_default_title("My\x1btask\x07 \xc2\x9bok");
    EXPECT_EQ(take_pending(n), "\x1b]0;Mytask ok\x07") << "control characters never reach the terminal";

    n = notifier(true, false, false);
    n.notify(Attention::TaskComplete, t0);
    // The bell comes first and the title sequence, ESC ]0; up to BEL, follows it in the same
    // string.
    EXPECT_EQ(take_pending(n), "\x07\x1b]0;Qarv - Task Complete\x07");
    n.notify(Attention::TaskComplete, t0 + 200ms);  // no bell yet, the title is rewritten
    EXPECT_EQ(take_pending(n), "\x1b]0;Qarv - Task Complete\x07");
    // Forces the same text out once more though nothing in it changed; the call after that is
    // empty again.
    n.invalidate_title();
    EXPECT_EQ(take_pending(n), "\x1b]0;Qarv - Task Complete\x07");
    EXPECT_EQ(take_pending(n), "");
}

TEST(TerminalNotifierSettings, ReadFromTheRuntimeValue) {
    struct Case {
        const char* name;
        Json config;
        bool enabled, tab_status;
    };
    // Just a JSON false switches a setting off. A missing member, a null and even the string "no"
    // leave it on.
    for (const Case& c : {Case{"missing_is_on", Json::object(), true, true},
                          Case{"booleans", Json{{"enableNotifications", false}, {"experimentalEnableTabStatus", true}},
                               false, true},
                          Case{"null_and_string_are_on",
                               Json{{"enableNotifications", nullptr}, {"experimentalEnableTabStatus", "no"}}, true,
                               true}}) {
        app::App app;
        // Starts from the opposite of the expected values, so a setting that configure failed to
        // write would show up.
        app.notifier.configure(!c.enabled, !c.tab_status);
        app.notifier.title_dirty = false;
        configure(app, Json{{"runtime", {{"config", c.config}}}});
        EXPECT_EQ(app.notifier.enabled, c.enabled) << c.name;
        EXPECT_EQ(app.notifier.tab_status, c.tab_status) << c.name;
        // The title depends on both settings, so reading them has to schedule a rewrite.
        EXPECT_TRUE(app.notifier.title_dirty) << c.name;
    }
}

// The last add, replace or remove on "/title" decides. After add A and remove, the result is empty
// rather than A, because a removal does not fall back to the older value. A "test" operation and
// other paths are passed over, and a value that is not a string gives no title.
TEST(TerminalNotifierSettings, UpdatedTitleTakesTheNewestTitleOperation) {
    struct Case {
        const char* name;
        Json params;
        std::optional<std::string> title;
    };
    auto op = [](const char* kind, const char* path, Json value) {
        return Json{{"op", kind}, {"path", path}, {"value", std::move(value)}};
    };
    for (const Case& c : {
             Case{"replace", Json{{"patch", Json::array({op("replace", "/title", "A")})}}, "A"},
             Case{"newest_wins", Json{{"patch", Json::array({op("add", "/title", "A"), op("replace", "/title", "B")})}},
                  "B"},
             Case{"newest_is_a_removal",
                  Json{{"patch", Json::array({op("add", "/title", "A"), op("remove", "/title", nullptr)})}},
                  std::nullopt},
             Case{"other_paths_and_ops_skipped",
                  Json{{"patch", Json::array({op("add", "/title", "A"), op("test", "/title", "X"),
                                              op("add", "/name", "Y")})}},
                  "A"},
             Case{"not_a_string", Json{{"patch", Json::array({op("add", "/title", 5)})}}, std::nullopt},
             Case{"no_patch", Json{{"title", "A"}}, std::nullopt},
         }) {
        EXPECT_EQ(updated_title(c.params), c.title) << c.name;
    }
}

}  // namespace
}  // namespace qarv::terminal_notifier
