#include "event_loop/keys.hpp"

#include <cstdlib>
#include <utility>
#include <variant>

#include "approval/input.hpp"
#include "composer/keys.hpp"
#include "config/config.hpp"
#include "event_loop/app.hpp"
#include "mcp/search.hpp"
#include "mouse/mouse.hpp"
#include "question_app/question_input.hpp"
#include "resume_picker/resume_picker.hpp"
#include "startup/trust_folders.hpp"
#include "subagents/subagents.hpp"

namespace qarv::event_loop::keys {

namespace {

using ui::Modal;

constexpr unsigned kHoldKey = 23;
constexpr unsigned kReleaseKey = 24;

bool is_suspend_key(const tui::KeyEvent& key) {
    return key.code == tui::KeyCode::ch(U'z') && (key.modifiers & tui::mods::kControl) != 0;
}

InputResult redraw(bool reset_blink) { return {InputOutcome::Redraw, reset_blink}; }

InputResult route_paste(app::App& app, const std::string& text) {
    const ui::Drawn shown = showing(app);
    if (shown.trust || shown.shows(Modal::Approval) || shown.shows(Modal::Voice)) return redraw(false);
    if (shown.shows(Modal::Question)) {
        question_input::handle_paste(app, text);
        return redraw(false);
    }
    if (shown.settings) {
        config::handle_paste(app, text);
    } else if (shown.shows(Modal::RemoteProjects)) {
        // the remote-project picker has no fields yet
    } else if (shown.shows(Modal::McpManager)) {
        mcp::search::paste(app, text);
    } else {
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

ui::OpenScreens open_screens(const app::App& app) {
    // Screens that keep no open state yet (voice settings, the pickers, remote projects, rewind, connector sign-in) are
    // never open.
    ui::OpenScreens open;
    open.trust = app.trust_folders.is_open;
    open[Modal::Approval] = app.approval.visible;
    open[Modal::Question] = app.question.open;
    open[Modal::ResumePicker] = app.resume_picker.open;
    open[Modal::McpManager] = app.mcp.open;
    open[Modal::McpSignIn] = app.mcp_oauth.open;
    open.settings = app.config_screen.open;
    return open;
}

ui::Drawn showing(const app::App& app) { return ui::drawn_screens(open_screens(app)); }

bool dispatch_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& config_tx,
                  const tui::KeyEvent& key) {
    const ui::Drawn shown = showing(app);
    if (shown.trust) return trust_folders::handle_key(app, key);
    switch (input::handle_priority_key(app, client, key)) {
        case input::PriorityKey::Handled:
            return false;
        case input::PriorityKey::Quit:
            return true;
        case input::PriorityKey::NotHandled:
            break;
    }
    const bool dialog = shown.shows(Modal::Approval) || shown.shows(Modal::Question);
    if (dialog && key.code.type == tui::KeyCode::Type::Esc && app.todo_sidebar && app.todo_sidebar_shown) {
        app.todo_sidebar = false;
        return false;
    }
    if (shown.modal) {
        switch (*shown.modal) {
            case Modal::Approval:
                approval::input::handle_key(app, client, key);
                return false;
            case Modal::ResumePicker:
                resume_picker::handle_key(app, client, key);
                return false;
            case Modal::McpManager:
                input::handle_mcp_key(app, client, key);
                return false;
            case Modal::McpSignIn:
                input::handle_mcp_oauth_key(app, client, key);
                return false;
            case Modal::ConnectorSignIn:
                input::handle_connector_auth_key(app, client, key);
                return false;
            case Modal::Question:
                question_input::handle_key(app, client, key);
                return false;
            case Modal::Voice:
            case Modal::RemoteProjects:
            case Modal::Rewind:
                // Their key handlers are not built yet: the showing screen takes the key.
                return false;
            case Modal::ThemePicker:
            case Modal::ModelPicker:
            case Modal::LogLevelPicker:
            case Modal::ThinkingPicker:
                break;  // the composer's key handling serves the pickers
        }
    } else if (shown.settings) {
        config::handle_key(app, client, config_tx, key);
        return false;
    }
    return input::handle_key(app, client, config_tx, key);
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
        app.view.mouse.hover.reset();
        return {InputOutcome::Refresh, false};
    }
    // A resize is picked up by the next draw (the settings screen's field editor,
    // once it exists, forgets its remembered layout here).
    if (std::holds_alternative<tui::Resize>(*event)) return redraw(false);
    if (const auto* mouse_event = std::get_if<tui::MouseEvent>(&*event)) {
        const bool press = mouse_event->kind == tui::MouseKind::Down;
        if (press) app.set_app_focus_from_terminal();
        if (auto target = mouse::route(app, *mouse_event)) mouse::dispatch::dispatch(app, client, *target, *mouse_event);
        return redraw(press);
    }
    if (const auto* paste = std::get_if<tui::Paste>(&*event)) {
        // The pieces of one bracketed paste are joined and routed as one paste.
        auto& pieces = app.pasted_images.pieces;
        pieces += paste->text;
        if (paste->more) return {InputOutcome::Ignored, false};
        return route_paste(app, std::exchange(pieces, {}));
    }
    return route_key(app, client, config_tx, std::get<tui::KeyEvent>(*event), replay);
}

}  // namespace qarv::event_loop::keys
