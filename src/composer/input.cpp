/*
 * Composer keys are carried out here: browsing the prompt history, moving the cursor, switching
 * modes and deleting text. A recall parks the cursor and notes the place in parked_offset; until
 * cursor_moved is set, further up and down keys keep browsing. The draft is stashed at the first
 * recall and returns when browsing steps past the newest entry. Edits and mode switches drop the
 * stash and the browsing state together.
 */
#include "composer/input.hpp"

#include <algorithm>
#include <utility>

#include "composer/chat_input.hpp"
#include "composer/completion_manager.hpp"
#include "composer/composer_paths.hpp"
#include "utils/keymap.hpp"
#include "composer/long_paste.hpp"

namespace qarv::input {
namespace {

using chat_input::InputMode;
using completion_manager::Completion;
using edit_history::Snapshot;
using tui::KeyCode;
namespace mods = tui::mods;

void recall_previous(chat_input::ChatInput& c, Completion& completion) {
    if (!c.prompt_history) return;
    // Read before get_previous, which may itself start the navigation.
    const bool browsing = c.prompt_history->is_navigating();
    auto entry = c.prompt_history->get_previous(c.submitted_text());
    if (!entry) return;
    // Taken only on the first step and before loading; a later capture would replace the draft
    // with a recalled entry.
    if (!browsing) c.stash = Snapshot::capture(c);
    load_history_entry(c, completion, *entry);
}

void recall_next(chat_input::ChatInput& c, Completion& completion) {
    if (!c.prompt_history) return;
    auto next = c.prompt_history->get_next();
    if (!next) return;
    // Still navigating means an older entry was returned; otherwise the step went past the newest
    // one and the draft is due.
    if (c.prompt_history->is_navigating()) {
        load_history_entry(c, completion, *next);
        return;
    }
    // Emptying the stash while reading it makes the draft come back only once.
    if (auto stash = std::exchange(c.stash, std::nullopt)) {
        stash->restore(c);
        park_after_load(c);
    } else {
        load_history_entry(c, completion, *next);
    }
    // Undoes the parking done just above: the draft is not a recalled entry, so the next down key
    // is not taken as browsing.
    c.parked_offset.reset();
    c.cursor_moved = false;
}

}  // namespace

bool handle_history_up(chat_input::ChatInput& c, Completion& completion, bool at_edge,
                       const std::function<bool()>& select_queued) {
    const bool recalled = c.parked_offset && !c.cursor_moved;
    if (!recalled && !at_edge) return false;
    // In a draft "hi" with the cursor at 2, the first up key only goes to 0 and the second
    // recalls. Right after a recall this stop is skipped, so repeated keys walk on.
    if (!c.text.empty() && c.cursor != 0 && !recalled) {
        c.cursor = 0;
        c.selection_anchor.reset();
        return true;
    }
    // The callback goes first; when it takes the key, history is not touched.
    if (select_queued && select_queued()) return true;
    recall_previous(c, completion);
    return true;
}

bool handle_history_down(chat_input::ChatInput& c, Completion& completion, bool at_edge) {
    if (!c.parked_offset || !(at_edge || !c.cursor_moved)) return false;
    recall_next(c, completion);
    return true;
}

void load_history_entry(chat_input::ChatInput& c, Completion& completion, std::string_view text) {
    long_paste::load_collapsed(c, text);
    // Runs before parking because it can change the text and so the offset to park at.
    composer_paths::rewrite_image_paths(c);
    park_after_load(c);
    completion_manager::reset_for_recall(completion);
}

void park_after_load(chat_input::ChatInput& c) {
    const std::size_t nl = c.text.find('\n');
    // The end of the first line: "ab\ncd" parks at 2, and a text without a newline at its end.
    c.cursor = nl == std::string::npos ? c.text.size() : nl;
    c.selection_anchor.reset();
    c.parked_offset = c.cursor;
    c.cursor_moved = false;
}

void mark_cursor_moved(chat_input::ChatInput& c) {
    // A key that leaves the cursor in place does not end browsing. Once set, the flag stays even
    // if the cursor returns to the parked offset.
    if (c.parked_offset && !c.cursor_moved && c.cursor != *c.parked_offset) c.cursor_moved = true;
}

void reset_history_state(chat_input::ChatInput& c) {
    if (c.prompt_history) c.prompt_history->reset_navigation();
    c.stash.reset();
    c.parked_offset.reset();
    c.cursor_moved = false;
}

bool is_cut_key(const tui::KeyEvent& key) {
    return key.code.type == KeyCode::Type::Char && (key.code.value == U'x' || key.code.value == U'X') &&
           (key.modifiers & mods::kControl) != 0;
}

void move_by(chat_input::ChatInput& c, std::uint32_t code) {
    const std::size_t previous = c.cursor;
    utils::text_edit::apply(code, c.text, c.cursor, c.selection_anchor);
    // Snapping comes before the check below, which must see the final offset.
    c.snap_cursor(previous);
    mark_cursor_moved(c);
}

void move_to(chat_input::ChatInput& c, std::size_t target) {
    c.selection_anchor.reset();
    const std::size_t previous = c.cursor;
    c.cursor = target;
    c.snap_cursor(previous);
    mark_cursor_moved(c);
}

void edit_by(chat_input::ChatInput& c, ui::notice::Notice& notice, std::uint32_t code, Instant now) {
    reset_history_state(c);
    long_paste::dismiss(c, notice);
    std::optional<std::size_t> hint;
    if (code == utils::keymap::edit(16)) {
        // The hint is the start of the line holding the cursor or the selection's lower end. In
        // "ab\ncd" with the cursor at 4, the search from 3 finds the newline at 2, so the hint is
        // 3. Offset 0 is handled apart because from - 1 would wrap.
        const std::size_t from = c.selection_anchor ? std::min(*c.selection_anchor, c.cursor) : c.cursor;
        const std::size_t nl = from == 0 ? std::string::npos : c.text.rfind('\n', from - 1);
        hint = nl == std::string::npos ? 0 : nl + 1;
    }
    c.edit_atomically(hint, [code](chat_input::ChatInput& in) {
        utils::text_edit::apply(code, in.text, in.cursor, in.selection_anchor);
    });
    c.last_typing = now;
    composer_paths::rewrite_image_paths(c);
}

bool switch_mode(chat_input::ChatInput& c, const tui::KeyEvent& key, bool teleport) {
    // Shift is not excluded, since many layouts need it for "!" or "&".
    const bool plain_char = key.code.type == KeyCode::Type::Char &&
                            (key.modifiers & (mods::kControl | mods::kAlt | mods::kSuper)) == 0;
    std::optional<InputMode> mode;
    if (plain_char && c.mode == InputMode::Prompt && c.text.empty()) {
        if (key.code.value == U'!') mode = InputMode::Shell;
        if (key.code.value == U'/') mode = InputMode::Command;
        if (key.code.value == U'&' && teleport) mode = InputMode::Teleport;
    } else if (key.code.type == KeyCode::Type::Backspace && c.mode != InputMode::Prompt && c.cursor == 0 &&
               c.text.empty()) {
        mode = InputMode::Prompt;
    }
    // When a mode was chosen, the key is used up and its character does not enter the text.
    if (!mode) return false;
    reset_history_state(c);
    c.mode = *mode;
    c.scroll.reset();
    return true;
}

std::optional<std::string> cut_line(chat_input::ChatInput& c, ui::notice::Notice& notice) {
    c.scroll.reset();
    long_paste::dismiss(c, notice);
    auto [removed, cut] = c.edit_atomically(c.line_cut_start(), [](chat_input::ChatInput& in) {
        return utils::text_edit::cut(in.text, in.cursor, in.selection_anchor);
    });
    // With nothing cut, the browsing state and stash survive.
    if (!cut || removed.empty()) return std::nullopt;
    reset_history_state(c);
    return std::move(removed);
}

void delete_forward(chat_input::ChatInput& c, ui::notice::Notice& notice, Instant now) {
    // Done before the capture so that the undo step starts from normalised positions.
    c.normalize_positions();
    const auto before = Snapshot::capture(c);
    reset_history_state(c);
    long_paste::dismiss(c, notice);
    c.edit_atomically(std::nullopt, [](chat_input::ChatInput& in) {
        utils::text_edit::apply(utils::keymap::edit(15), in.text, in.cursor, in.selection_anchor);
    });
    // Recorded as an ordinary edit, so quick deletions in a row can merge into one undo step.
    c.record_edit(before, false, now);
}

bool second_escape(chat_input::ChatInput& c, Instant now) {
    // Each press is stored, so one that comes too late counts as the first of a new pair.
    const auto last = std::exchange(c.last_escape, now);
    if (!last || now < *last || now - *last >= kDoubleEscape) return false;
    // Forgetting the pair means a third quick press does not count as another double.
    c.last_escape.reset();
    return true;
}

}  // namespace qarv::input
