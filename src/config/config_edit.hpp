// The setting editor: the panel that edits one setting of the settings screen,
// either as text or by picking one of its choices, with the configuration
// layer it is saved to. It lives in `ConfigScreen::edit`; while it is open the
// screen hands it every key and paste, and the pointer its choice list.
//
//   config_edit::open(app, field);                  // Enter on an editable setting
//   config_edit::handle_key(app, client, loaded, key);
//   if (config_edit::click(app, col, row)) config_edit::commit(app, client, loaded);
//
// Saving parses the text by the setting's kind; a text that does not parse
// keeps the editor open with the message in `error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "config/config_fields.hpp"
#include "rt/channel.hpp"
#include "tui/input.hpp"
#include "tui/layout.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::config_edit {

using config_fields::ConfigField;
using server::json::Json;

// How the choice list or the text view is scrolled: following the selection
// or caret on every draw, or held at an offset in rows.
struct EditScroll {
    enum class Mode : std::uint8_t { Follow, Manual };
    Mode mode = Mode::Follow;
    std::size_t offset = 0;  // rows, in Manual mode

    static EditScroll follow() { return {}; }
    static EditScroll manual(std::size_t rows) { return {Mode::Manual, rows}; }
    bool is_manual() const { return mode == Mode::Manual; }
    bool operator==(const EditScroll&) const = default;
};

// One choice drawn in the last frame and the cells it took.
struct ChoiceHit {
    tui::Rect rect;
    std::size_t index = 0;
    bool operator==(const ChoiceHit&) const = default;
};

struct ConfigEdit {
    EditScroll view_scroll;
    ConfigField field;  // a copy of the setting edited
    std::string text;   // a choice editor's text is always one of its choices
    std::vector<ChoiceHit> choice_hits;  // refilled by every draw
    std::optional<std::string> error;    // why the last save was refused
    std::size_t cursor = 0;              // byte offset, on a character boundary
    std::size_t target = 0;              // index into the screen's writable layers
    std::optional<std::uint16_t> input_width;  // text area width of the last draw
};

// ["True", "False"] for "bool", the enumeration's choices for "enum", else none.
std::vector<std::string> choices(const ConfigField& field);
// The setting's label for a choice, else the choice itself.
std::string choice_label(const ConfigField& field, std::string_view choice);
// A "list" or "complex" setting edited as text over several lines.
bool is_multiline(const ConfigField& field);
// The position in `targets` of the first layer in `layer_values` that is one; 0 when none is.
std::size_t default_target(const ConfigField& field, const std::vector<std::string>& targets);
// The value a save writes, or the message shown when the text does not fit the kind.
tl::expected<Json, std::string> parse_value(std::string_view kind, std::string_view text);

// Opens the editor on a copy of the setting, dropping any editor already open.
void open(app::App& app, ConfigField field);
void handle_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                const tui::KeyEvent& key);
// Inserts a paste at the caret as received; choice editors ignore it.
void paste(app::App& app, const std::string& text);
// A left press: true when it landed on a drawn choice, which is then the text.
bool click(app::App& app, std::uint16_t column, std::uint16_t row);
// A wheel turn over the choice list: -1 up, +1 down.
void wheel(app::App& app, int delta);
// Saves: closes the editor and writes the parsed value, or reopens it with
// the parse error.
void commit(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);

}  // namespace qarv::config_edit
