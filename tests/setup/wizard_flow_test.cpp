// The wizard loop over a test terminal, a test input channel and fake boots,
// clients and sign-in tasks.
#include "setup/wizard_flow.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <csignal>

#include "event_loop/app.hpp"
#include "rt/time.hpp"
#include "server/process.hpp"
#include "support/replay_client.hpp"
#include "support/env.hpp"
#include "support/tui_buffer.hpp"
#include "tui/backend.hpp"
#include "event_loop/view.hpp"

namespace qarv::setup::wizard_flow {
namespace {

using namespace ::qarv::setup::wizard;
using wizard_actions::Close;
using Type = tui::KeyCode::Type;

tui::Event fk(Type t) { return tui::KeyEvent{tui::KeyCode::of(t)}; }
tui::Event fc(char32_t c) { return tui::KeyEvent{tui::KeyCode::ch(c)}; }

// Counts overlapping matches too, because the search resumes one byte after the last hit: "aa"
// occurs twice in "aaa".
std::size_t flow_count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// The theme "nord" is option 16, which the tests use to tell a seeded state from a default one at
// index 0. Browser support matters as well: it puts the sign-in method screen after the theme
// screen, and the key sequences below count on that.
credentials::auth::rpc::SetupStatus flow_status() {
    credentials::auth::rpc::SetupStatus s;
    s.provider = context::default_provider();
    s.console_base_url = "https://console.zorvane.ai";
    s.qarv_base_url = "https://chat.zorvane.ai";
    s.theme = "nord";
    s.supports_browser_sign_in = true;
    return s;
}

// Runs the wizard loop as a coroutine on the inherited io context, on the test's own thread. The
// test queues events, then calls turn() or finish() to let the loop handle them, and nothing moves
// between those calls. The loop works on members of this fixture, so each test ends it before
// returning.
class WizardFlowTest : public server::process::testing::ReplayClientTest {
protected:
    // Members are built in the order they are declared, so the backend has to stay ahead of the
    // terminal that is constructed from it. Installing the signal handling here also lets a test
    // raise SIGTERM without killing the test process.
    WizardFlowTest() : shutdown(server::signal::install(io.get_executor())), backend(80, 24), terminal(backend) {
        auto [itx, irx] = rt::channel<tui::Event>(256);
        input_tx = itx;
        input_rx = std::move(irx);
        // With the replay variable set, open() shows the welcome screen as already typed, so a
        // test's first Enter is not swallowed by the animation.
        deps.env = test::fake_env({{"QARV_REPLAY_FIXTURE", ""}});
        // The fake sign-in keeps the sending end in sign_in_tx, so the test itself plays the
        // events. Its task only sleeps for an hour, far longer than a test, so it never finishes
        // on its own and cannot be mistaken for an ending.
        action_deps.start_sign_in = [this](const asio::any_io_executor& ex, std::string_view, std::string_view, bool,
                                           bool) {
            auto [tx, rx] = rt::channel<credentials::auth::SignInEvent>(4);
            sign_in_tx = tx;
            return credentials::auth::SignInHandle(std::move(rx), rt::spawn(ex, []() -> asio::awaitable<void> {
                co_await rt::sleep_for(std::chrono::hours(1));
            }()));
        };
        action_deps.copy = [](std::string_view) { return false; };
        // The actions carry their own copy of the environment. A test that changes deps.env has to
        // set this one as well, or the loop and the actions would disagree about being in a
        // replay.
        action_deps.env = deps.env;
        deps.actions = &action_deps;
    }

    // A client whose requests are queued and never answered.
    std::shared_ptr<server::process::Client> deaf_client() {
        auto [wtx, wrx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        // The receiving end is kept in the fixture, so the channel outlives this function while
        // nobody reads the requests queued in it.
        written.emplace(std::move(wrx));
        auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
        return std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(), wtx, ntx);
    }

    // Opens the wizard and queues the loop on io. Since io is not running yet, no code of the loop
    // executes before the first turn(), and input sent before or right after this call is already
    // waiting when it begins.
    void start(wizard::boot::Boot b) {
        state.open = true;
        open(state, deps.env);
        asio::co_spawn(io, run_wizard(terminal, app, input_rx, shutdown, state, std::move(b), deps),
                       [this](std::exception_ptr e, Close c) {
                           // On an exception the Close argument carries no result, so only the
                           // error is kept. Both paths set done, which lets finish() return and
                           // leaves it to the test to check which one was taken.
                           if (e) {
                               error = e;
                           } else {
                               outcome.emplace(std::move(c));
                           }
                           done = true;
                       });
    }
    void turn(std::chrono::milliseconds d = std::chrono::milliseconds(100)) {
        // A context that has run out of work stays stopped, and run_for() would return at once
        // without this restart.
        io.restart();
        io.run_for(d);
    }
    // Runs until the loop has ended.
    void finish() {
        // At most 100 turns of 100 ms, so a loop that hangs fails after about ten seconds. The
        // assertion leaves only this function, and the calling test goes on to its next line.
        for (int i = 0; i < 100 && !done; ++i) turn();
        ASSERT_TRUE(done) << "the wizard did not end";
    }
    void send(tui::Event e) { ASSERT_TRUE(input_tx.try_send(std::move(e))); }
    // Counts the sequence that begins a synchronized update, taken as one per drawn frame. The
    // backend's bytes are counted from the start of the test, so tests compare totals or
    // differences.
    std::size_t frames() const { return flow_count(backend.bytes(), "\x1b[?2026h"); }

    server::signal::ShutdownSignal shutdown;
    tui::TestBackend backend;
    tui::Terminal terminal;
    app::App app;
    OnboardingState state;
    rt::Sender<tui::Event> input_tx;
    rt::Receiver<tui::Event> input_rx;
    std::optional<rt::Receiver<server::process::WriterItem>> written;
    std::optional<rt::Sender<credentials::auth::SignInEvent>> sign_in_tx;
    wizard_actions::ActionDeps action_deps;
    FlowDeps deps;
    std::optional<Close> outcome;
    std::exception_ptr error;
    bool done = false;
};

TEST_F(WizardFlowTest, ShutdownBeatsAReadyBootAndTheBootBeatsInput) {
    {
        // The boot result is in the channel and the signal is raised before the loop starts, so
        // both are ready on its first turn and only their priority decides.
        auto [tx, rx] = rt::oneshot<wizard::boot::SetupBoot>();
        ASSERT_TRUE(tx.send(wizard::boot::SetupBoot{wizard::boot::SetupBoot::Booted{deaf_client(), std::make_unique<credentials::auth::rpc::SetupStatus>(flow_status())}}));
        ::raise(SIGTERM);
        start(wizard::boot::Boot::pending(std::move(rx)));
        finish();
        // The signal is taken on the first turn it is seen, whatever else is ready.
        ASSERT_TRUE(outcome && outcome->is<Close::Cancelled>());
    }
    // The second run reuses the fixture. Without clearing done, finish() would return at once and
    // the old outcome would be checked again.
    done = false;
    outcome.reset();
    state = OnboardingState{};
    auto [tx, rx] = rt::oneshot<wizard::boot::SetupBoot>();
    ASSERT_TRUE(tx.send(wizard::boot::SetupBoot{wizard::boot::SetupBoot::Booted{deaf_client(), std::make_unique<credentials::auth::rpc::SetupStatus>(flow_status())}}));
    // Enter is queued before the loop starts and would do nothing while booting. Reaching the
    // theme screen thus shows that the boot was handled first.
    send(fk(Type::Enter));
    start(wizard::boot::Boot::pending(std::move(rx)));
    turn();
    EXPECT_FALSE(state.booting);
    EXPECT_EQ(state.theme_index, 16u);               // seeded from the status
    EXPECT_EQ(state.screen, Screen::Theme);          // Enter came after the boot
    ::raise(SIGTERM);
    finish();
}

TEST_F(WizardFlowTest, BootingHoldsEnterAndCancelsWithoutAClient) {
    // The sender stays alive and unused for the whole test, which keeps the boot pending.
    auto [tx, rx] = rt::oneshot<wizard::boot::SetupBoot>();
    start(wizard::boot::Boot::pending(std::move(rx)));
    send(fk(Type::Enter));
    turn();
    // The welcome is already typed out here, so it is the pending boot alone that holds Enter
    // back. Esc still works and cancels.
    EXPECT_TRUE(state.booting);
    EXPECT_EQ(state.screen, Screen::Welcome);
    send(fk(Type::Esc));
    finish();
    ASSERT_TRUE(outcome && outcome->is<Close::Cancelled>());
    EXPECT_FALSE(state.open);
}

TEST_F(WizardFlowTest, BootFailures) {
    // The flag says whether the ending must arrive as an exception. Only a failed start throws out
    // of the loop; the other three endings close the wizard as BootEnded.
    const std::vector<std::pair<std::function<wizard::boot::SetupBoot()>, bool>> cases = {
        {[] { return wizard::boot::SetupBoot{wizard::boot::SetupBoot::Failed{Error("spawn app-server", "no such file")}}; }, true},
        {[] { return wizard::boot::SetupBoot{wizard::boot::SetupBoot::NotStarted{}}; }, false},
        {[] { return wizard::boot::SetupBoot{wizard::boot::SetupBoot::Unsupported{}}; }, false},
        {[] { return wizard::boot::SetupBoot{wizard::boot::SetupBoot::StatusFailed{"x"}}; }, false},
    };
    for (const auto& [make, is_error] : cases) {
        done = false;
        outcome.reset();
        error = nullptr;
        state = OnboardingState{};
        auto [tx, rx] = rt::oneshot<wizard::boot::SetupBoot>();
        ASSERT_TRUE(tx.send(make()));
        start(wizard::boot::Boot::pending(std::move(rx)));
        finish();
        if (is_error) {
            ASSERT_TRUE(error);
            try {
                std::rethrow_exception(error);
            } catch (const Error& e) {
                // message() gives the outer context only, without the cause "no such file". An
                // exception of another type would pass this handler and fail the test.
                EXPECT_EQ(e.message(), "spawn app-server");
            }
        } else {
            ASSERT_TRUE(outcome && outcome->is<Close::BootEnded>());
            EXPECT_FALSE(state.open);
        }
    }
}

TEST_F(WizardFlowTest, FramesIdleMarkersAndReplayKeys) {
    // Idle markers go to standard output, while frames go to the test backend, so the two are
    // counted separately.
    testing::internal::CaptureStdout();
    start(wizard::boot::Boot::ready(deaf_client(), flow_status()));
    turn(std::chrono::milliseconds(200));
    EXPECT_EQ(frames(), 1u);
    EXPECT_EQ(state.theme_index, 16u);
    // Idle: no frame.
    turn(std::chrono::milliseconds(300));
    EXPECT_EQ(frames(), 1u);
    // A burst of keys: one frame.
    send(fk(Type::Enter));
    // Enter opens the theme list and four Downs move from 16 to 20. All five keys are waiting when
    // the loop wakes, so they share one frame.
    for (int i = 0; i < 4; ++i) send(fk(Type::Down));
    turn(std::chrono::milliseconds(200));
    EXPECT_EQ(frames(), 2u);
    EXPECT_EQ(state.theme_index, 20u);
    // A pointer move onto the row below the box draws it bold, without an idle marker.
    const auto marks_before = flow_count(testing::internal::GetCapturedStdout(), "qarv-idle");
    // Two frames were drawn and two markers written, so the idle stretch between them added none.
    EXPECT_EQ(marks_before, 2u);
    // Reading the captured output ended the first capture. The second starts at zero and covers
    // the pointer move as well as the replay keys.
    testing::internal::CaptureStdout();
    ASSERT_FALSE(state.theme_rows.empty());
    const tui::Rect below = state.theme_rows[2].first;  // k = 1, below
    send(tui::MouseEvent{tui::MouseKind::Moved, tui::MouseButton::Left, static_cast<std::uint16_t>(below.x + 2), below.y});
    turn(std::chrono::milliseconds(200));
    EXPECT_EQ(frames(), 3u);
    EXPECT_EQ(app.view->mouse.hover, (tui::Position{static_cast<std::uint16_t>(below.x + 2), below.y}));
    // F23 holds the marker back; F24 redraws and lets it go.
    send(tui::KeyEvent{tui::KeyCode::f(23)});
    send(fk(Type::Down));
    turn(std::chrono::milliseconds(200));
    send(tui::KeyEvent{tui::KeyCode::f(24)});
    turn(std::chrono::milliseconds(200));
    // The single marker belongs to F24. Neither the pointer move nor the Down pressed after F23
    // may have added one.
    EXPECT_EQ(flow_count(testing::internal::GetCapturedStdout(), "qarv-idle"), 1u);
    // A resize redraws.
    const auto before = frames();
    // The backend gets its new size before the event arrives, so the redraw already lays out for
    // 60 by 20.
    backend.set_size(60, 20);
    terminal.autoresize();
    send(tui::Resize{60, 20});
    turn(std::chrono::milliseconds(200));
    EXPECT_GT(frames(), before);
    ::raise(SIGTERM);
    // The signal is what ends the loop here. Without it finish() would use up its turns and fail.
    finish();
}

TEST_F(WizardFlowTest, DraggingThePreviewThumbScrollsIt) {
    start(wizard::boot::Boot::ready(deaf_client(), flow_status()));
    send(fk(Type::Enter));
    turn(std::chrono::milliseconds(200));
    ASSERT_EQ(state.screen, Screen::Theme);
    const auto* bar = app.view->mouse.regions.last_of(qarv::ui::mouse::MouseTarget::WizardThemeArea);
    ASSERT_TRUE(bar && bar->scrollbar);
    // The bar sits two columns inside the preview's right border.
    std::uint16_t col = 0, row = 0;
    for (std::uint16_t y = 0; y < 24 && !col; ++y)
        for (std::uint16_t x = 0; x < 80; ++x)
            if (app.view->mouse.regions.scrollbar_at(x, y)) {
                col = x;
                row = y;
                break;
            }
    // The scan goes row by row and stops at the first hit, so the cell is the topmost one of the
    // bar. Column 0 doubles as "not found", which works because the bar lies inside the preview.
    ASSERT_NE(col, 0);
    send(tui::MouseEvent{tui::MouseKind::Down, tui::MouseButton::Left, col, row});
    // The press takes hold of the bar and the drag three rows down moves it. Both are queued
    // before the turn and handled in that order.
    send(tui::MouseEvent{tui::MouseKind::Drag, tui::MouseButton::Left, col, static_cast<std::uint16_t>(row + 3)});
    turn(std::chrono::milliseconds(200));
    EXPECT_GT(state.preview_scroll, 0u);
    ::raise(SIGTERM);
    finish();
}

TEST_F(WizardFlowTest, ShutdownDuringAnUnansweredCallCancels) {
    start(wizard::boot::Boot::ready(deaf_client(), flow_status()));
    // The keys go through the welcome and theme screens, choose the API key with Down and Enter,
    // type "k" and submit it.
    for (auto e : {fk(Type::Enter), fk(Type::Enter), fk(Type::Down), fk(Type::Enter), fc('k'), fk(Type::Enter)})
        send(e);
    turn(std::chrono::milliseconds(300));
    ASSERT_EQ(state.screen, Screen::ApiKey);
    ASSERT_FALSE(done);  // waiting for "setup/store-credential"
    ::raise(SIGTERM);
    finish();
    // The signal has to get through while the loop waits for a reply that will never come.
    ASSERT_TRUE(outcome && outcome->is<Close::Cancelled>());
}

TEST_F(WizardFlowTest, ASignInEndsTheWizardOnItsFirstEnding) {
    // The qualified name is needed because the fixture's own start() hides the one of its base
    // class.
    auto spawned = ReplayClientTest::start(server::json::Json::parse(R"({"version":1})"));
    start(wizard::boot::Boot::ready(spawned.client, flow_status()));
    // One Enter each for the welcome, the theme, the browser method and the cloud target, the
    // first choice on every screen.
    for (auto e : {fk(Type::Enter), fk(Type::Enter), fk(Type::Enter), fk(Type::Enter)}) send(e);
    turn(std::chrono::milliseconds(300));
    ASSERT_EQ(state.screen, Screen::BrowserSignIn);
    ASSERT_TRUE(sign_in_tx);
    ASSERT_TRUE(sign_in_tx->try_send(credentials::auth::UrlReady{"https://console.zorvane.ai/x"}));
    turn();
    EXPECT_EQ(state.sign_in.url, "https://console.zorvane.ai/x");
    ASSERT_TRUE(sign_in_tx->try_send(credentials::auth::Completed{"sk-from-browser"}));
    finish();
    // qarv-replay knows no setup methods: the stored key's call ends the wizard.
    ASSERT_TRUE(outcome && outcome->is<Close::Unsupported>());
}

// Once the sign-in waits nothing else draws: the help under the URL still
// comes in the frame drawn 4 s after the URL, by the wizard's own clock.
TEST_F(WizardFlowTest, TheUrlHelpComesFourSecondsAfterTheUrlWithoutInput) {
    rt::Clock::time_point clock = rt::Clock::now();
    // The loop reads the test's variable, so its time moves only when the test moves it. The
    // variable is captured by reference and must outlive the loop, which finish() ends before the
    // test returns.
    deps.now = [&clock] { return clock; };
    deps.env = test::fake_env({});  // not a replay: the URL is not shown at once
    action_deps.env = deps.env;
    // Moves the wizard's clock by the given amount, then runs the loop for 100 ms of real time.
    // The two are independent.
    auto step = [&](std::chrono::milliseconds d) {
        clock += d;
        turn();
    };
    // Searches the last frame drawn, which the terminal keeps as its previous buffer.
    auto shown = [&] {
        for (const auto& row : test::rows_text(terminal.previous_buffer()))
            if (row.find("If your browser did not open, copy this URL (press c).") != std::string::npos) return true;
        return false;
    };
    auto spawned = ReplayClientTest::start(server::json::Json::parse(R"({"version":1})"));
    start(wizard::boot::Boot::ready(spawned.client, flow_status()));
    // Outside a replay open() leaves the welcome untyped and Enter would be ignored. This has to
    // follow start(), which is where open() is called.
    settle_welcome_typing(state);
    for (auto e : {fk(Type::Enter), fk(Type::Enter), fk(Type::Enter), fk(Type::Enter)}) send(e);
    for (int i = 0; i < 20 && state.screen != Screen::BrowserSignIn; ++i) step(std::chrono::milliseconds(50));
    ASSERT_EQ(state.screen, Screen::BrowserSignIn);
    ASSERT_TRUE(sign_in_tx);
    // The mascot rests (5 s at least), so that it draws nothing meanwhile.
    auto& mascot = app.view->banner.mascot();
    while (!mascot.paused_until()) mascot.tick(clock);
    // The URL arrives 50 ms from now and the help is due 4 s later, 4.05 s in all. The rest must
    // cover that, or a mascot frame would upset the frame counts below.
    ASSERT_GE(*mascot.paused_until(), clock + std::chrono::seconds(5));

    ASSERT_TRUE(sign_in_tx->try_send(credentials::auth::UrlReady{"https://console.zorvane.ai/x"}));
    step(std::chrono::milliseconds(50));
    ASSERT_EQ(state.sign_in.url_received_at, clock) << "stamped by the wizard's clock";
    const auto url_at = *state.sign_in.url_received_at;
    const auto drawn = frames();
    EXPECT_FALSE(shown());
    // 100 ms short of the deadline: the loop runs a turn but has nothing to draw.
    clock = url_at + std::chrono::milliseconds(3900);
    turn();
    EXPECT_EQ(frames(), drawn) << "nothing changed yet";
    clock = url_at + kUrlHelpDelay;
    turn();
    EXPECT_EQ(frames(), drawn + 1);
    EXPECT_TRUE(shown());
    // The clock stays on the deadline, which is still met, so a loop that did not remember having
    // drawn would draw again here.
    step(std::chrono::seconds(0));
    EXPECT_EQ(frames(), drawn + 1) << "the deadline draws once";
    ::raise(SIGTERM);
    finish();
}

}  // namespace
}  // namespace qarv::setup::wizard_flow
