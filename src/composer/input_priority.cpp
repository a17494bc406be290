#include "composer/completion_manager.hpp"
#include "composer/input.hpp"
#include "event_loop/app.hpp"

namespace qarv::input {

namespace {

bool is_ctrl_char(const tui::KeyEvent& key, char32_t lower) {
    if (key.code.type != tui::KeyCode::Type::Char || (key.modifiers & tui::mods::kControl) == 0) return false;
    const char32_t c = key.code.value;
    return c == lower || c == lower - U'a' + U'A';
}

}  // namespace

PriorityKey handle_priority_key(app::App& app, server::process::Client&, const tui::KeyEvent& key) {
    using quit_manager::QuitKind;
    const auto now = app::Clock::now();
    const std::size_t queued = app.queue.unsent.size();
    if (is_ctrl_char(key, U'c')) {
        if (app.quit.is_confirmed(QuitKind::CtrlC, now)) return PriorityKey::Quit;
        app.quit.request_confirmation(QuitKind::CtrlC, queued, now);
        return PriorityKey::Handled;
    }
    if (is_ctrl_char(key, U'd')) {
        if (!app.ask_confirmation_on_exit || app.quit.is_confirmed(QuitKind::CtrlD, now)) return PriorityKey::Quit;
        app.quit.request_confirmation(QuitKind::CtrlD, queued, now);
        return PriorityKey::Handled;
    }
    return PriorityKey::NotHandled;
}

void handle_mcp_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}
void handle_mcp_oauth_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}
void handle_connector_auth_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}

}  // namespace qarv::input
