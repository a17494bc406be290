/*
 * Turns keys, pastes and mouse events into changes of the state in `app.project_picker`, which
 * must be set before any function here that takes `app` runs. A key first meets the busy check and
 * the clipboard chords, then goes to the create form when one is open and to the list otherwise.
 * Text edits land in whichever field `focused_field` names, and a change to the search text is
 * followed by a refresh of the rows. A mouse press records either a dragged field or a pressed
 * row, which the later drag and release events read and clear. While a request is busy, the fields
 * and rows stay as they are and Esc is merely noted.
 */
#include "qarv_code_project/input.hpp"

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "composer/chat_input.hpp"
#include "utils/keymap.hpp"
#include "event_loop/app.hpp"
#include "qarv_code_project/request.hpp"
#include "terminal/clipboard.hpp"
#include "tui/unicode.hpp"
#include "ui/selection/state.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "server/process.hpp"

namespace qarv::qarv_code_project::input {

namespace input_detail {

using tui::KeyCode;
namespace mods = tui::mods;

constexpr std::uint32_t kSelectAll = utils::keymap::edit(12);
constexpr std::uint32_t kDeleteBackward = utils::keymap::edit(14);

bool has(const tui::KeyEvent& key, std::uint8_t m) { return (key.modifiers & m) != 0; }
bool is(const tui::KeyEvent& key, KeyCode::Type type) { return key.code.type == type; }
// `lower` must be an ASCII small letter: subtracting 32 gives its capital (120 "x" becomes 88
// "X"), so a chord matches whichever case the terminal reports.
bool is_letter(const tui::KeyEvent& key, char32_t lower) {
    return key.code.type == KeyCode::Type::Char && (key.code.value == lower || key.code.value == lower - 32);
}
// Shift is not tested, but the character must match exactly, so "J" does not count as "j".
bool plain_char(const tui::KeyEvent& key, char32_t c) {
    return key.code.type == KeyCode::Type::Char && key.code.value == c &&
           !has(key, mods::kControl | mods::kAlt | mods::kSuper);
}

void select_all(Field& f) { f.edit(kSelectAll); }

// A key of the create form: every key not in the table edits the focused field.
void form_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    // Both dereferences rely on `handle_key`, which comes here only while `s.create` is set.
    State& s = *app.project_picker;
    Create& form = *s.create;
    if (is(key, KeyCode::Type::Esc)) {
        s.show_picker();
        return;
    }
    if (is(key, KeyCode::Type::Tab) || is(key, KeyCode::Type::BackTab)) {
        // With two fields, forward and backward are the same step, so Tab and BackTab share one
        // toggle.
        form.branch_focused = !form.branch_focused;
        select_all(form.branch_focused ? form.branch : form.name);
        return;
    }
    if (is(key, KeyCode::Type::Enter)) {
        const std::string name(text::trim(form.name.text));
        // A name of nothing but white space leaves the form open and starts no request; an empty
        // branch is passed on as it is.
        if (name.empty()) return;
        const std::string branch(text::trim(form.branch.text));
        request::start(app, client, request::Create{name, branch});
        return;
    }
    (form.branch_focused ? form.branch : form.name).edit(utils::keymap::action_for(key));
}

// Edits the search field (when it has the focus) and rebuilds the rows; a key
// without an editing action does nothing.
void list_edit(State& s, const tui::KeyEvent& key) {
    const std::uint32_t code = utils::keymap::action_for(key);
    if (code == utils::keymap::kNone) return;
    if (s.search_focused) s.search.edit(code);
    s.refresh(std::nullopt);
}

// Scans from the chosen end for the first selectable row: with 5 items and `last`, the indexes
// tried are 4, 3, 2 and so on. When none qualifies, or the list is empty, the selection becomes 0,
// so index 0 is no proof that a selectable row exists.
void select_edge(State& s, bool last) {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < s.items.size(); ++k) {
        const std::size_t i = last ? s.items.size() - 1 - k : k;
        if (s.items[i].selectable()) {
            found = i;
            break;
        }
    }
    s.selection = found.value_or(0);
    s.manual_scroll = false;
}

// The tests on `search_focused` let Home, End, the page keys, "/", "j" and "k" fall through to
// `list_edit` while the search has the focus, so those characters can be typed there. Esc, Tab,
// Enter, Up and Down act the same with either focus.
void list_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    State& s = *app.project_picker;
    if (is(key, KeyCode::Type::Esc)) {
        request::start(app, client, request::Cancel{});
    } else if (is(key, KeyCode::Type::Tab) || is(key, KeyCode::Type::BackTab)) {
        s.search_focused = !s.search_focused;
        if (s.search_focused) select_all(s.search);
    } else if (is(key, KeyCode::Type::Enter)) {
        select(app, client);
    } else if (is(key, KeyCode::Type::Up) || is(key, KeyCode::Type::Down)) {
        s.navigate(is(key, KeyCode::Type::Down));
    } else if ((is(key, KeyCode::Type::Home) || is(key, KeyCode::Type::End)) && !s.search_focused) {
        select_edge(s, is(key, KeyCode::Type::End));
    } else if ((is(key, KeyCode::Type::PageUp) || is(key, KeyCode::Type::PageDown)) && !s.search_focused) {
        s.page(is(key, KeyCode::Type::PageDown));
    } else if (plain_char(key, U'/') && !s.search_focused) {
        s.search_focused = true;
        select_all(s.search);
    } else if ((plain_char(key, U'j') || plain_char(key, U'k')) && !s.search_focused) {
        s.navigate(plain_char(key, U'j'));
    } else {
        list_edit(s, key);
    }
}

// The first line of a paste, its control characters dropped and each
// character that would pass the field's limit left out.
std::string paste_line(std::string_view text, std::size_t room) {
    // Without a line feed `nl` is npos and `substr` yields the whole text. "abc\r\ndef" gives
    // "abc".
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        const auto d = utf8::decode(line, i);
        const std::string_view bytes = line.substr(i, d.len);
        i += d.len;
        const char32_t c = d.valid ? d.cp : utf8::kReplacement;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        // The replacement text can be longer than the bytes it stands for, so the room is checked
        // against what is really appended.
        const std::string_view encoded = d.valid ? bytes : utf8::kReplacementText;
        // Skips instead of stopping, so a shorter character further on may still fit: with room
        // for 4 bytes, "abcéd" becomes "abcd".
        if (out.size() + encoded.size() > room) continue;
        out += encoded;
    }
    return out;
}

// Replaces the selection, or inserts at the caret when there is none. In "hello" with bytes 1 to 3
// selected, inserting "XY" gives "hXYlo" with the caret at 3. The length limit is not checked
// here; the caller must pass a line that fits.
void insert(Field& f, const std::string& line) {
    utils::text_edit::normalize_positions(f.text, f.cursor, f.anchor);
    const auto range = utils::text_edit::selection_range(f.anchor, f.cursor, f.text);
    std::size_t at = f.cursor;
    if (range) {
        f.text.erase(range->first, range->second - range->first);
        at = range->first;
    }
    f.text.insert(at, line);
    f.cursor = at + line.size();
    f.anchor.reset();
}

}  // namespace input_detail

// Null means that the row list has the focus. An open form takes precedence over the search field,
// and the pointer refers into `state`, so it must not outlive the form.
Field* focused_field(State& state) {
    if (state.create) return state.create->branch_focused ? &state.create->branch : &state.create->name;
    return state.search_focused ? &state.search : nullptr;
}

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    using namespace input_detail;
    State& s = *app.project_picker;
    app.composer->last_escape.reset();
    if (s.busy) {
        // The request is not stopped here; the flag only records that Esc was pressed.
        if (is(key, KeyCode::Type::Esc)) s.cancel_pending = true;
        return;
    }
    if (is_letter(key, U'x') && has(key, mods::kControl)) {
        copy_selection(app, true);
        return;
    }
    if (is_letter(key, U'v') && has(key, mods::kControl)) {
        // Pastes from the picker's own clipboard, filled by `copy_selection`, and passes a copy so
        // the argument does not alias the state being edited.
        if (!s.clipboard.empty()) paste(app, std::string(s.clipboard));
        return;
    }
    if (is_letter(key, U'a') && has(key, mods::kControl) && has(key, mods::kShift)) {
        if (Field* f = focused_field(s)) select_all(*f);
        return;
    }
    if (s.create) {
        form_key(app, client, key);
    } else {
        list_key(app, client, key);
    }
}

void paste(app::App& app, const std::string& text) {
    State& s = *app.project_picker;
    if (s.busy) return;
    if (Field* f = focused_field(s)) {
        utils::text_edit::normalize_positions(f->text, f->cursor, f->anchor);
        const auto range = utils::text_edit::selection_range(f->anchor, f->cursor, f->text);
        // The selected bytes are about to be replaced, so they count as free room: 65,530 bytes
        // with 10 selected keep 65,520 and leave 16.
        const std::size_t kept = f->text.size() - (range ? range->second - range->first : 0);
        const std::size_t room = kept < field::kMaxFieldBytes ? field::kMaxFieldBytes - kept : 0;
        const std::string line = input_detail::paste_line(text, room);
        // A paste that yields nothing, such as one starting with a line feed, leaves the selected
        // text in place.
        if (!line.empty()) input_detail::insert(*f, line);
    }
    if (!s.create) s.refresh(std::nullopt);
}

// Returns true only when text was copied. The order matters: the text is taken before the cut
// changes the field, and moved into `s.clipboard` last because the system copy still reads it.
// That copy's result is ignored, so pasting inside the picker does not depend on it.
bool copy_selection(app::App& app, bool cut) {
    State& s = *app.project_picker;
    if (!s.shown || s.busy) return false;
    Field* f = focused_field(s);
    if (!f) return false;
    auto text = utils::text_edit::selected_text(f->text, f->anchor, f->cursor);
    if (!text || text->empty()) return false;
    (void)clipboard::copy_to_clipboard(*text);
    if (cut) f->edit(input_detail::kDeleteBackward);
    s.clipboard = std::move(*text);
    if (cut && !s.create) s.refresh(std::nullopt);
    return true;
}

void move_field_cursor(State& state, DragField which, std::uint16_t column, bool start_selection) {
    Field* f = nullptr;
    tui::Rect area;
    if (which == DragField::Branch) {
        if (!state.create) return;
        f = &state.create->branch;
        area = state.branch_area;
    } else if (which == DragField::First) {
        f = state.create ? &state.create->name : &state.search;
        area = state.field_area;
    } else {
        return;
    }
    // A pointer left of the field counts as column 0 instead of wrapping around. With the area at
    // 10, a scroll of 4 and the pointer at 13, the text column is 3 + 4 = 7.
    const std::size_t relative = column > area.x ? column - area.x : 0;
    f->cursor = f->offset_at_column(relative + f->scroll);
    // Only the press sets the anchor; later drags move the caret alone, so the selection spans
    // from the press to the pointer.
    if (start_selection) f->anchor = f->cursor;
}

void mouse(app::App& app, server::process::Client& client, const tui::MouseEvent& ev) {
    if (ev.button != tui::MouseButton::Left) return;
    State& s = *app.project_picker;
    const tui::Position at{ev.column, ev.row};
    switch (ev.kind) {
        case tui::MouseKind::Down: {
            // Runs before the busy check, as do `drag` and `release` below, so the document
            // selection sees the whole gesture even during a request.
            ui::selection::state::press(*app.selection, app.composer->selection_anchor, ev.column, ev.row,
                                        ui::selection::region::kDocument, 0, true);
            if (s.busy) return;
            DragField pressed_field = DragField::None;
            if (s.create && s.branch_area.contains(at)) {
                pressed_field = DragField::Branch;
            } else if (s.field_area.contains(at)) {
                pressed_field = DragField::First;
            }
            if (pressed_field != DragField::None) {
                if (s.create) s.create->branch_focused = pressed_field == DragField::Branch;
                s.search_focused = true;
                s.pressed.reset();
                s.drag_field = pressed_field;
                move_field_cursor(s, pressed_field, ev.column, true);
            } else if (auto row = s.selectable_index_at(ev.column, ev.row)) {
                s.selection = *row;
                s.search_focused = false;
                s.pressed = row;
                s.drag_field = DragField::None;
            }
            return;
        }
        case tui::MouseKind::Drag:
            ui::selection::state::drag(*app.selection, ev.column, ev.row);
            if (s.busy) return;
            if (s.drag_field != DragField::None) move_field_cursor(s, s.drag_field, ev.column, false);
            return;
        case tui::MouseKind::Up: {
            const bool made_selection = ui::selection::state::release(*app.selection) == 0;
            if (s.busy) return;
            // A gesture that began in a field ends here and can never activate a row.
            if (std::exchange(s.drag_field, DragField::None) != DragField::None) return;
            if (made_selection) {
                s.pressed.reset();
                return;
            }
            const auto pressed = std::exchange(s.pressed, std::nullopt);
            // `pressed` is tested first because two empty optionals compare equal, which would
            // activate a row after a click outside the list. Pressing one row and releasing on
            // another does nothing.
            if (pressed && s.selectable_index_at(ev.column, ev.row) == pressed) select(app, client);
            return;
        }
        default:
            return;
    }
}

void wheel(State& state, bool up) {
    state.manual_scroll = true;
    // The offset is unsigned, so the step up stops at 0: 3 becomes 1, and 2 or less becomes 0.
    state.scroll = up ? (state.scroll > 2 ? state.scroll - 2 : 0) : state.scroll + 2;
}

// Forgets the gesture under way, so a release arriving afterwards finds neither a row to activate
// nor a field to drag.
void lose_capture(State& state) {
    state.pressed.reset();
    state.drag_field = DragField::None;
}

}  // namespace qarv::qarv_code_project::input
