// Running a built-in slash command by its canonical name.
//
//   bool quit = dispatch::run_command(app, client, loaded, "/help", line);
//   std::string args = dispatch::command_args("/retry  go on ");   // "go on"
#pragma once

#include <string>
#include <string_view>

#include "config/config_fields.hpp"
#include "rt/channel.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::dispatch {

// Clears the composer (recording the line), records the use, echoes the line
// (except /resume and /continue) and runs the action. True only for "/exit".
bool run_command(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                 std::string_view name, const std::string& line);
// The notice "Command {name} is not implemented", 4 s.
void not_implemented(app::App& app, std::string_view name);
// The text after the line's first white-space character, trimmed; "" without one.
std::string command_args(std::string_view line);

}  // namespace qarv::commands::dispatch
