#include "commands/shell.hpp"

#include "event_loop/app.hpp"

namespace qarv::commands::shell {

void apply_started(app::App&, server::process::Client&, const std::string&) {}

void flush_pending(app::App&, server::process::Client&) {}

void start(app::App& app, server::process::Client&, Pending pending) { app.pending_shell = std::move(pending); }

}  // namespace qarv::commands::shell
