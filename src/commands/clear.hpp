// /clear: a new conversation in a new session.
#pragma once

#include <string>

#include "commands/event.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::clear {

// Switches to the new session: the title's base is reset and the session id
// set; the new session's child sessions, when its state was read, replace the
// sub-agent state.
void apply_cleared(app::App& app, std::string session_id, const event::Cleared& cleared);
// Sends the seed prompt to the new session in a detached task (prepare, then
// enqueue). Not built yet: nothing is sent.
void start_seed_turn(app::App& app, server::process::Client& client, std::string session_id,
                     event::SeedPrompt seed);

}  // namespace qarv::commands::clear
