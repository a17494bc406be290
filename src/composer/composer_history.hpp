// Undo and redo of the composer from the key router, and the snapshot each
// key of the general stage records.
#pragma once

#include <cstdint>
#include <optional>

#include "composer/edit_history.hpp"
#include "tui/input.hpp"

namespace qarv::chat_input {
struct ChatInput;
}
namespace qarv::completion_manager {
struct Completion;
}

namespace qarv::composer_history {

// Redo for the redo action, undo for any other; a restored snapshot ends
// prompt-history browsing and empties completion, which the caller then
// refreshes. True when a snapshot was put back.
bool restore(chat_input::ChatInput& composer, completion_manager::Completion& completion, std::uint32_t action);

// Before a key of the general stage: the snapshot to record once the key is
// handled (Tab, Ctrl+X, Enter with the popup open: structural; an edit
// action: ordinary), or none.
struct Pending {
    edit_history::Snapshot before;
    bool structural = false;
};
std::optional<Pending> before_key(chat_input::ChatInput& composer, const completion_manager::Completion& completion,
                                  const tui::KeyEvent& key);
void finish(chat_input::ChatInput& composer, std::optional<Pending> pending);

}  // namespace qarv::composer_history
