// Retrying a failed turn: the offer that /retry takes up, and the automatic
// continuation of a reply that broke off.
#pragma once

#include <optional>
#include <string>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::retry {

// What /retry would continue: the failed turn, shown by its error entry.
struct Offer {
    std::optional<std::string> error_entry_id;
};

struct RetryState {
    std::optional<Offer> offer;
};

// Starts a hidden continuation turn for a turn that failed with
// "incomplete_stream"; true when it did. Not built yet: never.
bool auto_continue_incomplete_stream(app::App& app, server::process::Client& client, const server::json::Json& params);
void offer(app::App& app, std::optional<std::string> error_entry_id);
void cancel(app::App& app);
// Hooks on a new entry; nothing is tracked yet.
void on_entry_added(app::App& app, const server::json::Json& params);
void track_turn_assistant(app::App& app, const server::json::Json& params);

}  // namespace qarv::commands::retry
