/*
 * Pairs a snapshot taken before a key is handled with a record made after it, and puts snapshots
 * back on undo or redo. The caller keeps the Pending value while the key is handled and then hands
 * it to finish, which does nothing for an empty one.
 */
#include "composer/composer_history.hpp"

#include "composer/completion_manager.hpp"
#include "composer/input.hpp"
#include "utils/keymap.hpp"
#include "composer/chat_input.hpp"

namespace qarv::composer_history {

bool restore(chat_input::ChatInput& composer, completion_manager::Completion& completion, std::uint32_t action) {
    if (!composer.restore_edit(action == utils::keymap::edit(23))) return false;
    input::reset_history_state(composer);
    completion = {};
    return true;
}

std::optional<Pending> before_key(chat_input::ChatInput& composer, const completion_manager::Completion& completion,
                                  const tui::KeyEvent& key) {
    const std::uint32_t code = utils::keymap::action_for(key);
    bool structural = false;
    // Enter counts here only while the popup has entries; otherwise it goes on to the edit-action
    // test like other keys.
    if (key.code.type == tui::KeyCode::Type::Tab || input::is_cut_key(key) ||
        (key.code.type == tui::KeyCode::Type::Enter && !completion.entries.empty())) {
        structural = true;
    } else if (code == utils::keymap::kNone || !utils::text_edit::is_edit(code)) {
        return std::nullopt;
    }
    composer.normalize_positions();
    return Pending{edit_history::Snapshot::capture(composer), structural};
}

void finish(chat_input::ChatInput& composer, std::optional<Pending> pending) {
    if (!pending) return;
    composer.record_edit(pending->before, pending->structural, edit_history::Clock::now());
}

}  // namespace qarv::composer_history
