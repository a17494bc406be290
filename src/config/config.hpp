// The settings screen's state and the arrival of its loaded fields.
#pragma once

#include <string>

#include "config/config_fields.hpp"
#include "rt/channel.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::config {

struct ConfigScreen {
    bool open = false;
    bool waiting_for_fields = false;  // opened, fields not read yet
};

// The screen is not built yet: the fields end the wait and are dropped.
void apply_loaded(app::App& app, config_fields::Loaded loaded);

// A key and a paste while the settings screen is showing. The screen is not
// built yet: both are taken and ignored.
void handle_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                const tui::KeyEvent& key);
void handle_paste(app::App& app, const std::string& text);

// Reads the settings of `session_id` in the background and sends them through
// `loaded`. The fields request is not built yet: nothing is read.
void load(server::process::Client& client, rt::Sender<config_fields::Loaded> loaded, std::string session_id);

// Opens it from its slash command. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded);

}  // namespace qarv::config
