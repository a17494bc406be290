/*
 * Turns keys, pastes and mouse events into navigation, ticks, free-text edits and answers for the
 * current question. Keys are routed by the highlighted row: on the free-text row characters go to
 * the editor, elsewhere digits, j and k choose or move. Typed and pasted text both end in
 * store_other, which saves the text and then brings the tick of a multi-select question in line
 * with it. Mouse events find their option through option_rows, the rows of the last frame, and
 * press_row carries the pressed row over to the release.
 */
#include "question_app/question_input.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"
#include "composer/chat_input.hpp"
#include "utils/keymap.hpp"
#include "event_loop/app.hpp"
#include "question_app/answers.hpp"
#include "question_app/question_app.hpp"
#include "server/process.hpp"
#include "ui/selection/state.hpp"

namespace qarv::question_input {

namespace {

using tui::KeyCode;
namespace qa = question_app;

// Stores an edited free text of the current question when it changed.
void store_other(app::App& app, std::string edited) {
    auto& s = *app.question;
    // A key that only moves the cursor ends here, so it neither creates an entry in other_texts
    // nor touches the ticks.
    if (edited == qa::other_text(s, s.current_index)) return;
    s.other_texts[s.current_index] = std::move(edited);
    // Must come after the store, because it reads the saved text back.
    sync_free_choice_selection(app);
}

}  // namespace

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    auto& s = *app.question;
    if (!s.open || qa::current_question(s) == nullptr) return;
    const bool on_other = qa::is_other_selected(s);
    const bool several = s.questions.size() >= 2;
    // On the free-text row digits are text, so the shortcut applies only elsewhere. The key is
    // used up even when it names no row, so the result is not needed.
    if (!on_other && key.code.type == KeyCode::Type::Char && key.code.value >= U'1' && key.code.value <= U'9') {
        (void)handle_number_key(app, client, static_cast<unsigned>(key.code.value - U'0'));
        return;
    }
    switch (key.code.type) {
        case KeyCode::Type::Enter:
            if (!on_other) {
                qa::answers::select(app, client);
            } else if (key.modifiers == tui::mods::kNone) {
                qa::answers::submit_other(app, client);
            } else {
                // Enter with a modifier is treated as an edit; if the key map makes it a line
                // break, apply_other_key drops it.
                apply_other_key(app, key);
            }
            return;
        case KeyCode::Type::Esc:
            qa::answers::cancel(app, client);
            return;
        case KeyCode::Type::Up:
            qa::move_up(app);
            return;
        case KeyCode::Type::Down:
            qa::move_down(app);
            return;
        case KeyCode::Type::Left:
        case KeyCode::Type::Right:
            // On the free-text row the arrows belong to the editor; on other rows they switch
            // questions, provided there are at least two.
            if (on_other) {
                apply_other_key(app, key);
            } else if (several) {
                key.code.type == KeyCode::Type::Left ? qa::prev_question(app) : qa::next_question(app);
            }
            return;
        case KeyCode::Type::Char:
            if (!on_other && key.code.value == U'j') {
                qa::move_down(app);
                return;
            }
            if (!on_other && key.code.value == U'k') {
                qa::move_up(app);
                return;
            }
            break;
        default:
            break;
    }
    // Reached by characters and keys without a case above; off the free-text row they do nothing.
    if (on_other) apply_other_key(app, key);
}

bool handle_number_key(app::App& app, server::process::Client& client, unsigned digit) {
    auto& s = *app.question;
    const auto* q = qa::current_question(s);
    if (q == nullptr || digit == 0) return false;
    const std::size_t row = digit - 1;
    // The submit row has no number: with three options and a free-text row, 1 to 4 are accepted
    // and 5 gives false.
    const std::size_t numbered = q->options.size() + (qa::has_other(*q) ? 1 : 0);
    if (row >= numbered) return false;
    // During the input grace the digit counts as handled but changes nothing, so a key struck just
    // as the form appears does not answer it.
    if (qa::is_within_grace_period(s)) return true;
    qa::navigate_to_option(app, row);
    // The free-text row is only highlighted, since its text still has to be typed.
    if (qa::other_option_idx(*q) == row) return true;
    qa::answers::select(app, client);
    return true;
}

void apply_other_key(app::App& app, const tui::KeyEvent& key) {
    auto& s = *app.question;
    const std::uint32_t code = utils::keymap::action_for(key);
    // The free text is one line: a line break is not an edit.
    if (code == utils::keymap::kNone || code == U'\n') return;
    std::string edited = qa::other_text(s, s.current_index);
    // Starts empty for each key, so no selection inside the free text lasts from one key to the
    // next.
    std::optional<std::size_t> anchor;
    utils::text_edit::apply(code, edited, s.cursor, anchor);
    store_other(app, std::move(edited));
}

// Works on UTF-8 bytes: U+0085 is C2 85, U+2028 and U+2029 are E2 80 A8 and E2 80 A9, and the
// length checks keep a cut-off sequence from being read past the end. A CR LF pair stops at the
// CR. The result points into the argument, which must outlive it.
std::string_view first_paste_line(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x0A || b == 0x0B || b == 0x0C || b == 0x0D || b == 0x1C || b == 0x1D || b == 0x1E)
            return text.substr(0, i);
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return text.substr(0, i);
        if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto c = static_cast<unsigned char>(text[i + 2]);
            if (c == 0xA8 || c == 0xA9) return text.substr(0, i);
        }
    }
    return text;
}

void handle_paste(app::App& app, std::string text) {
    auto& s = *app.question;
    if (!s.open || !qa::is_other_selected(s) || text.empty()) return;
    const std::string_view line = first_paste_line(text);
    std::string edited = qa::other_text(s, s.current_index);
    // The cursor is a byte offset and must lie within the text, or insert would throw. With "abcd"
    // and cursor 2, pasting "xy" gives "abxycd" and cursor 4.
    const std::size_t at = utils::text_edit::clamp_offset(edited, s.cursor);
    edited.insert(at, line);
    s.cursor = at + line.size();
    store_other(app, std::move(edited));
}

std::optional<std::size_t> option_row_idx(const app::App& app, std::uint16_t row) {
    for (const auto& [screen_row, index] : app.question->option_rows)
        if (screen_row == row) return index;
    return std::nullopt;
}

bool pressed_other_row(const app::App& app, std::uint16_t row) {
    const auto* q = qa::current_question(app.question);
    const auto other = q ? qa::other_option_idx(*q) : std::nullopt;
    if (!other) return false;
    const auto& rows = app.question->option_rows;
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == row && r.second == *other; });
}

void click(app::App& app, std::optional<std::size_t> row) {
    const auto* q = qa::current_question(app.question);
    if (!row || q == nullptr) return;
    qa::set_selected_option(app, *row);
    // In a single-choice question, and on the submit row, a click only moves the highlight;
    // nothing is ticked or sent.
    if (!q->multi_select || qa::submit_option_idx(*q) == row) return;
    if (qa::other_option_idx(*q) == row) {
        qa::answers::select_option(app, *row);
    } else {
        qa::answers::toggle_selection(app, *row);
    }
}

void handle_mouse(app::App& app, const tui::MouseEvent& ev) {
    auto& s = *app.question;
    if (!s.open || ev.button != tui::MouseButton::Left) return;
    switch (ev.kind) {
        case tui::MouseKind::Down:
            s.press_row = ev.row;
            // A press on the free-text row starts no text selection; press_row is already set, so
            // the release can still count as a click.
            if (pressed_other_row(app, ev.row)) return;
            ui::selection::state::press(*app.selection, app.composer->selection_anchor, ev.column, ev.row,
                                        ui::selection::region::kQuestionInput, 0, false);
            return;
        case tui::MouseKind::Drag:
            ui::selection::state::drag(*app.selection, ev.column, ev.row);
            return;
        case tui::MouseKind::Up: {
            const bool same_row = s.press_row && *s.press_row == ev.row;
            s.press_row.reset();
            const auto row = option_row_idx(app, ev.row);
            (void)ui::selection::state::release(*app.selection);
            const auto& last = app.selection->chain.last_cell;
            const bool at_press = last && last->column == ev.column && last->row == ev.row;
            // A release is a click when it lands on the selection's last cell, or when press and
            // release share the free-text row, where the column may differ.
            if (!at_press && !(same_row && pressed_other_row(app, ev.row))) return;
            click(app, row);
            return;
        }
        default:
            return;
    }
}

void wheel(app::App& app, bool up) {
    auto& v = app.question->viewport;
    // The offset stops at 0 and 65535 instead of wrapping: 1 goes up to 0, 65534 goes down to
    // 65535. The end of the content is not checked here.
    const std::uint16_t o = v.offset;
    v.detach_at(up ? static_cast<std::uint16_t>(o < 2 ? 0 : o - 2)
                   : static_cast<std::uint16_t>(o > 65533 ? 65535 : o + 2));
}

void sync_free_choice_selection(app::App& app) {
    auto& s = *app.question;
    const auto* q = qa::current_question(s);
    if (q == nullptr || !q->multi_select) return;
    const auto other = qa::other_option_idx(*q);
    if (!other) return;
    auto& set = s.selections[s.current_index];
    // Text of blanks alone counts as empty and removes the tick; repeating either step changes
    // nothing.
    if (text::trim(qa::other_text(s, s.current_index)).empty()) {
        set.erase(*other);
    } else {
        set.insert(*other);
    }
}

}  // namespace qarv::question_input
