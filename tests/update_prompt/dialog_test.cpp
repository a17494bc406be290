// The update dialog's loop over scripted terminal events, a stand-in upgrade
// and a stand-in shutdown signal: which result each road ends with, whether the
// upgrade ran and was cancelled, and the replay markers.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "rt/channel.hpp"
#include "rt/oneshot.hpp"
#include "rt/pending.hpp"
#include "rt/time.hpp"
#include "support/run_task.hpp"
#include "update_prompt/prompt.hpp"

namespace {

using namespace qarv;
using namespace qarv::update_prompt;
using namespace std::chrono_literals;
using update_notifier::gateway::UpdateSource;
using update_notifier::update::CancelFlag;
using Type = tui::KeyCode::Type;

// Events built here are key presses, with no modifier unless one is given. Roads spells out its
// released Enter by hand because this helper has no parameter for the kind.
tui::Event press(tui::KeyCode code, std::uint8_t mods = tui::mods::kNone) {
    return tui::KeyEvent{code, mods, tui::KeyKind::Press};
}
const tui::Event kEnter = press(tui::KeyCode::of(Type::Enter));
const tui::Event kRight = press(tui::KeyCode::of(Type::Right));
const tui::Event kCtrlC = press(tui::KeyCode::ch(U'c'), tui::mods::kControl);
const tui::Event kCtrlQ = press(tui::KeyCode::ch(U'q'), tui::mods::kControl);

// This list and kNothing carry the same flags, true then false, and differ only in the first
// command's output. Roads expects Updated for this one and NotUpdated for the other, so a true
// flag alone does not count as an upgrade.
const Outcomes kUpgraded = {{"uv tool upgrade zorvane-qarv", "Updated zorvane-qarv v2.26.0 -> v2.27.0", true},
                            {"brew upgrade zorvane-qarv", "brew: not found", false}};
const Outcomes kNothing = {{"uv tool upgrade zorvane-qarv", "Nothing to upgrade", true},
                           {"brew upgrade zorvane-qarv", "brew: not found", false}};

// WhenUpgradeStarts is tied to the upgrade by a one-shot channel, so that the signal cannot arrive
// while the choice is still open.
enum class Signal { None, AtOnce, WhenUpgradeStarts };

// What the stand-in upgrade saw.
struct Upgrade {
    // With this set, the upgrade keeps running until the cancel flag turns true or its channel
    // closes, so a later event or signal finds it under way.
    bool wait_for_cancel = false;
    Outcomes outcomes;
    bool started = false;
    // Holds the flag's value at the end of the wait, so a wait broken off by a closed channel
    // without a cancel leaves it false.
    bool cancelled = false;
    bool ended = false;
    // Filled by run_dialog for Signal::WhenUpgradeStarts and left empty otherwise.
    std::optional<rt::OneShotSender<bool>> started_tx;
};

// The coroutine uses the raw pointer across its suspensions, so the Upgrade must outlive it. The
// tests keep it as a local around the whole run.
asio::awaitable<Outcomes> stand_in_upgrade(Upgrade* up, CancelFlag cancel) {
    up->started = true;
    if (up->started_tx) {
        // Moving the sender out and clearing the optional leaves a later run on the same Upgrade
        // with nothing to send.
        rt::OneShotSender<bool> tx = std::move(*up->started_tx);
        up->started_tx.reset();
        (void)tx.send(true);
    }
    if (up->wait_for_cancel) {
        // The flag is read before each wait, so a cancel set earlier is noticed at once instead of
        // waiting for another change.
        while (!cancel.borrow())
            if (!co_await cancel.changed()) break;
        up->cancelled = cancel.borrow();
        co_await rt::sleep_for(20ms);  // a command that takes a moment to stop
    }
    // Set after the delay, so a dialog that returned on a cancel without waiting for the upgrade
    // would leave cancelled true and ended false.
    up->ended = true;
    co_return up->outcomes;
}

struct DialogRun {
    UpdatePromptResult result;
    std::vector<bool> frames;  // `updating` of each drawn frame
    int markers = 0;
    std::optional<tui::Event> left_over;
};

DialogRun run_dialog(Upgrade& up, const std::vector<tui::Event>& events, bool close, Signal signal, bool replay = false) {
    asio::io_context ctx;
    // The whole script is queued before the loop starts and the result of try_send is ignored, so
    // a script has to fit in these 64 slots.
    auto [tx, rx] = rt::channel<tui::Event>(64);
    for (const auto& e : events) (void)tx.try_send(e);
    // A copy of the sender held here keeps the channel open once tx is dropped below. With close
    // set there is no copy, so the loop reads the queued events and then meets the end of the
    // channel.
    std::optional<rt::Sender<tui::Event>> keep;
    if (!close) keep.emplace(tx);
    { auto drop = std::move(tx); }

    std::optional<rt::OneShotReceiver<bool>> started_rx;
    if (signal == Signal::WhenUpgradeStarts) {
        auto [s_tx, s_rx] = rt::oneshot<bool>();
        up.started_tx.emplace(std::move(s_tx));
        started_rx.emplace(std::move(s_rx));
    }
    // Stays empty for Signal::None, which leaves io.shutdown null. It is declared after
    // started_rx, which its factory reads by reference, so it is also destroyed before it.
    std::optional<rt::Pending<void>> shutdown;
    if (signal != Signal::None)
        shutdown.emplace(ctx.get_executor(), [&, first = true]() mutable -> asio::awaitable<void> {
            // The first run completes (at once, or once the upgrade runs); later runs never do.
            if (!std::exchange(first, false)) return rt::sleep_for(1h);
            if (!started_rx) return rt::sleep_for(0ms);
            // The coroutine lambda captures nothing and takes the receiver as a parameter, because
            // the closure is gone after this statement while the coroutine frame still needs the
            // receiver.
            return [](rt::OneShotReceiver<bool>& r) -> asio::awaitable<void> { (void)co_await r.recv(); }(*started_rx);
        });

    DialogRun out;
    DialogIo io;
    io.draw = [&](const UpdatePromptState& s, const view::PetitMewlo&) { out.frames.push_back(s.updating); };
    io.events = &rx;
    io.shutdown = shutdown ? &*shutdown : nullptr;
    io.upgrade = [&up](CancelFlag cancel) { return stand_in_upgrade(&up, std::move(cancel)); };
    io.replay = replay;
    io.idle_marker = [&] { ++out.markers; };
    auto state = UpdatePromptState::make("2.26.0", "2.27.0", UpdatePromptMode::Startup, UpdateSource::PyPI);
    out.result = test::run_task(ctx, dialog_loop(state, io), std::chrono::seconds(10));
    // Taken after the loop has returned, so this is the first event that the dialog did not
    // consume.
    if (auto rest = rx.try_recv()) out.left_over = *rest;
    return out;
}

TEST(UpdateDialogLoop, Roads) {
    const tui::Event release = tui::KeyEvent{tui::KeyCode::of(Type::Enter), tui::mods::kNone, tui::KeyKind::Release};
    const tui::Event resize = tui::Resize{100, 40};
    const struct {
        const char* name;
        std::vector<tui::Event> events;
        bool close;
        Signal signal;
        bool wait_for_cancel;
        Outcomes outcomes;
        // The number depends on the order of the variant's alternatives; reordering them would
        // change the meaning of this column without a compile error.
        std::size_t result;  // variant index: Continue, Updated, NotUpdated, Quit, Unavailable
        bool upgrade_started;
    } cases[] = {
        {"Right then Enter", {kRight, kEnter}, false, Signal::None, false, {}, 0, false},
        {"Ctrl+Q while choosing", {kCtrlQ}, false, Signal::None, false, {}, 3, false},
        {"a released Enter and a resize do nothing", {release, resize, kCtrlC}, false, Signal::None, false, {}, 3,
         false},
        {"the terminal ends while choosing", {press(tui::KeyCode::of(Type::Esc))}, true, Signal::None, false, {}, 4,
         false},
        {"a signal while choosing", {}, false, Signal::AtOnce, false, {}, 3, false},
        {"Enter, and the upgrade upgrades", {kEnter}, false, Signal::None, false, kUpgraded, 1, true},
        {"Enter, and the commands upgrade nothing", {kEnter}, false, Signal::None, false, kNothing, 2, true},
        {"Ctrl+C while upgrading", {kEnter, kRight, kCtrlC}, false, Signal::None, true, kUpgraded, 3, true},
        {"the terminal ends while upgrading", {kEnter}, true, Signal::None, true, kUpgraded, 3, true},
        {"a signal while upgrading", {kEnter}, false, Signal::WhenUpgradeStarts, true, kUpgraded, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Upgrade up;
        up.wait_for_cancel = c.wait_for_cancel;
        up.outcomes = c.outcomes;
        const DialogRun run = run_dialog(up, c.events, c.close, c.signal);
        EXPECT_EQ(run.result.index(), c.result);
        EXPECT_EQ(up.started, c.upgrade_started);
        // A cancelled upgrade has stopped before the dialog returns.
        EXPECT_EQ(up.cancelled, c.wait_for_cancel);
        EXPECT_EQ(up.ended, c.upgrade_started);
        // An assertion that stops the test, since front() and back() on an empty vector are
        // undefined.
        ASSERT_FALSE(run.frames.empty());
        EXPECT_FALSE(run.frames.front());
        // The upgrade view is on screen before the upgrade starts.
        EXPECT_EQ(run.frames.back(), c.upgrade_started);
        if (const auto* updated = std::get_if<result::Updated>(&run.result)) {
            EXPECT_EQ(updated->outcomes, c.outcomes);
        }
    }
}

TEST(UpdateDialogLoop, ReplayMarkersAndDraining) {
    // Both runs pick the current version, which does not start the upgrade, so they can share one
    // Upgrade.
    Upgrade up;
    const tui::Event f23 = press(tui::KeyCode::f(23)), f24 = press(tui::KeyCode::f(24));
    const tui::Event x = press(tui::KeyCode::ch(U'x')), y = press(tui::KeyCode::ch(U'y'));
    // A marker after the first frame; none while paused (F23) until F24; the
    // events after the decision are drained up to and with F24.
    const DialogRun run = run_dialog(up, {f23, kRight, f24, kEnter, x, f24, y}, false, Signal::None, true);
    EXPECT_TRUE(std::holds_alternative<result::Continue>(run.result));
    // Four fits the opening frame plus one after each of F23, Right and the first F24; Enter then
    // decides and ends the loop.
    EXPECT_EQ(run.frames.size(), 4u);
    EXPECT_EQ(run.markers, 2);
    ASSERT_TRUE(run.left_over);
    // Draining after Enter took x and the second F24, and stopped there, so y is still queued.
    EXPECT_EQ(*run.left_over, y);

    // Outside replay runs nothing is drained and no marker written.
    const DialogRun plain = run_dialog(up, {kRight, kEnter, x}, false, Signal::None, false);
    EXPECT_EQ(plain.markers, 0);
    ASSERT_TRUE(plain.left_over);
    EXPECT_EQ(*plain.left_over, x);
}

}  // namespace
