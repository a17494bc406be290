#include "composer/completion_manager.hpp"
#include "composer/input.hpp"
#include "event_loop/app.hpp"

namespace qarv::input {

void handle_paste(app::App& app, const std::string& text) {
    if (text.empty()) return;
    auto& c = app.composer;
    c.normalize_positions();
    const auto before = edit_history::Snapshot::capture(c);
    reset_history_state(app);
    c.edit_atomically(std::nullopt, [&](chat_input::ChatInput& in) {
        if (in.selection_anchor) {
            const std::size_t from = std::min(*in.selection_anchor, in.cursor);
            const std::size_t to = std::max(*in.selection_anchor, in.cursor);
            in.text.erase(from, to - from);
            in.cursor = from;
            in.selection_anchor.reset();
        }
        in.text.insert(in.cursor, text);
        in.cursor += text.size();
    });
    c.record_edit(before, true, app::Clock::now());
    completion_manager::refresh(app);
}

void handle_mcp_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}
void handle_mcp_oauth_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}
void handle_connector_auth_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}

}  // namespace qarv::input
