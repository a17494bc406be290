#include "composer/input.hpp"

#include "composer/completion_manager.hpp"
#include "composer/composer_history.hpp"
#include "composer/composer_paths.hpp"
#include "composer/keymap.hpp"
#include "composer/long_paste.hpp"
#include "event_loop/app.hpp"
#include "message_queue/selection.hpp"
#include "ui/chat_input.hpp"

namespace qarv::input {
namespace {

using chat_input::InputMode;
using edit_history::Snapshot;

void recall_previous(app::App& app) {
    auto& c = app.composer;
    if (!c.prompt_history) return;
    const bool browsing = c.prompt_history->is_navigating();
    auto entry = c.prompt_history->get_previous(c.submitted_text());
    if (!entry) return;
    if (!browsing) c.stash = Snapshot::capture(c);
    load_history_entry(app, *entry);
}

void recall_next(app::App& app) {
    auto& c = app.composer;
    if (!c.prompt_history) return;
    auto next = c.prompt_history->get_next();
    if (!next) return;
    if (c.prompt_history->is_navigating()) {
        load_history_entry(app, *next);
        return;
    }
    if (auto stash = std::exchange(c.stash, std::nullopt)) {
        stash->restore(c);
        park_after_load(app);
    } else {
        load_history_entry(app, *next);
    }
    c.parked_offset.reset();
    c.cursor_moved = false;
}

bool is_plain(const tui::KeyEvent& key) {
    return (key.modifiers & (tui::mods::kControl | tui::mods::kAlt | tui::mods::kSuper)) == 0;
}

// Switches the mode as one recorded change.
void switch_mode(app::App& app, InputMode mode) {
    auto& c = app.composer;
    const auto before = Snapshot::capture(c);
    reset_history_state(app);
    c.mode = mode;
    c.scroll.reset();
    c.record_edit(before, false, app::Clock::now());
}

}  // namespace

bool handle_history_up(app::App& app, bool at_edge) {
    auto& c = app.composer;
    const bool recalled = c.parked_offset && !c.cursor_moved;
    if (!recalled && !at_edge) return false;
    if (!c.text.empty() && c.cursor != 0 && !recalled) {
        c.cursor = 0;
        c.selection_anchor.reset();
        return true;
    }
    if (message_queue::selection::enter(app)) return true;
    recall_previous(app);
    return true;
}

bool handle_history_down(app::App& app, bool at_edge) {
    auto& c = app.composer;
    if (!c.parked_offset || !(at_edge || !c.cursor_moved)) return false;
    recall_next(app);
    return true;
}

void load_history_entry(app::App& app, std::string_view text) {
    long_paste::load_collapsed(app, text);
    composer_paths::rewrite_image_paths(app);
    park_after_load(app);
    completion_manager::reset_for_recall(app);
}

void park_after_load(app::App& app) {
    auto& c = app.composer;
    const std::size_t nl = c.text.find('\n');
    c.cursor = nl == std::string::npos ? c.text.size() : nl;
    c.selection_anchor.reset();
    c.parked_offset = c.cursor;
    c.cursor_moved = false;
}

void mark_cursor_moved(app::App& app) {
    auto& c = app.composer;
    if (c.parked_offset && !c.cursor_moved && c.cursor != *c.parked_offset) c.cursor_moved = true;
}

void reset_history_state(app::App& app) {
    auto& c = app.composer;
    if (c.prompt_history) c.prompt_history->reset_navigation();
    c.stash.reset();
    c.parked_offset.reset();
    c.cursor_moved = false;
}

bool handle_key(app::App& app, const tui::KeyEvent& key) {
    app.last_key_press = app::Clock::now();
    auto& c = app.composer;
    c.normalize_positions();
    const auto type = key.code.type;

    if (type == tui::KeyCode::Type::Char && is_plain(key) && c.text.empty() && c.mode == InputMode::Prompt) {
        if (key.code.value == U'!') {
            switch_mode(app, InputMode::Shell);
            return false;
        }
        if (key.code.value == U'/') {
            switch_mode(app, InputMode::Command);
            return false;
        }
    }
    if (type == tui::KeyCode::Type::Backspace && is_plain(key) && c.text.empty() && c.cursor == 0 &&
        c.mode != InputMode::Prompt) {
        switch_mode(app, InputMode::Prompt);
        return false;
    }
    if ((type == tui::KeyCode::Type::Up || type == tui::KeyCode::Type::Down) && key.modifiers == tui::mods::kNone) {
        const bool down = type == tui::KeyCode::Type::Down;
        const auto target = ui::chat_input::vertical_cursor(c, app.view.composer_rect.width, down);
        const bool taken = down ? handle_history_down(app, !target) : handle_history_up(app, !target);
        if (!taken && target) {
            c.scroll.reset();
            c.selection_anchor.reset();
            const std::size_t previous = c.cursor;
            c.cursor = *target;
            c.snap_cursor(previous);
            mark_cursor_moved(app);
        }
        return false;
    }

    const std::uint32_t code = keymap::action_for(key);
    if (code == keymap::kNone) return false;
    if (code == keymap::edit(22) || code == keymap::edit(23)) {
        composer_history::restore(app, code);
        return false;
    }
    c.scroll.reset();
    if (!chat_input::is_edit(code)) {
        const std::size_t previous = c.cursor;
        chat_input::apply(code, c.text, c.cursor, c.selection_anchor);
        c.snap_cursor(previous);
        mark_cursor_moved(app);
        return false;
    }
    const auto before = Snapshot::capture(c);
    c.edit_atomically(std::nullopt,
                      [code](chat_input::ChatInput& in) { chat_input::apply(code, in.text, in.cursor, in.selection_anchor); });
    if (c.text == before.text) return false;
    reset_history_state(app);
    const auto now = app::Clock::now();
    c.last_typing = now;
    c.record_edit(before, false, now);
    app.completion = {};
    completion_manager::refresh(app);
    return false;
}

}  // namespace qarv::input
