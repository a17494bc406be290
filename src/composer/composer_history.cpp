#include "composer/composer_history.hpp"

#include "composer/completion_manager.hpp"
#include "composer/input.hpp"
#include "utils/keymap.hpp"
#include "event_loop/app.hpp"
#include "composer/chat_input.hpp"

namespace qarv::composer_history {

void restore(app::App& app, std::uint32_t action) {
    if (!app.composer->restore_edit(action == utils::keymap::edit(23))) return;
    input::reset_history_state(*app.composer);
    app.completion = {};
    completion_manager::refresh(app);
}

std::optional<Pending> before_key(app::App& app, const tui::KeyEvent& key) {
    const std::uint32_t code = utils::keymap::action_for(key);
    bool structural = false;
    if (key.code.type == tui::KeyCode::Type::Tab || input::is_cut_key(key) ||
        (key.code.type == tui::KeyCode::Type::Enter && !app.completion.entries.empty())) {
        structural = true;
    } else if (code == utils::keymap::kNone || !utils::text_edit::is_edit(code)) {
        return std::nullopt;
    }
    app.composer->normalize_positions();
    return Pending{edit_history::Snapshot::capture(app.composer), structural};
}

void finish(app::App& app, std::optional<Pending> pending) {
    if (!pending) return;
    app.composer->record_edit(pending->before, pending->structural, app::Clock::now());
}

}  // namespace qarv::composer_history
