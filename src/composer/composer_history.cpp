#include "composer/composer_history.hpp"

#include "composer/completion_manager.hpp"
#include "composer/input.hpp"
#include "composer/keymap.hpp"
#include "event_loop/app.hpp"
#include "composer/chat_input.hpp"

namespace qarv::composer_history {

void restore(app::App& app, std::uint32_t action) {
    if (!app.composer->restore_edit(action == keymap::edit(23))) return;
    input::reset_history_state(*app.composer);
    app.completion = {};
    completion_manager::refresh(app);
}

}  // namespace qarv::composer_history
