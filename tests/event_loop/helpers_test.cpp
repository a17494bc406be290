/*
 * Checks the event loop's helper functions directly, with no loop running. The replay marker tests
 * push frames through a probe that keeps its state from one frame to the next, so the order of the
 * frames decides when a marker is due. The command tests send result payloads through
 * apply_command and look at the application state and the newest transcript entry. The last tests
 * pin the exact steps of scroll easing and the exact bytes of a synchronized draw.
 */
#include "event_loop/helpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/event/event.hpp"
#include "commands/simple.hpp"
#include "event_loop/app.hpp"
#include "utils/scroll.hpp"
#include "config/config.hpp"
#include "message_queue/events.hpp"
#include "config/theme_picker.hpp"
#include "startup/trust_folders.hpp"
#include "event_loop/view.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::event_loop::helpers {
namespace {

using app::App;
using app::Status;

// One frame's replay check over `app`; true when the marker was written.
struct MarkerProbe {
    // Collects the bytes of all frames of one probe, so a frame's own output is whatever was added
    // past the earlier size.
    tui::TestBackend out{10, 2};
    keys::LoopState state;

    // Runs the two calls in frame order: replay_marker decides on the state left by earlier
    // frames, then after_frame updates that state with the same flags. Swapping them would let a
    // frame's own flags alter the state its marker decision is based on.
    bool frame(const App& app, bool settle_busy, FrameFlags flags = {}) {
        const std::size_t before = out.bytes().size();
        replay_marker(app, state, true, settle_busy, flags.scrolling, flags.paging, flags.completion_waiting, out);
        after_frame(state, flags);
        const bool written = out.bytes().size() > before;
        // Whatever a frame writes must be exactly one marker, so a true result cannot come from
        // other output.
        if (written) {
            EXPECT_EQ(out.bytes().substr(before), kIdleMarker);
        }
        return written;
    }
};

// One application state and whether a frame over it writes the marker. `setup` receives the task
// list as well, so that a guard it creates can outlive the call.
struct ReadyCase {
    const char* name;
    bool settle_busy;
    std::function<void(App&, std::vector<rt::InFlight::Guard>&)> setup;
    bool marker;
};

class ReplayReadyTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReplayReadyTest, MarkerOnlyWhenIdleOrSettled) {
    const ReadyCase& c = GetParam();
    App app;
    app.set_status(Status::idle());
    // Guards stored here keep their tasks in flight until the test ends. Declared after `app`, the
    // list is destroyed first, so the guards are released while the application still exists.
    std::vector<rt::InFlight::Guard> tasks;
    c.setup(app, tasks);
    MarkerProbe probe;
    // Without a pending change no marker is written at all, and the cases that expect none would
    // pass whatever the application's state.
    probe.state.settle_pending = true;
    EXPECT_EQ(probe.frame(app, c.settle_busy), c.marker);
}

const auto kNothing = [](App&, std::vector<rt::InFlight::Guard>&) {};
const auto kBusy = [](App& a, std::vector<rt::InFlight::Guard>&) { a.set_status(Status::busy(app::Clock::now())); };
// Start-up with the trust dialog open, the combination in which waiting for the user counts as
// idle although the status is still starting.
const auto kStartingTrust = [](App& a, std::vector<rt::InFlight::Guard>&) {
    a.set_status(Status::starting());
    a.trust_folders->is_open = true;
};

// settle_busy lets a busy application count as settled, but not one that is starting. An open
// trust dialog waives the starting status with either setting, yet it does not waive a task in
// flight or settings that are still loading.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayReadyTest,
    ::testing::Values(
        ReadyCase{"idle", false, kNothing, true},
        ReadyCase{"busy_is_not_idle", false, kBusy, false},
        ReadyCase{"busy_is_settled", true, kBusy, true},
        ReadyCase{"starting_is_not_settled", true,
                  [](App& a, std::vector<rt::InFlight::Guard>&) { a.set_status(Status::starting()); }, false},
        ReadyCase{"trust_dialog_is_idle_while_starting", false, kStartingTrust, true},
        ReadyCase{"trust_dialog_waives_starting_when_settling", true, kStartingTrust, true},
        ReadyCase{"settle_busy_trust_dialog_and_a_task_in_flight", true,
                  [](App& a, std::vector<rt::InFlight::Guard>& tasks) {
                      a.trust_folders->is_open = true;
                      // The status is idle and the dialog is open, so this guard alone holds the
                      // marker back. It has to go into `tasks`: a local guard would be released
                      // when the setup returns.
                      tasks.push_back(a.in_flight.enter());
                  },
                  false},
        ReadyCase{"settle_busy_trust_dialog_and_settings_loading", true,
                  [](App& a, std::vector<rt::InFlight::Guard>&) {
                      a.trust_folders->is_open = true;
                      a.config_screen->open = a.config_screen->loading = true;
                  },
                  false},
        ReadyCase{"theme_preview_pending", false,
                  [](App& a, std::vector<rt::InFlight::Guard>&) {
                      // The deadline has been reached by the time the frame looks at it, and it
                      // still blocks the marker: what counts is that one is set.
                      a.theme_picker->preview_deadline = app::Clock::now();
                  },
                  false},
        ReadyCase{"input_deferred_during_start_up", false,
                  [](App& a, std::vector<rt::InFlight::Guard>&) { a.commands->deferred_inputs.push_back("/clear"); },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A scroll after the marker is a new unsettled period: once it ends, the next idle
// frame writes the marker again.
TEST(ReplayMarker, ScrollAfterTheMarkerLeadsToASecondOne) {
    App app;
    app.set_status(Status::idle());
    MarkerProbe probe;
    probe.state.settle_pending = true;
    // Sets the starting point: the first marker is out, so the next one needs a new change and a
    // new unsettled period.
    ASSERT_TRUE(probe.frame(app, false));

    probe.state.settle_pending = true;  // the scroll starts with a change
    EXPECT_FALSE(probe.frame(app, false, FrameFlags{.scrolling = true}));
    // The scrolling frame clears the flag even though it writes nothing; that is what allows a
    // second marker in the same run.
    EXPECT_FALSE(probe.state.idle_marker_sent);
    EXPECT_TRUE(probe.state.settle_pending) << "a change stays pending while the scroll eases";
    EXPECT_TRUE(probe.frame(app, false));
    // Writing the marker uses up the pending change, so further idle frames stay silent.
    EXPECT_FALSE(probe.state.settle_pending);
}

// A scroll or page batch that starts with nothing pending does not make the marker due.
TEST(ReplayMarker, ScrollWithNothingPendingWritesNothing) {
    App app;
    app.set_status(Status::idle());
    MarkerProbe probe;
    EXPECT_FALSE(probe.frame(app, false, FrameFlags{.scrolling = true}));
    EXPECT_FALSE(probe.frame(app, false, FrameFlags{.paging = true}));
    // This frame is idle and has no flags, so it would write a marker if either frame before it
    // had left a change pending.
    EXPECT_FALSE(probe.frame(app, false));
}

// Nothing pending, completion waiting or the hold: the check returns before it
// looks at the application, and "marker sent" stays as it was.
TEST(ReplayMarker, EarlyReturnsLeaveMarkerSentAlone) {
    App app;
    // Busy with settle_busy false is a state that does not qualify for the marker, so a check that
    // went on to the application would meet an unsettled one.
    app.set_status(Status::busy(app::Clock::now()));
    struct Case {
        const char* name;
        bool pending, hold, completion_waiting;
    };
    for (const Case& c : {Case{"nothing_pending", false, false, false}, Case{"held", true, true, false},
                          Case{"completion_waiting", true, false, true}}) {
        MarkerProbe probe;
        // The flag starts as true because its default could not show a reset: only a flag that was
        // set can be seen to survive the early return.
        probe.state = {.settle_pending = c.pending, .idle_marker_sent = true, .marker_hold = c.hold};
        EXPECT_FALSE(probe.frame(app, false, FrameFlags{.completion_waiting = c.completion_waiting})) << c.name;
        EXPECT_TRUE(probe.state.idle_marker_sent) << c.name;
    }
}

}  // namespace
}  // namespace qarv::event_loop::helpers

namespace qarv::event_loop::helpers {
namespace {

namespace ev = commands::event;

// Applies command results to an idle application. The client is built on an empty connection and
// default senders, so the tests look only at local state: the transcript, the session, the
// notifier and the in-flight count.
struct CommandFixture : ::testing::Test {
    App app;
    server::process::Client client{std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>()};

    CommandFixture() { app.set_status(Status::idle()); }
    // Each event enters the in-flight counter and carries the guard with it, as a running command
    // would. A count of 0 afterwards shows that applying the event also released its task.
    void apply(ev::Payload payload) { apply_command(app, client, ev::CommandEvent{app.in_flight.enter(), std::move(payload)}); }
    // The text of the newest local entry and its "role".
    std::pair<std::string, std::string> newest() const {
        // An empty transcript gives two empty strings. An entry without a role reports its type
        // instead, which is how the tests see "command_error" or "warning".
        const auto& entries = app.view->transcript.entries();
        if (entries.empty()) return {};
        const auto& raw = entries.back().raw();
        std::string text;
        if (raw.contains("content")) {
            for (const auto& part : raw["content"])
                if (part.contains("text")) text += part["text"].get<std::string>();
        }
        return {text, raw.value("role", raw.value("type", ""))};
    }
};

TEST_F(CommandFixture, DoneReleasesTheTaskAndTheCommandIndicator) {
    app.begin_command_loading();
    ASSERT_TRUE(app.view->command_loading);
    apply(ev::Done{});
    // The count was 1 while the event was being applied; the guard inside it is gone once apply()
    // returns.
    EXPECT_EQ(app.in_flight.count(), 0u);
    EXPECT_FALSE(app.view->command_loading);
    EXPECT_TRUE(app.view->transcript.entries().empty());
}

TEST_F(CommandFixture, ShellFinishedOnlyEndsTheRunningShellCommand) {
    app.shell.operation_id = "sh-1";
    app.shell.started_at = app::Clock::now();

    // The id differs from the running "sh-1", so the message is shown but the running command's id
    // and start time stay.
    apply(ev::ShellFinished{"sh-2", "exit 3"});
    EXPECT_EQ(app.shell.operation_id, "sh-1");
    EXPECT_TRUE(app.shell.started_at) << "the running command keeps its loading row";
    EXPECT_EQ(newest(), (std::pair<std::string, std::string>{"exit 3", "command_error"}));

    // Set by hand, because the test never called begin_command_loading. The same Done payload
    // clears the indicator when no shell command is running.
    app.view->command_loading = true;
    apply(ev::Done{});
    EXPECT_TRUE(app.view->command_loading) << "other results leave the indicator while a shell command runs";

    // The id matches this time and there is no message, so the shell state and the indicator are
    // both cleared.
    apply(ev::ShellFinished{"sh-1", std::nullopt});
    EXPECT_FALSE(app.shell.operation_id);
    EXPECT_FALSE(app.shell.started_at);
    EXPECT_FALSE(app.view->command_loading);
    EXPECT_EQ(app.in_flight.count(), 0u);
}

TEST_F(CommandFixture, ClearedNamesThePreviousSession) {
    struct Case {
        std::optional<std::string> previous;
        std::string text;
    };
    // The displayed id is cut to its first 8 characters, "0123456789abcdef" becoming "01234567",
    // while the resume command keeps the full id. An id shorter than that, "abc", is shown whole.
    for (const Case& c : {
             Case{std::nullopt, "New conversation started."},
             Case{"0123456789abcdef",
                  "New conversation started.\n\nPrevious session: `01234567`\nTo resume it later, run: `qarv --resume "
                  "0123456789abcdef`"},
             Case{"abc", "New conversation started.\n\nPrevious session: `abc`\nTo resume it later, run: `qarv --resume "
                         "abc`"},
         }) {
        // Set again in each round; otherwise the title left by the round before would already be
        // "Qarv" and the reset would go unnoticed.
        app.notifier.set_default_title("Old");
        ev::Cleared cleared;
        cleared.session_id = "new-session";
        cleared.previous_session_id = c.previous;
        apply(std::move(cleared));
        EXPECT_EQ(newest(), (std::pair<std::string, std::string>{c.text, "command_result"}));
        EXPECT_EQ(app.session.id, "new-session");
        EXPECT_EQ(app.notifier.default_title, "Qarv");
    }
    // With a seed, the newest entry is the seed text as a user message under the given id, so it
    // comes after anything else the clearing adds.
    ev::Cleared seeded;
    seeded.session_id = "s-3";
    seeded.seed = "go on";
    seeded.seed_id = "rs-seed";
    apply(std::move(seeded));
    EXPECT_EQ(newest(), (std::pair<std::string, std::string>{"go on", "user"}));
    EXPECT_EQ(app.view->transcript.entries().back().raw()["id"], "rs-seed");
}

TEST_F(CommandFixture, WhoamiWithoutReadsLeavesTheCacheAlone) {
    // Without reads the answer is built from two null values, and the cache stays unset instead of
    // being filled with those nulls.
    apply(ev::Whoami{std::nullopt});
    EXPECT_EQ(newest().first, commands::simple::whoami_text({nullptr, nullptr}));
    EXPECT_FALSE(app.account_reads);
    ev::AccountReads reads{{{"name", "Ada"}}, {{"plan", {{"title", "Pro"}}}}};
    apply(ev::Whoami{reads});
    EXPECT_EQ(newest().first, commands::simple::whoami_text(reads));
    // Reads that did arrive are kept in the application as well as shown.
    EXPECT_EQ(app.account_reads, reads);
}

TEST_F(CommandFixture, TurnFailedIdlesTheSessionAndOffersARetry) {
    app.set_status(Status::busy(app::Clock::now()));
    // An interrupt waiting for a turn to start has to be dropped when that turn fails, or it would
    // remain set with no turn to apply to.
    app.queue->interrupt_on_start = app::Clock::now();
    apply(ev::TurnFailed{"model unavailable"});
    EXPECT_EQ(app.session.status.kind(), Status::Kind::Idle);
    EXPECT_EQ(app.notifier.tab_state, terminal_notifier::TabState::Idle);
    EXPECT_FALSE(app.queue->interrupt_on_start);
    ASSERT_TRUE(app.retry.presentation);
    EXPECT_EQ(newest(), (std::pair<std::string, std::string>{"model unavailable", "command_error"}));
    // A result of 0 from rfind with start position 0 means that the id begins with the prefix; the
    // rest of the id is left open.
    EXPECT_EQ(app.view->transcript.entries().back().raw()["id"].get<std::string>().rfind("rs-command-", 0), 0u);
}

TEST_F(CommandFixture, TextResultsAndTheRename) {
    apply(ev::Renamed{"My task"});
    EXPECT_EQ(app.notifier.default_title, "My task");
    EXPECT_EQ(newest(), (std::pair<std::string, std::string>{"Session renamed to \"My task\".", "command_result"}));
    apply(ev::Error{"bad"});
    EXPECT_EQ(newest(), (std::pair<std::string, std::string>{"bad", "command_error"}));
    // An absent warning must not add even an empty entry, so the newest one is still the error
    // from before.
    apply(ev::UntrustedWarning{std::nullopt});
    EXPECT_EQ(newest().first, "bad") << "no warning text, no entry";
    apply(ev::UntrustedWarning{"careful"});
    EXPECT_EQ(newest(), (std::pair<std::string, std::string>{"careful", "warning"}));
}

TEST(EaseScroll, NearestWholeStepBoundedByTheDistance) {
    struct Case {
        utils::scroll::Row from, to, next;
    };
    // The expected values fit a step of 0.3 of the distance, rounded to the nearest row and never
    // below one until the target is reached. From 0 to 5 that is 1.5, so 2; from 0 to 1 it is 0.3,
    // raised to 1 so that the scroll cannot stall. From 10 to 0 the step is 3 and leaves 7. Over
    // 65535 it is 19660.5, so 19661, and the way back ends at 65535 - 19661 = 45874.
    for (const Case& c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{0, 2, 1}, Case{0, 5, 2}, Case{10, 0, 7}, Case{0, 10, 3},
                          Case{0, 65535, 19661}, Case{65535, 0, 45874}}) {
        utils::scroll::Row offset = c.from;
        utils::scroll::ease_scroll(offset, c.to);
        EXPECT_EQ(offset, c.next) << c.from << " -> " << c.to;
    }
}

TEST(DrawSynchronized, WrapsTheFrame) {
    tui::TestBackend backend(3, 1);
    tui::Terminal term(backend);
    draw_synchronized(term, [](tui::Frame& f) { f.buffer_mut().set_string(0, 0, "x", tui::Style()); });
    // The frame sits between the sequences that begin and end a synchronized update (mode 2026),
    // so the terminal can show it in one piece. Inside are the move to the first cell, the text, a
    // style reset and the hiding of the cursor.
    EXPECT_EQ(backend.take_bytes(), "\x1b[?2026h\x1b[1;1Hx\x1b[0m\x1b[?25l\x1b[?2026l");

    // A failing drawer fails before anything is written: no update is left open.
    EXPECT_THROW(draw_synchronized(term, [](tui::Frame&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // take_bytes empties the backend, so this sees only what the failed draw wrote.
    EXPECT_EQ(backend.take_bytes(), "");
    // The next frame is diffed against the last one drawn; the cursor state is
    // sent again after the failed frame.
    draw_synchronized(term, [](tui::Frame& f) { f.buffer_mut().set_string(0, 0, "y", tui::Style()); });
    EXPECT_EQ(backend.take_bytes(), "\x1b[?2026h\x1b[1;1Hy\x1b[0m\x1b[?25l\x1b[?2026l");
}

}  // namespace
}  // namespace qarv::event_loop::helpers
