// "!" shell commands. The front end never runs them itself: it asks the
// app-server ("session/shellCommand", action "run"), which runs the command in
// the session's workspace, records it under the operation id we choose, and
// replies once the command has ended.
//
//   shell::run(app, client, command, line);   // from submission
//   shell::apply_started(app, client, id);    // every "history/entryAdded" with an id
//   shell::interrupt(app, client);            // Esc / Ctrl+C while one runs
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::shell {

struct ShellState {
    std::optional<std::string> pending;       // typed while the session was starting
    std::optional<std::string> operation_id;  // the command in progress
    std::optional<std::chrono::steady_clock::time_point> started_at;
    bool started = false;              // its history entry has arrived
    bool interrupt_requested = false;  // Esc came before the entry

    bool pending_or_running() const { return pending || operation_id; }
    bool running() const { return operation_id.has_value(); }
};

// The params of "session/shellCommand": every member written, absent ones null.
server::json::Json run_params(const std::string& session_id, const std::string& command,
                              const std::string& operation_id);
server::json::Json interrupt_params(const std::string& session_id, const std::string& operation_id);

// A "!" line that may run now: starts it when idle, keeps it when starting.
void run(app::App& app, server::process::Client& client, const std::string& command, const std::string& line);
// A session id and the command-event sender exist.
bool can_start(const app::App& app);
void start(app::App& app, server::process::Client& client, std::string command);
// The pending command once the session is ready; kept while it cannot start yet.
void flush_pending(app::App& app, server::process::Client& client);
// The entry `entry_id` was added: when it is the running command's, marks it
// started and sends an interrupt asked for before.
void apply_started(app::App& app, server::process::Client& client, const std::string& entry_id);
void interrupt(app::App& app, server::process::Client& client);
void send_interrupt(app::App& app, server::process::Client& client);
// The command `operation_id` ended (its ShellFinished is being applied).
void finish(app::App& app, const std::string& operation_id, const std::optional<std::string>& error);

}  // namespace qarv::commands::shell
