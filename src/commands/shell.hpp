// "!" shell commands run through the app-server.
#pragma once

#include <optional>
#include <string>

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::shell {

// A "!" command typed while the session was starting.
struct Pending {
    std::string command;
};

// The entry `entry_id` was added: when it is the start of the pending shell
// command, marks it running.
void apply_started(app::App& app, server::process::Client& client, const std::string& entry_id);
// Starts the held command once the session id is known and a shell command may
// start now; otherwise it stays held. Running shell commands is not built yet,
// so the command always stays held.
void flush_pending(app::App& app, server::process::Client& client);
// Starts a held command; not built yet: it is held again, never dropped.
void start(app::App& app, server::process::Client& client, Pending pending);

}  // namespace qarv::commands::shell
