/*
 * Runs the update dialog from opening the full screen to the printed result and exit status.
 * ask_update_prompt takes the terminal and passes its events to dialog_loop, which applies keys to
 * the state until there is a result or an upgrade is asked for; run_update then runs the upgrade
 * beside the animation. The two loops reach the terminal only through DialogIo. conclude comes
 * last, once the terminal is given back, because its text goes to standard output.
 */
#include "update_prompt/prompt.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/error.hpp"
#include "event_loop/helpers.hpp"
#include "observability/log.hpp"
#include "rt/oneshot.hpp"
#include "rt/race.hpp"
#include "rt/select.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "server/signal.hpp"
#include "terminal/screen.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_events.hpp"
#include "ui/theme/theme.hpp"
#include "update_notifier/update.hpp"
#include "update_prompt/ansi.hpp"

namespace qarv::update_prompt {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "qarv_rs::update_prompt";
constexpr auto kAnimationPeriod = 160ms;
constexpr auto kDrainLimit = 50ms;
constexpr auto kDrainStep = 5ms;

// The arguments are taken by value, so they live in the coroutine frame as long as the spawned
// task does.
asio::awaitable<void> upgrade_task(std::function<asio::awaitable<Outcomes>(update_notifier::update::CancelFlag)> upgrade,
                                   update_notifier::update::CancelFlag cancel, rt::OneShotSender<Outcomes> done) {
    Outcomes outcomes = co_await upgrade(std::move(cancel));
    (void)done.send(std::move(outcomes));
}

std::string paint(const tui::Style& style, std::string_view text, bool colour) {
    return colour ? ansi::sgr(style, text) : std::string(text);
}

}  // namespace

// An empty status means the process goes on. Continue and Unavailable leave it empty, and so does
// NotUpdated at start-up when the upgrade's own command succeeded.
Finish finish(const UpdatePromptState& state, const UpdatePromptResult& result, bool record_dismissal,
              update_notifier::cache::UpdateCacheRepository& repo, bool colour, bool terminal) {
    namespace update = update_notifier::update;
    Finish done;
    if (std::holds_alternative<result::Continue>(result)) {
        if (record_dismissal) update::mark_update_as_dismissed(repo, state.latest_version);
    } else if (const auto* updated = std::get_if<result::Updated>(&result)) {
        update::record_revision_upgrade(repo, state.latest_version);
        // The outcomes may name the version that was reached; if not, the offered version stands
        // in. Either is outside text, so it is cleaned before printing.
        const std::string version = console::outside_text(
            update::upgraded_version(updated->outcomes, state.source).value_or(state.latest_version), terminal);
        done.printed = fmt::format(
            "{}\n  Run {} to start using the new version.\n",
            paint(ui::theme::text(ui::theme::success()),
                  fmt::format("✔ Qarv was updated from {} to {}.", state.current_version, version), colour),
            paint(tui::Style{}.add(tui::Modifier::BOLD), "qarv", colour));
        done.status = 0;
    } else if (const auto* not_updated = std::get_if<result::NotUpdated>(&result)) {
        // The reason is the first line the upgrade command wrote.
        const std::string line = "✗ Qarv was not updated: " +
                                 console::outside_text(update::not_updated_reason(not_updated->outcomes, state.source),
                                                       terminal);
        // A command that succeeded without an upgrade is shown as a warning. At start-up the
        // version is recorded as dismissed and no status is set; in the other mode the status is
        // 1. A failed command gives 1 in both modes and records nothing.
        if (update::own_command_succeeded(not_updated->outcomes, state.source)) {
            done.printed = paint(tui::Style{}.with_fg(tui::Color::rgb(255, 130, 5)), line, colour) + "\n";
            if (state.mode == UpdatePromptMode::Startup)
                update::mark_update_as_dismissed(repo, state.latest_version);
            else
                done.status = 1;
        } else {
            done.printed = paint(ui::theme::text(ui::theme::error()), line, colour) + "\n";
            done.status = 1;
        }
    } else if (std::holds_alternative<result::Quit>(result)) {
        done.status = 0;
    }
    // Unavailable: the user saw nothing and decided nothing.
    return done;
}

asio::awaitable<UpdatePromptResult> finish_step(UpdatePromptResult result, DialogIo& io) {
    if (!io.replay) co_return result;
    const auto deadline = rt::Clock::now() + kDrainLimit;
    for (auto now = rt::Clock::now(); now < deadline; now = rt::Clock::now()) {
        // A wait lasts 5 ms, or less near the deadline: 48 ms in, only 2 ms. A wait without an
        // event, or a closed channel, ends the draining, so the full 50 ms is used only while
        // events keep coming.
        auto got = co_await rt::timeout(std::min<rt::Clock::duration>(kDrainStep, deadline - now), io.events->recv());
        if (!got || !*got) break;
        if (const auto* key = std::get_if<tui::KeyEvent>(&**got); key && key->code == tui::KeyCode::f(24)) break;
    }
    co_return result;
}

asio::awaitable<UpdatePromptResult> dialog_loop(UpdatePromptState state, DialogIo& io) {
    auto ex = co_await asio::this_coro::executor;
    view::PetitMewlo mascot;
    bool paused = false;
    std::optional<UpdatePromptResult> done;
    // The handlers write to state, done and paused by reference, so these are declared before sel
    // and outlive it.
    rt::Select sel(ex);
    if (io.shutdown) sel.on_ready(*io.shutdown, [&](std::monostate) { done = result::Quit{}; });
    sel.on_recv_or_closed(*io.events, [&](std::optional<tui::Event> event) {
        if (!event) {
            done = result::Unavailable{};
            return;
        }
        const auto* key = std::get_if<tui::KeyEvent>(&*event);
        // Mouse, paste, focus and resize only bring the next frame.
        if (!key || key->kind != tui::KeyKind::Press) return;
        // In a replay run function keys only steer the markers and do not reach apply_key.
        if (io.replay && key->code.type == tui::KeyCode::Type::F) {
            if (key->code.value == 23) paused = true;
            if (key->code.value == 24) paused = false;
            return;
        }
        // No result can mean two things: keep choosing, or Enter on the upgrade, which sets
        // state.updating. The loop condition tests both.
        done = apply_key(state, *key);
    });
    // Drawing comes before waiting, so the first frame appears without input and a resize is
    // followed by a redraw.
    while (!done && !state.updating) {
        io.draw(state, mascot);
        if (io.replay && !paused && io.idle_marker) io.idle_marker();
        co_await sel.next();
    }
    if (done) co_return co_await finish_step(std::move(*done), io);
    // The loop ends without drawing the updating state, so it is drawn here before the upgrade
    // starts.
    io.draw(state, mascot);
    if (io.replay && io.idle_marker) io.idle_marker();
    UpdatePromptResult ran = co_await run_update(state, mascot, io);
    co_return co_await finish_step(std::move(ran), io);
}

asio::awaitable<UpdatePromptResult> run_update(const UpdatePromptState& state, view::PetitMewlo& mascot,
                                               DialogIo& io) {
    auto ex = co_await asio::this_coro::executor;
    // The watch carries cancellation to the upgrade task; the one-shot brings its outcomes back.
    auto [cancel_tx, cancel_rx] = rt::watch<bool>(ex, false);
    auto [done_tx, done_rx] = rt::oneshot<Outcomes>();
    rt::spawn(ex, upgrade_task(io.upgrade, cancel_rx, std::move(done_tx)));

    // The caller has just drawn, so the first tick is due one period from now, not at once.
    rt::Interval animation(kAnimationPeriod, rt::Clock::now() + kAnimationPeriod);
    std::optional<Outcomes> outcomes;
    bool quit = false;
    rt::Select sel(ex);
    // A one-shot that ends with no value counts as an empty outcome list, so the wait below still
    // ends.
    sel.on_oneshot(done_rx, [&](std::optional<Outcomes> got) { outcomes = got ? std::move(*got) : Outcomes{}; });
    if (io.shutdown) sel.on_ready(*io.shutdown, [&](std::monostate) { quit = true; });
    sel.on_recv_or_closed(*io.events, [&](std::optional<tui::Event> event) {
        if (!event) {
            quit = true;
            return;
        }
        const auto* key = std::get_if<tui::KeyEvent>(&*event);
        if (key && key->kind == tui::KeyKind::Press && is_quit_key(*key)) quit = true;
    });
    sel.on_tick(animation, [&] {
        mascot.tick(rt::Clock::now());
        io.draw(state, mascot);
    });
    while (!outcomes && !quit) co_await sel.next();
    // Outcomes are tested before quit, so a finished upgrade is reported even if a quit came as
    // well.
    if (outcomes) {
        if (update_notifier::update::any_command_upgraded(*outcomes, state.source))
            co_return result::Updated{std::move(*outcomes)};
        co_return result::NotUpdated{std::move(*outcomes)};
    }
    // The running command is stopped; its outcome no longer matters.
    cancel_tx.send(true);
    (void)co_await done_rx.recv();
    co_return result::Quit{};
}

asio::awaitable<UpdatePromptResult> ask_update_prompt(UpdatePromptState state,
                                                      update_notifier::tools::Settings settings) {
    auto ex = co_await asio::this_coro::executor;
    if (::isatty(STDOUT_FILENO) != 1) co_return result::Unavailable{};
    // Caught before raw mode is on, so no signal can end the process with the
    // terminal taken.
    std::optional<server::signal::ShutdownSignal> signal;
    try {
        signal.emplace(server::signal::install(ex));
    } catch (const Error& e) {
        // Failing to install the handlers is not fatal: signal stays empty and the dialog runs
        // without a shutdown source.
        observability::log(observability::Level::Warn, kTarget, "update dialog without signal handling",
                           {{"err", e.message()}});
    }
    std::unique_ptr<screen::Screen> screen;
    // Declared after screen, so it is destroyed before it on each early return.
    std::optional<terminal::TerminalGuard> guard;
    try {
        screen = screen::Screen::on_stdout(std::make_unique<terminal::StdTerminalIo>());
        auto entered = terminal::init(screen->io());
        if (!entered) co_return result::Unavailable{};
        guard.emplace(std::move(entered->guard));
    } catch (const Error&) {
        co_return result::Unavailable{};
    }

    std::optional<rt::Pending<void>> shutdown;
    // The wait uses signal by reference, so signal has to outlive shutdown; the order of
    // declaration sees to that.
    if (signal) shutdown.emplace(ex, [&signal] { return signal->wait(); });
    auto [events_tx, events_rx] = rt::channel<tui::Event>(terminal_events::kChannelCapacity);
    const terminal_events::Reader reader = terminal_events::spawn(ex, std::move(events_tx));

    DialogIo io;
    io.draw = [&screen](const UpdatePromptState& s, const view::PetitMewlo& mascot) {
        try {
            screen->terminal().draw_synchronized([&](tui::Frame& f) { view::draw(f, s, mascot); });
        } catch (const std::exception&) {
            // The next event or tick draws again.
        }
    };
    io.events = &events_rx;
    io.shutdown = shutdown ? &*shutdown : nullptr;
    io.upgrade = [settings](update_notifier::update::CancelFlag cancel) {
        return update_notifier::update::do_update(std::move(cancel), settings);
    };
    io.replay = terminal::replay_from_env();
    io.idle_marker = [] { event_loop::helpers::emit_idle_marker(); };

    // Stays Unavailable if the dialog throws; the catch lets the clean-up below run all the same.
    UpdatePromptResult result = result::Unavailable{};
    try {
        result = co_await dialog_loop(std::move(state), io);
    } catch (const std::exception& e) {
        observability::log(observability::Level::Error, kTarget, "update dialog failed", {{"err", e.what()}});
    }
    // No reader of the terminal outlives the dialog.
    co_await reader.stop();
    // A failed clear is swallowed so that the guard is still suspended.
    try {
        screen->terminal().clear();
    } catch (const std::exception&) {
    }
    // The terminal goes back before the return, as conclude writes to standard output next.
    guard->suspend();
    co_return result;
}

asio::awaitable<std::optional<int>> show_update_prompt(UpdatePromptState state, bool record_dismissal,
                                                       update_notifier::tools::Settings settings) {
    // The dialog gets a copy, so the selection and updating flag it changes do not come back;
    // conclude needs only the versions, mode and source.
    const UpdatePromptResult result = co_await ask_update_prompt(state, std::move(settings));
    update_notifier::cache::FileSystemUpdateCacheRepository repo;
    co_return conclude(state, result, record_dismissal, repo);
}

std::optional<int> conclude(const UpdatePromptState& state, const UpdatePromptResult& result, bool record_dismissal,
                            update_notifier::cache::UpdateCacheRepository& repo) {
    // Colour and terminal are separate questions: with NO_COLOR set on a terminal the text is
    // plain, yet its quoted parts are still cleaned.
    Finish done = finish(state, result, record_dismissal, repo, ansi::enabled(), console::is_terminal(stdout));
    if (!done.printed.empty()) console::write_all(stdout, done.printed);
    return done.status;
}

}  // namespace qarv::update_prompt
