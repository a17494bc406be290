/*
 * Runs the setup wizard as one coroutine that waits on several sources at once and redraws only
 * when something asked for it. The select's callbacks either update the loop's flags or park a
 * terminal or sign-in event in a local, and the parked event is handled after the wait, where
 * server actions can be awaited. Handlers mark the loop dirty, which enables the frame tick;
 * drawing the frame clears the mark again. The loop ends once an outcome or a failure is set, and
 * the outcome is returned while the failure is thrown.
 */
#include "setup/wizard_flow.hpp"

#include <utility>

#include <asio/this_coro.hpp>

#include "event_loop/app.hpp"
#include "event_loop/helpers.hpp"
#include "mouse/mouse.hpp"
#include "mouse/pointer.hpp"
#include "rt/race.hpp"
#include "server/process.hpp"
#include "setup/wizard/mouse.hpp"
#include "setup/wizard/screens.hpp"
#include "terminal/terminal_notifier.hpp"
#include "ui/setup/paint.hpp"
#include "ui/selection/state.hpp"
#include "event_loop/view.hpp"

namespace qarv::setup::wizard_flow {

using namespace ::qarv::setup::wizard;

namespace {

using wizard_actions::Close;

// Looks at the key code alone, so a repeat or release of the function key matches just like a
// press.
bool is_key(const tui::Event& event, unsigned f) {
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    return key && key->code == tui::KeyCode::f(f);
}

// The loop's own state between turns.
struct WizardLoop {
    tui::Terminal& terminal;
    app::App& app;
    OnboardingState& state;
    const FlowDeps& deps;
    std::shared_ptr<server::process::Client> client;
    std::optional<rt::OneShotReceiver<wizard::boot::SetupBoot>> boot_rx;
    wizard_actions::SignInSlot sign_in;
    // Set when QARV_REPLAY_FIXTURE exists in the environment, whatever its value.
    bool replay = false;
    // Gates the frame tick; it starts true so that the first frame needs no event.
    bool dirty = true;
    // Narrower than dirty: a hover or a typing step redraws without setting it, so no idle marker
    // follows.
    bool changed = true;
    // Set once a marker went out and cleared by touched(), which keeps repeated frames from
    // emitting more.
    bool idle_marked = false;
    bool drawn = false;
    // While set, frames are still drawn but no idle marker goes out.
    bool frozen = false;
    // Once false, input is no longer registered; a closed channel would otherwise report its end
    // on every turn.
    bool input_open = true;
    std::optional<Close> outcome;
    std::optional<Error> failure;

    void touched() {
        idle_marked = false;
        dirty = true;
        changed = true;
    }

    // Takes the one answer of a pending boot. Booted brings the client and ends the booting state,
    // Failed ends the loop with an error to throw, and any other answer closes the wizard and goes
    // to the caller inside BootEnded.
    void on_boot(std::optional<wizard::boot::SetupBoot> answer) {
        // The receiver is spent after one answer; clearing it keeps the next turn from registering
        // it again.
        boot_rx.reset();
        if (!answer) return;  // the boot went away: the wizard stays booting
        if (auto* booted = std::get_if<wizard::boot::SetupBoot::Booted>(&answer->kind)) {
            if (booted->status) seed(state, *booted->status, deps.env);
            client = std::move(booted->client);
            state.booting = false;
            dirty = changed = true;
        } else if (auto* failed = std::get_if<wizard::boot::SetupBoot::Failed>(&answer->kind)) {
            failure = std::move(failed->error);
        } else {
            close(state);
            outcome = Close{Close::BootEnded{std::move(*answer)}};
        }
    }

    void on_mouse(const tui::MouseEvent& event) {
        const auto target = qarv::mouse::route(app, event);
        if (event.kind == tui::MouseKind::Moved) {
            dirty = true;  // the hover moved: redraw, but nothing changed for the idle marker
            return;
        }
        if (target) mouse::handle_mouse(app, state, event, *target);
        // During an active drag the preview scroll follows the thumb's last position directly,
        // whether or not the event hit a target.
        const auto& thumb = app.view->mouse.thumb;
        if (thumb && thumb->active() && thumb->target == qarv::ui::mouse::MouseTarget::WizardThemeArea &&
            thumb->last_position) {
            state.preview_scroll = static_cast<std::size_t>(*thumb->last_position);
        }
        touched();
    }

    void on_frame() {
        draw(terminal, app, state, rt::now_of(deps.now));
        // exchange returns the old value, so the hook runs after the first draw only. If the draw
        // throws, drawn stays false.
        if (!std::exchange(drawn, true) && deps.first_frame) deps.first_frame();
        if (replay && changed && !frozen && !idle_marked && client) {
            event_loop::helpers::emit_idle_marker();
            idle_marked = true;
        }
        // Switches the frame tick off until dirty is set again. A change made while frozen is
        // cleared here too, which is why unfreezing sets changed itself.
        dirty = changed = false;
    }
};

}  // namespace

// Turns a key press into a wizard action. With a client the action is carried out and may end the
// wizard; without one the screen still handles the key, but Cancel is the only action that has an
// effect.
asio::awaitable<std::optional<Close>> wizard_key(const tui::Event& event, OnboardingState& state,
                                                 wizard_actions::SignInSlot& sign_in, server::process::Client* client,
                                                 const wizard_actions::ActionDeps& deps) {
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (!key || key->kind != tui::KeyKind::Press) co_return std::nullopt;
    // Without a client, Enter on a finished welcome screen is swallowed before the screen sees it,
    // so it can't move the state on. While the text is still typing, Enter passes through.
    if (!client && state.screen == Screen::Welcome && state.welcome_ready &&
        key->code.type == tui::KeyCode::Type::Enter)
        co_return std::nullopt;
    auto action = screens::handle_key(state, *key);
    if (!action) co_return std::nullopt;
    if (client)
        co_return co_await wizard_actions::handle_onboarding_action(std::move(*action), state, sign_in, *client, deps);
    if (action->is<Action::Cancel>()) {
        close(state);
        co_return Close{Close::Cancelled{}};
    }
    co_return std::nullopt;
}

void draw(tui::Terminal& terminal, app::App& app, OnboardingState& state, rt::Clock::time_point now) {
    // Regions belong to the previous frame, so they are emptied before painting; a leftover one
    // could match a click on something no longer drawn.
    app.view->mouse.regions.clear();
    for (auto& r : app.selection->regions) r = ui::selection::region::Region{};
    const auto& m = app.view->mouse;
    // Stays empty unless the theme area's own thumb is being dragged; an active thumb elsewhere
    // doesn't count.
    std::optional<std::uint64_t> drag;
    if (m.thumb && m.thumb->active() && m.thumb->target == qarv::ui::mouse::MouseTarget::WizardThemeArea)
        drag = m.thumb->last_position;
    paint::PaintView view{app.view->mouse.regions, m.hover, drag, app.view->links, app.view->banner.chat_frame(), now};
    event_loop::helpers::draw_synchronized(terminal, [&](tui::Frame& frame) {
        paint::draw(state, frame.buffer_mut(), frame.area(), view);
    });
    pointer::sync(app);
    terminal_notifier::flush(app.notifier);
}

asio::awaitable<Close> run_wizard(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                  server::signal::ShutdownSignal& shutdown, OnboardingState& state,
                                  wizard::boot::Boot boot, FlowDeps deps) {
    auto ex = co_await asio::this_coro::executor;
    WizardLoop loop{terminal, app, state, deps, nullptr, std::nullopt, std::nullopt};
    loop.replay = deps.env("QARV_REPLAY_FIXTURE").has_value();
    if (auto* ready = std::get_if<wizard::boot::Boot::Ready>(&boot.kind)) {
        if (ready->status) seed(state, *ready->status, deps.env);
        loop.client = std::move(ready->client);
    } else {
        loop.boot_rx = std::move(std::get<wizard::boot::Boot::Pending>(boot.kind).receiver);
    }
    state.booting = !loop.client;
    const auto start = rt::now_of(deps.now);
    rt::Interval typing(kTypingPeriod, start);
    rt::Interval frame(kFramePeriod, start);
    rt::Interval mascot(kMascotPeriod, start);
    // One wait on the signal serves the whole loop, because both the select and guarded listen to
    // it.
    rt::Pending<void> signal(ex, [&shutdown] { return shutdown.wait(); });
    // The sign-in URL's help appears a while after the URL; nothing else may
    // draw by then, so its moment is a deadline of its own.
    std::optional<rt::Clock::time_point> url_help_due;
    rt::Select sel(ex, deps.now);
    const wizard_actions::ActionDeps& action_deps = *deps.actions;

    // Runs one step that may wait on the app-server; the shutdown signal cancels it.
    auto guarded = [&](asio::awaitable<std::optional<Close>> step) -> asio::awaitable<std::optional<Close>> {
        // Index 0 means the step finished first and its result stands. Otherwise shutdown won, so
        // a running sign-in is stopped before the state is closed.
        auto first = co_await rt::race(std::move(step), signal.wait());
        if (first.index() == 0) co_return std::move(std::get<0>(first));
        wizard_actions::stop_sign_in(loop.sign_in);
        close(state);
        co_return Close{Close::Cancelled{}};
    };

    while (!loop.outcome && !loop.failure) {
        // Both are fresh each turn, so a parked event can't be handled twice.
        std::optional<tui::Event> event;
        std::optional<credentials::auth::SignInEvent> sign_in_event;
        // The arms are registered anew each turn, since the state left by the last turn decides
        // which sources take part.
        sel.clear();
        // Registration order is priority: a shutdown wins over whatever else is ready in the same
        // turn.
        sel.on_ready(signal, [&](auto) { loop.outcome = Close{Close::Cancelled{}}; });
        if (loop.boot_rx)
            sel.on_oneshot(*loop.boot_rx,
                           [&](std::optional<wizard::boot::SetupBoot> b) { loop.on_boot(std::move(b)); });
        const auto typing_arm = sel.on_tick(typing, [&] {
            // Replay settles the text on the first tick, so its screens don't depend on how many
            // ticks have passed.
            if (loop.replay) {
                settle_welcome_typing(state);
            } else {
                advance_welcome_typing(state);
            }
            loop.dirty = true;
        });
        sel.set_enabled(typing_arm, state.open && state.screen == Screen::Welcome && !state.welcome_ready);
        sel.on_tick(mascot, [&] {
            if (!loop.replay && app.view->banner.tick(rt::now_of(deps.now))) loop.dirty = true;
        });
        if (loop.input_open) {
            sel.on_recv_or_closed(input, [&](std::optional<tui::Event> e) {
                if (!e) {
                    loop.input_open = false;
                } else {
                    event = std::move(e);
                }
            });
        }
        if (state.open && loop.sign_in) {
            sel.on_recv_or_closed(loop.sign_in->events(), [&](std::optional<credentials::auth::SignInEvent> e) {
                if (!e) {
                    loop.sign_in.reset();  // the task has ended
                } else {
                    sign_in_event = std::move(e);
                }
            });
        }
        // Clearing the moment makes this fire once per URL. It only asks for a redraw; the
        // painting is given the current time.
        const auto url_help_arm = sel.on_deadline([&] {
            url_help_due.reset();
            loop.dirty = true;
        });
        sel.set_deadline(url_help_arm, url_help_due);
        // Registered last, so waiting events go first: if two keys are queued when a frame falls
        // due, both are handled and one frame shows the result.
        const auto frame_arm = sel.on_tick(frame, [&] { loop.on_frame(); });
        sel.set_enabled(frame_arm, loop.dirty);

        co_await sel.next();

        if (event) {
            // In replay F23 and F24 are controls for the idle marker and don't reach the wizard;
            // outside replay they go to wizard_key like other keys.
            if (loop.replay && is_key(*event, 23)) {
                loop.frozen = true;
            } else if (loop.replay && is_key(*event, 24)) {
                loop.frozen = false;
                loop.dirty = loop.changed = true;
            } else if (const auto* m = std::get_if<tui::MouseEvent>(&*event)) {
                loop.on_mouse(*m);
            } else if (const auto* p = std::get_if<tui::Paste>(&*event)) {
                screens::paste(state, p->text);
                loop.touched();
            } else {
                auto close = co_await guarded(wizard_key(*event, state, loop.sign_in, loop.client.get(), action_deps));
                // A closing result skips touched(), as the loop draws no further frame.
                if (close) {
                    loop.outcome = std::move(close);
                } else {
                    loop.touched();
                }
            }
        }
        if (sign_in_event && loop.client) {
            // Remembered before the event is applied, so that only a new URL starts the countdown.
            // A URL stamped at 10 s makes the help due at 14 s, and later events that leave the
            // stamp alone don't push it back.
            const auto url_at = state.sign_in.url_received_at;
            auto actions = sign_in::sign_in_actions(state.sign_in, *sign_in_event, deps.env, rt::now_of(deps.now));
            if (state.sign_in.url_received_at && state.sign_in.url_received_at != url_at)
                url_help_due = *state.sign_in.url_received_at + kUrlHelpDelay;
            for (auto& action : actions) {
                auto close = co_await guarded(wizard_actions::handle_onboarding_action(
                    std::move(action), state, loop.sign_in, *loop.client, action_deps));
                // The first action that ends the wizard drops the ones after it.
                if (close) {
                    loop.outcome = std::move(close);
                    break;
                }
            }
            loop.touched();
        }
    }
    if (loop.failure) throw std::move(*loop.failure);
    co_return std::move(*loop.outcome);
}

}  // namespace qarv::setup::wizard_flow
