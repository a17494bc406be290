// The keys of the model, theme, thinking-level and log-level pickers, and the
// tasks their choices start. The key router calls a picker's key function
// while the picker shows; every key is the picker's then.
//
//   input::handle_model_key(app, client, key);   // Enter: input::select_model
//   input::escape_json_pointer("a/b") == "a~1b"
//
// Each task raises the in-flight count before it starts and hands its one
// outcome back on its picker's channel (`rt::deliver`), where the picker's
// `apply_event` takes it. The log-level picker matches keys whatever the
// modifiers; the other pickers take unmodified keys only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::input {

void handle_model_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// Enter on the model picker: closes it and, with a session, writes the
// highlighted model; a row past a shrunken list writes nothing.
void select_model(app::App& app, server::process::Client& client);
// Writes "/active_model", then reloads the runtime.
asio::awaitable<void> model_task(std::shared_ptr<server::process::Client> client, std::string alias,
                                 std::string session_id, std::optional<rt::Sender<model_picker::Event>> sender,
                                 rt::InFlight::Guard guard);

void handle_theme_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// Enter on the theme picker: with a session the highlighted theme shows at
// once and is written; without one it is Esc.
void select_theme(app::App& app, server::process::Client& client);
// Writes "/theme"; the outcome is the theme the reply names, else the chosen
// one, or nothing when the write failed.
asio::awaitable<void> theme_task(std::shared_ptr<server::process::Client> client, std::string name,
                                 std::string session_id, std::optional<rt::Sender<theme_picker::Event>> sender,
                                 rt::InFlight::Guard guard);

void handle_thinking_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// Enter on the thinking-level picker: closes it and, with a session, an
// active model and a level, writes the level.
void select_thinking(app::App& app, server::process::Client& client);
// One JSON Pointer segment: "~" as "~0", then "/" as "~1".
std::string escape_json_pointer(std::string_view segment);
// Writes "/models/{alias}/thinking" (the alias escaped), then reloads the runtime.
asio::awaitable<void> thinking_task(std::shared_ptr<server::process::Client> client, std::string escaped_alias,
                                    std::string level, std::string session_id,
                                    std::optional<rt::Sender<thinking_picker::Event>> sender,
                                    rt::InFlight::Guard guard);

void handle_log_level_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);

}  // namespace qarv::input
