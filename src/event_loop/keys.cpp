#include "event_loop/keys.hpp"

#include <variant>

#include "event_loop/app.hpp"
#include "mouse/mouse.hpp"
#include "composer/input.hpp"
#include "startup/trust_folders.hpp"

namespace qarv::event_loop::keys {

namespace {

constexpr unsigned kHoldKey = 23;
constexpr unsigned kReleaseKey = 24;

bool is_quit_key(const tui::KeyEvent& key) {
    if (key.kind != tui::KeyKind::Press || key.code.type != tui::KeyCode::Type::Char) return false;
    if ((key.modifiers & tui::mods::kControl) == 0) return false;
    char32_t c = key.code.value;
    return c == U'c' || c == U'C' || c == U'd' || c == U'D';
}

}  // namespace

InputOutcome handle_input_event(app::App& app, server::process::Client& client,
                                rt::Sender<config_fields::Loaded>& /*config_tx*/,
                                std::optional<tui::Event> event, bool replay) {
    if (!event) return {InputKind::Quit, false};
    if (std::holds_alternative<tui::Resize>(*event)) return {InputKind::Redraw, false};
    if (const auto* mouse_event = std::get_if<tui::MouseEvent>(&*event)) {
        if (auto target = mouse::route(app, *mouse_event)) mouse::dispatch::dispatch(app, client, *target, *mouse_event);
        const bool press = mouse_event->kind == tui::MouseKind::Down;
        return {InputKind::Handled, press};
    }
    if (std::holds_alternative<tui::FocusLost>(*event)) {
        mouse::cancel_capture(app);
        return {InputKind::Handled, false};
    }
    // The trust dialog takes no pastes.
    if (std::holds_alternative<tui::Paste>(*event) && app.trust_folders.is_open) return {InputKind::Ignored, false};
    if (const auto* key = std::get_if<tui::KeyEvent>(&*event)) {
        if (key->kind == tui::KeyKind::Press) mouse::cancel_capture(app);
        if (replay && key->kind == tui::KeyKind::Press && key->code.type == tui::KeyCode::Type::F) {
            if (key->code.value == kHoldKey) return {InputKind::MarkerHold, true};
            if (key->code.value == kReleaseKey) return {InputKind::MarkerHold, false};
        }
        if (app.trust_folders.is_open) {
            if (key->kind != tui::KeyKind::Press) return {InputKind::Ignored, false};
            if (trust_folders::handle_key(app, *key)) return {InputKind::Quit, false};
            return {InputKind::Handled, true};
        }
        if (is_quit_key(*key)) return {InputKind::Quit, false};
        if (key->kind == tui::KeyKind::Press) {
            input::handle_key(app, *key);
            return {InputKind::Handled, true};
        }
    }
    return {InputKind::Ignored, false};
}

}  // namespace qarv::event_loop::keys
