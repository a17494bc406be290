#include "composer/input.hpp"

#include "composer/completion_manager.hpp"
#include "composer/composer_history.hpp"
#include "composer/composer_paths.hpp"
#include "composer/keymap.hpp"
#include "composer/long_paste.hpp"
#include "event_loop/app.hpp"
#include "message_queue/selection.hpp"
#include "ui/chat_input.hpp"
#include "composer/chat_input.hpp"

namespace qarv::input {
namespace {

using chat_input::InputMode;
using edit_history::Snapshot;

void recall_previous(app::App& app) {
    auto& c = *app.composer;
    if (!c.prompt_history) return;
    const bool browsing = c.prompt_history->is_navigating();
    auto entry = c.prompt_history->get_previous(c.submitted_text());
    if (!entry) return;
    if (!browsing) c.stash = Snapshot::capture(c);
    load_history_entry(app, *entry);
}

void recall_next(app::App& app) {
    auto& c = *app.composer;
    if (!c.prompt_history) return;
    auto next = c.prompt_history->get_next();
    if (!next) return;
    if (c.prompt_history->is_navigating()) {
        load_history_entry(app, *next);
        return;
    }
    if (auto stash = std::exchange(c.stash, std::nullopt)) {
        stash->restore(c);
        park_after_load(*app.composer);
    } else {
        load_history_entry(app, *next);
    }
    c.parked_offset.reset();
    c.cursor_moved = false;
}

}  // namespace

bool handle_history_up(app::App& app, bool at_edge) {
    auto& c = *app.composer;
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
    auto& c = *app.composer;
    if (!c.parked_offset || !(at_edge || !c.cursor_moved)) return false;
    recall_next(app);
    return true;
}

void load_history_entry(app::App& app, std::string_view text) {
    long_paste::load_collapsed(*app.composer, text);
    composer_paths::rewrite_image_paths(*app.composer);
    park_after_load(*app.composer);
    completion_manager::reset_for_recall(app);
}

void park_after_load(chat_input::ChatInput& c) {
    const std::size_t nl = c.text.find('\n');
    c.cursor = nl == std::string::npos ? c.text.size() : nl;
    c.selection_anchor.reset();
    c.parked_offset = c.cursor;
    c.cursor_moved = false;
}

void mark_cursor_moved(chat_input::ChatInput& c) {
    if (c.parked_offset && !c.cursor_moved && c.cursor != *c.parked_offset) c.cursor_moved = true;
}

void reset_history_state(chat_input::ChatInput& c) {
    if (c.prompt_history) c.prompt_history->reset_navigation();
    c.stash.reset();
    c.parked_offset.reset();
    c.cursor_moved = false;
}

}  // namespace qarv::input
