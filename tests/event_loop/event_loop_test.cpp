#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "loop_harness.hpp"
#include "support/scratch.hpp"
#include "support/slow_pipe.hpp"
#include "approval/approval.hpp"
#include "composer/chat_input.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"
#include "event_loop/steady_loop.hpp"
#include "ui/banner.hpp"
#include "event_loop/voice_state.hpp"
#include "commands/agents.hpp"
#include "transcript/turn_summary.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::event_loop::testing {
namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

tui::Event key_f(unsigned n) { return tui::KeyEvent{tui::KeyCode::f(n), tui::mods::kNone, tui::KeyKind::Press}; }

TEST_F(LoopTest, ShutdownSignalWinsOverANotificationBurst) {
    auto loop = make_loop();
    start_steady(*loop);
    settle();
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(notes.try_send(entry_added("e" + std::to_string(i))));
    stop_steady();
    // One turn applies a notification and drains at most 512 more; the signal
    // is taken before the rest of the burst.
    EXPECT_LT(app->view->transcript.size(), 5000u);
}

TEST_F(LoopTest, KeyWaitingBehindANotificationStreamGoesAfterOneBatch) {
    auto loop = make_loop();
    start_steady(*loop);
    settle();
    // More notifications than several turns apply, and a key behind them: the
    // key is handled after the first batch, not once the stream has run dry.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(notes.try_send(entry_added("e" + std::to_string(i))));
    ASSERT_TRUE(input.try_send(tui::KeyEvent{tui::KeyCode::ch(U'x'), tui::mods::kNone, tui::KeyKind::Press}));
    for (int i = 0; i < 100000 && app->composer->text.empty(); ++i) {
        io.restart();
        io.run_one_for(100ms);
    }
    EXPECT_EQ(app->composer->text, "x");
    EXPECT_LE(app->view->transcript.size(), 2u * 513u) << "the key waited for the whole stream";
    for (int i = 0; i < 200 && app->view->transcript.size() < 2000u; ++i) run_for(100ms);
    EXPECT_EQ(app->view->transcript.size(), 2000u) << "the stream did not go on after the key";
    stop_steady();
}

TEST_F(LoopTest, DrawsOnlyWhenSomethingChangedAndOnceForABurst) {
    auto loop = make_loop();
    start_steady(*loop);
    run_for(1200ms);
    EXPECT_EQ(frames(), 0u) << "an idle loop drew";

    for (int i = 0; i < 100; ++i) ASSERT_TRUE(notes.try_send(entry_added("e" + std::to_string(i))));
    // However slow the machine, the burst is applied in one turn and drawn at the next tick.
    for (int i = 0; i < 100 && (app->view->transcript.size() < 100u || frames() == 0u); ++i) run_for(100ms);
    EXPECT_EQ(app->view->transcript.size(), 100u);
    EXPECT_EQ(frames(), 1u) << "a burst between two frame ticks is one frame";

    run_for(600ms);
    EXPECT_EQ(frames(), 1u);
    stop_steady();
}

// The loop's frames go to `fd` through a non-blocking writer of their own.
tui::Backend& draw_on(EventLoop& loop, int fd, std::string& io_bytes) {
    auto writer = std::make_unique<tui::FdWriter>(fd, true);
    auto backend = std::make_unique<tui::AnsiBackend>(*writer, [] { return tui::Size{80, 24}; });
    loop.guard.reset();
    loop.terminal = std::make_unique<screen::Screen>(std::make_unique<RecordingIo>(io_bytes), std::move(writer),
                                                     std::move(backend));
    loop.guard.emplace(loop.terminal->io(), false);
    return loop.terminal->backend();
}

TEST_F(LoopTest, AFrameTheTerminalHasNotTakenHoldsBackTheNextUntilItIsOut) {
    test::SlowPipe pipe;
    pipe.fill_up();
    auto loop = make_loop();
    tui::Backend& out = draw_on(*loop, pipe.write_fd, io_bytes);
    start_steady(*loop);
    settle();

    ASSERT_TRUE(notes.try_send(entry_added("e1")));
    for (int i = 0; i < 100 && !out.pending(); ++i) run_for(50ms);
    ASSERT_TRUE(out.pending()) << "the full pipe took the frame";
    // Two more changes while the terminal is stuck: no frame is drawn for either.
    ASSERT_TRUE(notes.try_send(entry_added("e2")));
    run_for(300ms);
    ASSERT_TRUE(notes.try_send(entry_added("e3")));
    run_for(300ms);
    EXPECT_EQ(app->view->transcript.size(), 3u);

    // The terminal reads again: the held frame goes out, then one frame with the latest state.
    std::string got;
    for (int i = 0; i < 100 && (count_of(got, "\x1b[?2026h") < 2 || out.pending()); ++i) {
        got += pipe.take();
        run_for(50ms);
    }
    run_for(300ms);
    got += pipe.take();
    EXPECT_EQ(count_of(got, "\x1b[?2026h"), 2u) << "frames written: the held one and one after it";
    EXPECT_EQ(count_of(got, "\x1b[?2026l"), 2u) << "every frame whole";
    stop_steady();
}

// A pseudo-terminal whose reader stalls, then drains it. The loop's clock
// stands still: no frame tick falls due meanwhile, so the held frame goes out
// on the terminal's readiness alone, and the frame with what came meanwhile
// waits for its tick.
TEST_F(LoopTest, AHeldFrameGoesOutWhenTheTerminalReadsNotOnATick) {
    test::SlowPipe pipe(test::SlowPipe::Kind::Pty);
    pipe.fill_up();
    auto loop = make_loop();
    auto clock = std::make_shared<rt::Clock::time_point>(rt::Clock::now());
    loop->now = [clock] { return *clock; };
    tui::Backend& out = draw_on(*loop, pipe.write_fd, io_bytes);
    start_steady(*loop);
    ASSERT_TRUE(notes.try_send(entry_added("e1")));
    for (int i = 0; i < 100 && !out.held(); ++i) run_for(50ms);
    ASSERT_TRUE(out.held()) << "the full pipe took the frame";
    auto later = entry_added("e2");
    later.params["entry"]["content"][0]["text"] = "the latest words";
    ASSERT_TRUE(notes.try_send(std::move(later)));
    run_for(300ms);

    std::string got;
    for (int i = 0; i < 100 && (out.held() || count_of(got, "\x1b[?2026l") < 1); ++i) {
        got += pipe.take();
        run_for(50ms);
    }
    got += pipe.take();
    EXPECT_FALSE(out.held()) << "the held frame went out with the clock standing still";
    EXPECT_EQ(count_of(got, "\x1b[?2026h"), 1u) << "no frame drawn while one was held, nor without a tick";
    EXPECT_EQ(count_of(got, "\x1b[?2026l"), 1u);

    *clock += 20ms;
    run_for(300ms);
    got += pipe.take();
    EXPECT_EQ(count_of(got, "\x1b[?2026h"), 2u) << "one frame on the next tick";
    EXPECT_EQ(count_of(got, "\x1b[?2026l"), 2u);
    EXPECT_NE(got.find("latest"), std::string::npos) << "nothing that came while the frame was held is lost";
    stop_steady();
}

// The loop's clock stands still unless the test moves it.
TEST_F(LoopTest, MissedTimerTicksAreSkippedNotBunched) {
    auto loop = make_loop();
    auto clock = std::make_shared<rt::Clock::time_point>(rt::Clock::now());
    loop->now = [clock] { return *clock; };
    app->set_status(app::Status::starting());  // the loading row animates every 100 ms
    start_steady(*loop);
    run_for(200ms);
    const auto before = app->loading_frame;
    EXPECT_EQ(before, 1u);  // the first tick is due at once, the next one never came
    // Ten and a half loading periods go by while the loop is busy: one tick,
    // and the next one falls on the schedule, 50 ms on.
    *clock += 1050ms;
    run_for(300ms);
    EXPECT_EQ(app->loading_frame - before, 1u);
    *clock += 49ms;
    run_for(200ms);
    EXPECT_EQ(app->loading_frame - before, 1u);
    *clock += 1ms;
    run_for(300ms);
    EXPECT_EQ(app->loading_frame - before, 2u);
    stop_steady();
}

// A timer is armed only while it has work; each case puts the quiet
// application in one state and names the timers that must be armed then.
struct ArmedCase {
    const char* name;
    std::function<void(app::App&)> set;
    const char* armed;  // the armed timers, in declaration order
};

std::string armed_names(const ArmedTimers& a) {
    std::string out;
    auto add = [&out](bool on, const char* name) {
        if (on) out += (out.empty() ? "" : " ") + std::string(name);
    };
    add(a.drag, "drag");
    add(a.frame, "frame");
    add(a.mascot, "mascot");
    add(a.loading, "loading");
    add(a.blink, "blink");
    add(a.voice, "voice");
    add(a.narration, "narration");
    return out;
}

class ArmedTimersTest : public LoopTest, public ::testing::WithParamInterface<ArmedCase> {};

TEST_P(ArmedTimersTest, ArmedOnlyWithWork) {
    auto loop = make_loop();
    GetParam().set(*app);
    SteadyLoop s(*loop, io.get_executor());
    EXPECT_EQ(armed_names(s.armed_timers()), GetParam().armed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmedTimersTest,
    ::testing::Values(
        ArmedCase{"quiet", [](app::App&) {}, ""},
        ArmedCase{"mascot_animation_on", [](app::App& a) { a.startup_config->disable_welcome_banner_animation = false; },
                  "mascot"},
        ArmedCase{"mascot_off_screen",
                  [](app::App& a) {
                      a.startup_config->disable_welcome_banner_animation = false;
                      a.view->mascot_shown = false;
                  },
                  ""},
        ArmedCase{"starting", [](app::App& a) { a.set_status(app::Status::starting()); }, "loading"},
        ArmedCase{"compacting", [](app::App& a) { a.session.compacting = true; }, "loading"},
        ArmedCase{"agent_switch_spinner", [](app::App& a) { a.agents->spinner_visible = true; }, "loading"},
        ArmedCase{"composer_focused", [](app::App& a) { a.set_app_focus(true); }, "blink"},
        ArmedCase{"recording", [](app::App& a) { a.voice->state = app::RecordingState::Capturing; }, "voice"},
        ArmedCase{"transcribing", [](app::App& a) { a.voice->state = app::RecordingState::Transcribing; }, ""},
        ArmedCase{"narrating",
                  [](app::App& a) { a.narrator->state = turn_summary::NarratorState::Summarizing; }, "narration"}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing to do no timer is armed: the runtime runs no handler at all.
TEST_F(LoopTest, QuietLoopWakesForNothing) {
    auto loop = make_loop();
    start_steady(*loop);
    run_for(100ms);
    io.restart();
    EXPECT_EQ(io.run_for(400ms), 0u) << "an idle loop woke";
    app->set_status(app::Status::starting());
    ASSERT_TRUE(notes.try_send(entry_added("e1")));  // wakes the loop, which arms the loading timer
    for (int i = 0; i < 100 && app->loading_frame < 2; ++i) run_for(100ms);
    EXPECT_GE(app->loading_frame, 2u) << "the loading timer was not armed while starting";
    stop_steady();
}

// A timer armed again comes back on the schedule it kept: the ticks missed
// while it had no work are dropped, not fired at once.
TEST_F(LoopTest, ReArmedTimerKeepsItsSchedule) {
    auto loop = make_loop();
    auto clock = std::make_shared<rt::Clock::time_point>(rt::Clock::now());
    loop->now = [clock] { return *clock; };
    start_steady(*loop);
    run_for(100ms);
    *clock += 250ms;
    app->set_status(app::Status::starting());
    ASSERT_TRUE(notes.try_send(entry_added("e1")));
    run_for(200ms);
    EXPECT_EQ(app->loading_frame, 0u) << "a tick missed while idle fired";
    *clock += 50ms;  // 300 ms after the start: the loading timer's next tick
    for (int i = 0; i < 20 && app->loading_frame == 0; ++i) run_for(100ms);
    EXPECT_EQ(app->loading_frame, 1u);
    stop_steady();
}

// The mascot rests 5 to 20 s between its cycles; its timer sleeps through the
// rest and comes back on its schedule at its end.
TEST_F(LoopTest, MascotTimerSleepsThroughItsRest) {
    auto loop = make_loop();
    app->startup_config->disable_welcome_banner_animation = false;
    SteadyLoop s(*loop, io.get_executor());
    auto& mascot = app->view->banner.mascot();
    auto t = s.now();
    for (int i = 0; i < 30 && !mascot.paused_until(); ++i) mascot.tick(t += 160ms);
    ASSERT_TRUE(mascot.paused_until().has_value()) << "the mascot never rested";
    s.arm_timers();
    const auto rest_end = *mascot.paused_until();
    EXPECT_GE(s.timers.mascot.next(), rest_end);
    EXPECT_LT(s.timers.mascot.next(), rest_end + 160ms);
}

// Off screen the mascot's timer is not armed; the ticks it missed are applied
// at their times before the next frame, so the picture is the one ticking all
// along would have given.
TEST_F(LoopTest, MascotOffScreenCatchesUpItsTicks) {
    auto loop = make_loop();
    auto clock = std::make_shared<rt::Clock::time_point>(rt::Clock::now());
    loop->now = [clock] { return *clock; };
    app->startup_config->disable_welcome_banner_animation = false;
    app->view->mascot_shown = false;
    app->view->banner.mascot() = ui::banner::petit_mewlo::PetitMewlo(7);
    ui::banner::petit_mewlo::PetitMewlo ticked_along(7);
    const auto start = *clock;
    SteadyLoop s(*loop, io.get_executor());
    EXPECT_FALSE(s.arm_timers().mascot);
    for (int step = 0; step < 400; ++step) {  // a minute, through several rests
        *clock += 150ms;
        if (step % 7 == 0) {
            s.catch_up_mascot();  // a frame drawn for something else
            EXPECT_GT(s.timers.mascot.next(), *clock);
        }
    }
    s.catch_up_mascot();
    for (auto t = start; t <= *clock; t += 160ms) ticked_along.tick(t);
    EXPECT_EQ(app->view->banner.mascot().frame(), ticked_along.frame());
    EXPECT_EQ(app->view->banner.mascot().dots(), ticked_along.dots());
    EXPECT_EQ(app->view->banner.mascot().paused_until(), ticked_along.paused_until());
}

struct ViewedChildCase {
    subagents::SessionStatus status;
    bool animates;
};

class ViewedChildLoadingTest : public LoopTest, public ::testing::WithParamInterface<ViewedChildCase> {};

// The loading row animates while the child shown in place of the main transcript
// still runs, even with the main session idle; a finished child leaves it still.
TEST_P(ViewedChildLoadingTest, LoadingAnimatesWhileTheViewedChildIsActive) {
    auto loop = make_loop();
    subagents::PublicChildSession child;
    child.id = "child-1";
    child.status = GetParam().status;
    app->subagents->seed_snapshot({child});
    app->subagents->viewed = "child-1";
    start_steady(*loop);
    run_for(250ms);
    EXPECT_EQ(app->loading_frame > 0, GetParam().animates);
    stop_steady();
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewedChildLoadingTest,
                         ::testing::Values(ViewedChildCase{subagents::SessionStatus::running, true},
                                           ViewedChildCase{subagents::SessionStatus::blocked, true},
                                           ViewedChildCase{subagents::SessionStatus::idle, false}));

TEST_F(LoopTest, ClosedChannelsNeverSpin) {
    auto loop = make_loop(false);
    // The start-up and notification channels, the file index and the
    // server-closed flag lose their senders too.
    notes = {};
    startup = {};
    loop->startup_tx = {};
    file_index = {};
    closed = {};
    loop->client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(),
                                                              server::process::WriterSender(),
                                                              rt::Sender<Notification>());
    start_steady(*loop);
    const double cpu_before = cpu_seconds();
    run_for(1000ms);
    EXPECT_LT(cpu_seconds() - cpu_before, 0.5) << "the loop spun on closed channels";
    EXPECT_FALSE(steady.has_value());
    stop_steady();
}

TEST_F(LoopTest, HeldNotificationWaitsForRoomInTheApprovalBacklog) {
    auto loop = make_loop();
    // A dialog is showing, so the backlog only shrinks when the test answers one.
    app->approval->current = approval::ApprovalCallback{};
    app->approval->current->callback_id = "shown";
    app->approval->visible = true;
    for (int i = 0; i < 64; ++i) {
        approval::ApprovalCallback c;
        c.callback_id = "p" + std::to_string(i);
        app->approval->pending.push_back(c);
    }
    start_steady(*loop);
    settle();
    ASSERT_TRUE(notes.try_send(entry_added("a")));
    ASSERT_TRUE(notes.try_send(entry_added("b")));
    ASSERT_TRUE(notes.try_send(approval_callback("cb-1")));
    ASSERT_TRUE(notes.try_send(entry_added("c")));
    run_for(300ms);
    EXPECT_EQ(app->view->transcript.size(), 2u) << "nothing behind the held callback may be applied";
    EXPECT_EQ(app->approval->pending.size(), 64u);

    app->approval->pending.pop_front();  // one approval moved to the dialog: 63 wait
    // What moves it there in the program is a key on the loop; here the test
    // changed the state, so an event wakes the idle loop for its next turn.
    ASSERT_TRUE(input.try_send(tui::FocusLost{}));
    run_for(300ms);
    EXPECT_EQ(app->approval->pending.size(), 64u);
    EXPECT_EQ(app->approval->pending.back().callback_id, "cb-1");
    EXPECT_EQ(app->view->transcript.size(), 3u);
    stop_steady();
}

TEST_F(LoopTest, MissingKeyHandsTheLoopBackAndRunCanBeEnteredAgain) {
    auto loop = make_loop();
    loop->app->session.id.reset();
    start(std::move(loop));
    settle();
    ASSERT_TRUE(startup.try_send(startup::StartupEvent{startup::StartupEvent::MissingKey{"acme", "ACME_API_KEY"}}));
    run_for(100ms);
    ASSERT_TRUE(exit.has_value());
    auto* onboard = std::get_if<LoopExit::Onboard>(&exit->kind);
    ASSERT_NE(onboard, nullptr);
    EXPECT_EQ(onboard->provider, "acme");
    EXPECT_EQ(onboard->env_key, std::optional<std::string>("ACME_API_KEY"));
    EXPECT_EQ(io_bytes, "") << "onboarding must find the terminal as it was";

    // Entering again: the same application state, fresh loop state.
    std::unique_ptr<EventLoop> again = std::move(onboard->loop);
    again->app->view->transcript.add(entry_added("kept").params);
    start(std::move(again));
    settle();
    ASSERT_TRUE(startup.try_send(startup::StartupEvent{startup::StartupEvent::SessionId{"s-2"}}));
    run_for(100ms);
    EXPECT_EQ(app->session.id, std::optional<std::string>("s-2"));
    EXPECT_EQ(app->view->transcript.size(), 1u);
    EXPECT_EQ(frames(), 1u) << "the applied start-up event is drawn";
    quit();
    ASSERT_TRUE(std::holds_alternative<LoopExit::Finished>(exit->kind));
}

TEST_F(LoopTest, ReplayMarkerOncePerSettledPeriodAndHeldByF23) {
    qarv::test::ScopedEnv fixture("QARV_REPLAY_FIXTURE", "");
    auto loop = make_loop();
    start_steady(*loop);
    settle();
    auto markers = [&] { return count_of(*screen_bytes, "\x1b]5379;qarv-idle\x07"); };
    auto change = [&](const std::string& id) {
        ASSERT_TRUE(notes.try_send(entry_added(id)));
        run_for(100ms);
    };

    change("a");
    EXPECT_EQ(markers(), 1u);
    change("b");
    EXPECT_EQ(markers(), 1u) << "two idle frames in a row write one marker";

    {
        auto busy = app->in_flight.enter();
        change("c");  // not settled: the next settled frame may write again
    }
    EXPECT_EQ(markers(), 1u);
    ASSERT_TRUE(input.try_send(key_f(23)));
    run_for(100ms);
    change("d");
    EXPECT_EQ(markers(), 1u) << "F23 holds the marker back";

    ASSERT_TRUE(input.try_send(key_f(24)));
    run_for(100ms);
    EXPECT_EQ(markers(), 2u);
    stop_steady();
}

TEST_F(LoopTest, ReplayStartupAppliesInOrderUntilAMissingKey) {
    using E = startup::StartupEvent;
    auto loop = make_loop();
    loop->app->session.id.reset();
    loop->app->set_status(app::Status::starting());
    startup::launch::StartupRecorder recorder;

    std::vector<E> events;
    events.push_back(E{E::SessionId{"s-7"}});
    events.push_back(E{E::MissingKey{"acme", std::nullopt}});
    events.push_back(E{E::Ready{std::make_unique<startup::Ready>()}});
    auto outcome = loop->replay_startup(std::move(events), recorder);
    auto* missing = std::get_if<ReplayOutcome::MissingKey>(&outcome.kind);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->provider, "acme");
    EXPECT_EQ(app->session.id, std::optional<std::string>("s-7"));
    EXPECT_EQ(app->session.status.kind(), app::Status::Kind::Starting) << "the ready event after it is dropped";
    EXPECT_EQ(frames(), 0u);

    std::vector<E> rest;
    auto ready = std::make_unique<startup::Ready>();
    ready->state = Json::parse(R"({"eventId":0,"session":{"id":"s-7"}})");
    rest.push_back(E{E::Ready{std::move(ready)}});
    outcome = loop->replay_startup(std::move(rest), recorder);
    EXPECT_TRUE(std::holds_alternative<ReplayOutcome::Continue>(outcome.kind));
    EXPECT_EQ(app->session.status.kind(), app::Status::Kind::Idle);
    EXPECT_EQ(frames(), 1u) << "the first frame is drawn";
}

TEST_F(LoopTest, DrawingFailureStillRestoresAndStopsButSkipsTheSummary) {
    auto loop = make_loop();
    // A terminal whose writes fail.
    auto writer = std::make_unique<tui::CallbackWriter>([](std::string_view) { throw Error("write failed"); });
    auto backend = std::make_unique<tui::AnsiBackend>(*writer, [] { return tui::Size{80, 24}; });
    loop->guard.reset();
    loop->terminal = std::make_unique<screen::Screen>(std::make_unique<RecordingIo>(io_bytes), std::move(writer),
                                              std::move(backend));
    loop->guard.emplace(loop->terminal->io(), false);
    start(std::move(loop));
    settle();
    ASSERT_TRUE(notes.try_send(entry_added("e")));
    for (int i = 0; i < 100 && !exit; ++i) run_for(50ms);
    ASSERT_TRUE(exit.has_value());

    auto* finished = std::get_if<LoopExit::Finished>(&exit->kind);
    ASSERT_NE(finished, nullptr);
    ASSERT_TRUE(finished->result);
    EXPECT_THROW(std::rethrow_exception(finished->result), Error);
    EXPECT_FALSE(finished->summary);
    EXPECT_NE(io_bytes.find("\x1b[?25h"), std::string::npos) << "the terminal is handed back";

    std::vector<std::string> sent;
    while (auto item = written.try_recv())
        if (*item) sent.push_back(Json::parse(**item).value("method", ""));
    EXPECT_EQ(sent, std::vector<std::string>{"session/stop"});
}

}  // namespace
}  // namespace qarv::event_loop::testing
