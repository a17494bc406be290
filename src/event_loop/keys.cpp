#include "event_loop/keys.hpp"

#include <cstdlib>
#include <utility>
#include <variant>

#include "composer/input.hpp"
#include "event_loop/app.hpp"
#include "event_loop/main_keys.hpp"
#include "event_loop/screens.hpp"
#include "mouse/mouse.hpp"
#include "config/config.hpp"
#include "composer/paste_image.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "event_loop/view.hpp"

namespace qarv::event_loop::keys {

namespace {

constexpr unsigned kHoldKey = 23;
constexpr unsigned kReleaseKey = 24;

bool is_suspend_key(const tui::KeyEvent& key) {
    return key.code == tui::KeyCode::ch(U'z') && (key.modifiers & tui::mods::kControl) != 0;
}

InputResult redraw(bool reset_blink) { return {InputOutcome::Redraw, reset_blink}; }

// A paste goes to the showing screen's paste function, else where its row
// says; to the composer when the main screen shows.
InputResult route_paste(app::App& app, const std::string& text) {
    const screens::Row* shown = screens::showing(app);
    if (!shown) {
        input::handle_paste(app, text);
    } else if (shown->paste) {
        shown->paste(app, text);
    } else if (shown->paste_default == screens::PasteDefault::Composer) {
        input::handle_paste(app, text);
    }
    return redraw(false);
}

InputResult route_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& config_tx,
                      const tui::KeyEvent& key, bool replay) {
    if (replay && key.code.type == tui::KeyCode::Type::F) {
        if (key.code.value == kHoldKey) return {InputOutcome::Freeze, true};
        if (key.code.value == kReleaseKey) return {InputOutcome::Freeze, false};
    }
    if (key.kind != tui::KeyKind::Press) return {InputOutcome::Ignored, false};
    if (is_suspend_key(key)) {
        app.suspend_requested = true;
        return redraw(false);
    }
    mouse::cancel_capture(app);
    if (dispatch_key(app, client, config_tx, key)) return {InputOutcome::Quit, false};
    app.set_app_focus_from_terminal();
    return redraw(true);
}

}  // namespace

LoopState LoopState::from_env() {
    LoopState state;
    state.replay = std::getenv("QARV_REPLAY_FIXTURE") != nullptr;
    state.settle_busy = std::getenv("QARV_REPLAY_SETTLE_BUSY") != nullptr;
    return state;
}

InputEffect LoopState::apply_input(const InputResult& result) {
    switch (result.outcome) {
        case InputOutcome::Quit:
            return {true, false};
        case InputOutcome::Ignored:
            return {};
        case InputOutcome::Freeze:
            marker_hold = result.flag;
            if (!result.flag) dirty = settle_pending = true;
            return {};
        case InputOutcome::Redraw:
            idle_marker_sent = false;
            dirty = settle_pending = true;
            return {false, result.flag};
        case InputOutcome::Refresh:
            dirty = true;
            return {false, result.flag};
    }
    return {};
}

ui::OpenScreens open_screens(const app::App& app) { return screens::open_screens(app); }

ui::Drawn showing(const app::App& app) { return ui::drawn_screens(open_screens(app)); }

// Key dispatch: the showing screen in the table's precedence, with the
// exceptions to the table written out here.
bool dispatch_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& config_tx,
                  const tui::KeyEvent& key) {
    const screens::Row* shown = screens::showing(app);
    // Step 1: the trust dialog takes every key, before the priority keys.
    if (shown && shown->screen == screens::Screen::Trust) return shown->key(app, client, config_tx, key);
    // Step 2: the priority keys work over every other screen.
    switch (main_keys::handle_priority_key(app, client, key)) {
        case main_keys::PriorityKey::Handled:
            return false;
        case main_keys::PriorityKey::Quit:
            return true;
        case main_keys::PriorityKey::NotHandled:
            break;
    }
    // Step 3: Esc under the approval or question dialog first closes a todo
    // sidebar that the last frame drew.
    const bool dialog =
        shown && (shown->screen == screens::Screen::Approval || shown->screen == screens::Screen::Question);
    if (dialog && key.code.type == tui::KeyCode::Type::Esc && app.todo_sidebar && app.todo_sidebar_shown) {
        app.todo_sidebar = false;
        return false;
    }
    // The project picker whose open request is still in flight is not shown
    // yet, but an Esc at its place marks the cancel.
    const bool below_picker = !shown || shown->screen > screens::Screen::RemoteProjects;
    if (below_picker && app.project_picker->busy && key.code.type == tui::KeyCode::Type::Esc)
        return screens::row(screens::Screen::RemoteProjects).key(app, client, config_tx, key);
    // The pickers' keys are a step of the composer's key handling, after the
    // priority keys; every other showing screen takes the key.
    if (shown && !shown->composer_step) return shown->key && shown->key(app, client, config_tx, key);
    return main_keys::handle_key(app, client, config_tx, key);
}

InputResult handle_input_event(app::App& app, server::process::Client& client,
                               rt::Sender<config_fields::Loaded>& config_tx, std::optional<tui::Event> event,
                               bool replay) {
    if (!event) return {InputOutcome::Quit, false};
    if (std::holds_alternative<tui::FocusGained>(*event)) {
        app.notifier.set_focus(true);
        app.set_app_focus_from_terminal();
        return {InputOutcome::Refresh, true};
    }
    if (std::holds_alternative<tui::FocusLost>(*event)) {
        app.notifier.set_focus(false);
        app.set_app_focus(false);
        mouse::cancel_capture(app);
        app.view->mouse.hover.reset();
        return {InputOutcome::Refresh, false};
    }
    // A resize is picked up by the next draw; the setting editor forgets the
    // text width it remembered, so its caret moves wait for that draw.
    if (std::holds_alternative<tui::Resize>(*event)) {
        if (auto& edit = app.config_screen->edit) edit->input_width.reset();
        return redraw(false);
    }
    if (const auto* mouse_event = std::get_if<tui::MouseEvent>(&*event)) {
        const bool press = mouse_event->kind == tui::MouseKind::Down;
        if (press) app.set_app_focus_from_terminal();
        if (auto target = mouse::route(app, *mouse_event)) mouse::dispatch::dispatch(app, client, config_tx, *target, *mouse_event);
        return redraw(press);
    }
    if (const auto* paste = std::get_if<tui::Paste>(&*event)) {
        // The pieces of one bracketed paste are joined and routed as one paste.
        auto& pieces = app.pasted_images->pieces;
        pieces += paste->text;
        if (paste->more) return {InputOutcome::Ignored, false};
        return route_paste(app, std::exchange(pieces, {}));
    }
    return route_key(app, client, config_tx, std::get<tui::KeyEvent>(*event), replay);
}

}  // namespace qarv::event_loop::keys
