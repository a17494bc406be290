// The identity and account reads after the session is ready ("identity/read",
// "account/read"), cached for /whoami, and the greeting they feed.
#pragma once

#include <optional>
#include <string>

#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}
namespace qarv::app {
struct App;
}

namespace qarv::post_ready {

// The signed-in user's identity and account values as the app-server read them.
struct AccountReads {
    server::json::Json identity;
    server::json::Json account;
    bool operator==(const AccountReads&) const = default;
};

// The string at "/plan/title" of the account value; none when missing or not a string.
std::optional<std::string> plan_title(const server::json::Json& account);

// Starts the reads in the background; their result comes back as a command
// event. The reads are not built yet: nothing is requested.
void fetch(app::App& app, server::process::Client& client, bool show_greeting);

}  // namespace qarv::post_ready
