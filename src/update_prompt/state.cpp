/*
 * Holds the dialog's decisions, without drawing or reading input. A key goes into apply_key, which
 * either returns the result that ends the dialog or changes the state for the next frame. Once
 * updating is set, only the quit key still has an effect there.
 */
#include "update_prompt/state.hpp"

namespace qarv::update_prompt {

std::string_view continue_label(UpdatePromptMode mode) {
    return mode == UpdatePromptMode::Startup ? "Continue with current version" : "Cancel upgrade";
}

std::string_view label(UpdateChoice choice, UpdatePromptMode mode) {
    return choice == UpdateChoice::UpdateNow ? "Update now" : continue_label(mode);
}

UpdatePromptState UpdatePromptState::make(std::string current, std::string latest, UpdatePromptMode mode,
                                          update_notifier::gateway::UpdateSource source) {
    UpdatePromptState s;
    s.current_version = std::move(current);
    s.latest_version = std::move(latest);
    s.mode = mode;
    s.source = source;
    return s;
}

// With two choices a toggle serves Left and Right alike, and the selection wraps.
void UpdatePromptState::move_selection() {
    selected = selected == UpdateChoice::UpdateNow ? UpdateChoice::KeepCurrent : UpdateChoice::UpdateNow;
}

// Control is tested as a bit, so other modifiers may be held too; only lower-case c and q match.
bool is_quit_key(const tui::KeyEvent& key) {
    return key.code.type == tui::KeyCode::Type::Char && (key.code.value == U'c' || key.code.value == U'q') &&
           (key.modifiers & tui::mods::kControl) != 0;
}

std::optional<UpdatePromptResult> apply_key(UpdatePromptState& state, const tui::KeyEvent& key) {
    using Type = tui::KeyCode::Type;
    if (is_quit_key(key)) return result::Quit{};
    switch (key.code.type) {
        case Type::Left:
        case Type::Right:
            if (!state.updating) state.move_selection();
            break;
        case Type::Enter:
            if (state.updating) break;
            if (state.selected == UpdateChoice::KeepCurrent) return result::Continue{};
            // Confirming the update gives no result; the caller must look at updating to start the
            // upgrade.
            state.updating = true;
            break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace qarv::update_prompt
