/*
 * Turns a setting's JSON value into editable text, changes that text by key, paste, click or
 * wheel, and parses it back to JSON for a configuration write. An empty result from `choices`
 * selects free text editing; otherwise the handlers only swap one listed choice for another. The
 * state lives in `app.config_screen->edit`, filled by `open` and emptied by Esc or `commit`, and
 * the handlers do nothing without it. They dereference `app.config_screen` unchecked, so the
 * screen must exist before any call.
 */
#include "config/config_edit.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/text.hpp"
#include "composer/chat_input.hpp"
#include "composer/composer_layout.hpp"
#include "utils/keymap.hpp"
#include "config/config.hpp"
#include "event_loop/app.hpp"
#include "server/process.hpp"

namespace qarv::config_edit {

namespace {

using Type = tui::KeyCode::Type;

// The value as the text box shows it: empty for null, a string as itself,
// anything else as compact JSON.
std::string value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return server::json::to_compact(value);
}

std::string initial_text(const ConfigField& field) {
    // A value that is not a boolean, such as null, shows as "False", so the text is one of the two
    // choices.
    if (field.kind == "bool") return field.value.is_boolean() && field.value.get<bool>() ? "True" : "False";
    if (field.kind == "list") {
        std::string out;
        if (!field.value.is_array()) return out;
        // A flag rather than the loop index places the line breaks, so a skipped item leaves no
        // blank line: ["a", 1, "b"] gives "a", a line break, "b".
        bool first = true;
        for (const auto& item : field.value) {
            if (!item.is_string()) continue;
            if (!first) out += '\n';
            out += item.get_ref<const std::string&>();
            first = false;
        }
        return out;
    }
    if (field.kind == "complex") return server::json::to_pretty(field.value);
    return value_text(field.value);
}

// The position of the text among the choices.
std::optional<std::size_t> choice_index(const std::vector<std::string>& list, std::string_view text) {
    auto it = std::find(list.begin(), list.end(), text);
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

// Shared by keys, clicks and the wheel. Going back to follow mode makes the next draw track the
// new choice even if the list had been held at an offset.
void choose(ConfigEdit& e, std::string choice) {
    e.text = std::move(choice);
    e.cursor = e.text.size();
    e.view_scroll = EditScroll::follow();
}

// Wraps after the last layer: with three targets, 2 becomes (2 + 1) % 3 = 0. The empty check
// avoids a modulo by zero.
void next_target(ConfigEdit& e, const std::vector<std::string>& targets) {
    if (!targets.empty()) e.target = (e.target + 1) % targets.size();
}

bool is_ctrl(const tui::KeyEvent& key) { return (key.modifiers & tui::mods::kControl) != 0; }

// The letter is an alternative to the arrow, which suits only choice lists: in a text editor j and
// k have to be typed.
bool is_key(const tui::KeyEvent& key, Type type, char32_t letter) {
    return key.code.type == type || (key.code.type == Type::Char && key.code.value == letter);
}

// `list` must not be empty, since both moves index into it and `list.size() - 1` would wrap
// around.
void choice_key(ConfigEdit& e, const std::vector<std::string>& list, const std::vector<std::string>& targets,
                const tui::KeyEvent& key) {
    const auto at = choice_index(list, e.text);
    if (is_key(key, Type::Up, U'k')) {
        const std::size_t next = at ? (*at == 0 ? 0 : *at - 1) : 0;
        choose(e, list[next]);
    } else if (is_key(key, Type::Down, U'j')) {
        // Stops at the last choice: of three, index 2 gives min(3, 2) = 2. A text that matches no
        // choice counts as the first, so Down goes to index 1, or to 0 when there is only one.
        const std::size_t next = at ? std::min(*at + 1, list.size() - 1) : std::min<std::size_t>(1, list.size() - 1);
        choose(e, list[next]);
    } else if (key.code.type == Type::Tab) {
        next_target(e, targets);
    }
}

// The caret one visual row down or up in the text wrapped at the last drawn
// width: the start of the text above the first row, its end below the last.
// Unchanged before the first draw.
std::size_t vertical_cursor(const ConfigEdit& edit, bool down) {
    if (!edit.input_width) return edit.cursor;
    const auto wrapped_text = composer_layout::ComposerLayout::hard_wrapped(edit.text, edit.cursor, *edit.input_width);
    if (auto next = wrapped_text.vertical_offset(down)) return *next;
    return down ? edit.text.size() : 0;
}

void text_key(ConfigEdit& e, const std::vector<std::string>& targets, const tui::KeyEvent& key) {
    const bool multiline = is_multiline(e.field);
    // Tab is taken before the keymap sees it, so here it switches the target layer.
    if (key.code.type == Type::Tab) {
        next_target(e, targets);
        return;
    }
    if (multiline && (key.code.type == Type::Up || key.code.type == Type::Down)) {
        e.cursor = vertical_cursor(e, key.code.type == Type::Down);
        return;
    }
    if (is_ctrl(key) && key.code.type == Type::Home) {
        e.cursor = 0;
        return;
    }
    if (is_ctrl(key) && key.code.type == Type::End) {
        e.cursor = e.text.size();
        return;
    }
    // Enter reaches here only in a multi-line editor, where it breaks the line.
    const std::uint32_t code = key.code.type == Type::Enter ? 10 : utils::keymap::action_for(key);
    // Code 10 is the line break; dropping it outside multi-line editors keeps any key mapped to it
    // from splitting a one-line value.
    if (code == utils::keymap::kNone || (code == 10 && !multiline)) return;
    // No selection here: the keys that extend one only move the caret.
    std::optional<std::size_t> anchor;
    utils::text_edit::apply(code, e.text, e.cursor, anchor);
    // The message of a refused save stays while the caret merely moves and goes once the text is
    // edited.
    if (utils::text_edit::is_edit(code)) e.error.reset();
}

}  // namespace

std::vector<std::string> choices(const ConfigField& field) {
    if (field.kind == "bool") return {"True", "False"};
    // An enumeration without choices returns an empty list and is therefore edited as free text.
    if (field.kind == "enum") return field.enum_choices;
    return {};
}

std::string choice_label(const ConfigField& field, std::string_view choice) {
    if (auto it = field.value_labels.find(std::string(choice)); it != field.value_labels.end()) return it->second;
    return std::string(choice);
}

bool is_multiline(const ConfigField& field) {
    return (field.kind == "complex" || field.kind == "list") && choices(field).empty();
}

std::size_t default_target(const ConfigField& field, const std::vector<std::string>& targets) {
    // The order of `layer_values` decides, not that of `targets`: with layers A, B and targets [B,
    // A] the result is 1, the place of A.
    for (const auto& [layer, value] : field.layer_values) {
        if (auto at = choice_index(targets, layer)) return *at;
    }
    return 0;
}

tl::expected<Json, std::string> parse_value(std::string_view kind, std::string_view text) {
    if (kind == "int") {
        std::string_view digits = text::trim(text);
        const bool negative = !digits.empty() && digits.front() == '-';
        // `from_chars` accepts a minus but no plus, so either sign is taken off for the digit
        // check and only the minus is put back.
        if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
        const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (!all_digits) return tl::unexpected(std::string("Expected an integer"));
        // Parsed with its sign, so the most negative value fits too.
        std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
        // An overflow is reported in `ec`: 9223372036854775808 is refused although it is all
        // digits, while -9223372036854775808 fits.
        if (ec != std::errc() || end != signed_text.data() + signed_text.size())
            return tl::unexpected(std::string("Expected an integer"));
        return Json(value);
    }
    if (kind == "bool") {
        // The match is exact and has to agree with the spellings in `choices` and `initial_text`.
        if (text == "True") return Json(true);
        if (text == "False") return Json(false);
        return tl::unexpected(std::string("Expected True or False"));
    }
    if (kind == "list") {
        Json items = Json::array();
        std::string_view rest = text;
        while (true) {
            const auto lf = rest.find('\n');
            // On the last line `lf` is `npos`, so `substr` takes all that remains. Blank lines are
            // skipped and items trimmed: " a ", "", "b" give ["a", "b"], and empty text gives an
            // empty array.
            const std::string_view line = text::trim(rest.substr(0, lf));
            if (!line.empty()) items.push_back(std::string(line));
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
        return items;
    }
    if (kind == "float") {
        // The number follows JSON syntax, so "1.5" and "3" pass but ".5" and "+1" do not.
        auto parsed = server::json::parse(text::trim(text));
        if (!parsed || !parsed->is_number()) return tl::unexpected(std::string("Expected a number"));
        return std::move(*parsed);
    }
    if (kind == "complex") {
        auto parsed = server::json::parse(text);
        if (!parsed) return tl::unexpected(std::string("Expected valid JSON"));
        return std::move(*parsed);
    }
    // Every other kind, enumerations included, is saved as a string exactly as it stands, with no
    // trimming.
    return Json(std::string(text));
}

void open(app::App& app, ConfigField field) {
    auto& s = *app.config_screen;
    s.edit.reset();
    ConfigEdit e;
    const auto list = choices(field);
    e.text = initial_text(field);
    // Keeps the rule that a choice editor's text is one of its choices: a value outside the list
    // starts on the first one, which a save then writes.
    if (!list.empty() && !choice_index(list, e.text)) e.text = list.front();
    e.target = default_target(field, s.targets);
    e.cursor = e.text.size();
    // Moved last, because the text, the choices and the target above are all read from `field`.
    e.field = std::move(field);
    s.edit = std::move(e);
}

void handle_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                const tui::KeyEvent& key) {
    auto& s = *app.config_screen;
    if (!s.edit) return;
    // `e` refers into `s.edit` and dangles once that is reset, hence the immediate returns after
    // Esc and after `commit`.
    ConfigEdit& e = *s.edit;
    if (key.code.type == Type::Esc) {
        s.edit.reset();
        return;
    }
    // Tested before the editors get the key, so Enter saves a choice or a one-line text, while a
    // multi-line editor needs Ctrl+S.
    const bool save = (is_ctrl(key) && key.code == tui::KeyCode::ch(U's')) ||
                      (key.code.type == Type::Enter && !is_multiline(e.field));
    if (save) {
        commit(app, client, loaded);
        return;
    }
    const auto list = choices(e.field);
    if (!list.empty()) {
        choice_key(e, list, s.targets, key);
    } else {
        text_key(e, s.targets, key);
    }
}

void paste(app::App& app, const std::string& text) {
    auto& edit = app.config_screen->edit;
    if (!edit || !choices(edit->field).empty()) return;
    // `insert` throws when the position lies past the end of the text, so the caret is clamped
    // first.
    edit->cursor = utils::text_edit::clamp_offset(edit->text, edit->cursor);
    edit->text.insert(edit->cursor, text);
    edit->cursor += text.size();
    edit->error.reset();
}

bool click(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& edit = app.config_screen->edit;
    if (!edit) return false;
    const auto list = choices(edit->field);
    if (list.empty()) return false;
    for (const auto& hit : edit->choice_hits) {
        // The hits date from the last draw, so an index is checked against the current list before
        // use.
        if (!hit.rect.contains(tui::Position{column, row}) || hit.index >= list.size()) continue;
        // Only the text changes here; saving is left to the caller, which learns of the hit from
        // the result.
        choose(*edit, list[hit.index]);
        return true;
    }
    return false;
}

void wheel(app::App& app, int delta) {
    auto& edit = app.config_screen->edit;
    if (!edit) return;
    const auto list = choices(edit->field);
    if (list.empty()) return;
    // A list held at an offset scrolls without changing the choice. Upwards, the step is capped at
    // the offset so the unsigned value cannot wrap: offset 1 with delta -3 gives 0.
    if (edit->view_scroll.is_manual()) {
        auto& offset = edit->view_scroll.offset;
        const auto step = static_cast<std::size_t>(delta < 0 ? -delta : delta);
        offset = delta < 0 ? offset - std::min(offset, step) : offset + step;
        return;
    }
    const std::size_t at = choice_index(list, edit->text).value_or(0);
    // In follow mode the wheel moves the choice itself, by one per call whatever the size of
    // `delta`, and stops at both ends.
    const std::size_t next = delta < 0 ? (at > 0 ? at - 1 : 0) : std::min(at + 1, list.size() - 1);
    choose(*edit, list[next]);
}

void commit(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded) {
    auto& s = *app.config_screen;
    if (!s.edit) return;
    // The editor is moved out and closed before parsing. A failed parse moves the same object
    // back, so the text, caret and target survive next to the error.
    ConfigEdit e = std::move(*s.edit);
    s.edit.reset();
    auto value = parse_value(e.field.kind, e.text);
    if (!value) {
        e.error = std::move(value.error());
        s.edit = std::move(e);
        return;
    }
    // An index outside the list, as when no layer is writable, yields an empty layer name instead
    // of an invalid read.
    std::string target = e.target < s.targets.size() ? s.targets[e.target] : std::string();
    config::write(app, client, loaded, std::move(e.field), "set", std::move(*value), std::move(target));
}

}  // namespace qarv::config_edit
