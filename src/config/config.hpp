// The settings screen opened by "/config": every setting the app-server
// describes, narrowed by a typed filter, with the setting editor over it and
// a reset to the layers below. Every change is a `config/write` to the
// app-server; after a successful one the list is read again.
//
//   config::open(app, client, loaded);          // empties the list and reads it
//   config::apply_loaded(app, std::move(ev));   // each read, also after closing
//   for (const ConfigField* f : config::filtered(app.config_screen)) ...
//
// The load and write tasks own copies of what they need and report only
// through the `config_fields::Loaded` channel and the model picker's events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "config/config_edit.hpp"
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

namespace qarv::config {

using config_fields::ConfigField;

struct ConfigScreen {
    std::optional<config_edit::ConfigEdit> edit;  // the open setting editor
    std::vector<ConfigField> fields;              // as last read, after `dynamic::apply_choices`
    std::vector<std::string> targets;             // writable layer names of the last read
    std::string filter;
    std::size_t selected = 0;  // position in the filtered list
    std::size_t scroll = 0;    // first list row shown; the drawing reconciles it
    tui::Rect area;            // the area of the last frame, for the pointer
    bool open = false;
    bool loading = false;        // the first read after opening has not arrived
    bool scroll_pinned = false;  // wheel or scrollbar moved the list: the drawing leaves it
};

// A setting the filter matched, with its score.
struct Match {
    const ConfigField* field = nullptr;
    std::int64_t score = 0;
};
// Orders matches: six or more put the popular ones first, each group by score;
// fewer rank on the score weighted 5 for a popular setting and 4 for another.
// Equal keys keep the app-server's order.
void rank(std::vector<Match>& matches);
// The settings the filter keeps, in the order shown.
std::vector<const ConfigField*> filtered(const ConfigScreen& screen);
// A copy of the highlighted setting; none past the end of the list.
std::optional<ConfigField> selected(const ConfigScreen& screen);
// Whether the filtered list is shown flat, without sections: a trimmed filter
// that is not empty and at most five matches.
bool is_flat(const ConfigScreen& screen, std::size_t matches);
// How a configuration layer is named to the developer ("project-toml" gives
// "project config").
std::string origin_label(std::string_view layer);

// Opens the screen empty and starts a read of the attached session's settings.
void open(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);
// Reads the settings of `session_id` in the background and sends them through
// `loaded`; a failed read sends an empty list. Nothing runs without an executor.
void load(const asio::any_io_executor& executor, server::process::Client& client,
          rt::Sender<config_fields::Loaded> loaded, std::string session_id);
// Installs a read, keeping the selection on the same setting.
void apply_loaded(app::App& app, config_fields::Loaded loaded);

// A key and a paste while the screen shows; the editor takes them when open.
void handle_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                const tui::KeyEvent& key);
void handle_paste(app::App& app, const std::string& text);

// Moves the selection by `step` rows within the filtered list.
void move_by(app::App& app, std::ptrdiff_t step);
// Ctrl+R: clears the value the first layer supplies, when that layer is writable.
void reset_selected(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);
// Starts the write task: one `op` ("set" or "remove") of the setting's path in
// `target_layer`. Dropped without an attached session.
void write(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
           ConfigField field, std::string op, server::json::Json value, std::string target_layer);

namespace dynamic {
// Gives the model and theme settings their choices from the pickers.
void apply_choices(const app::App& app, ConfigField& field);
}  // namespace dynamic

namespace voice_toggle {
// The value of "/voice_mode_enabled" when it is a boolean.
std::optional<bool> voice_mode(const std::vector<ConfigField>& fields);
// Reports a change of voice mode between two reads to telemetry.
void record(app::App& app, const std::vector<ConfigField>& before, const std::vector<ConfigField>& after);
}  // namespace voice_toggle

}  // namespace qarv::config
