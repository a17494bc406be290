// "/status": the session statistics, and the model and provider section the
// app-server reports ("providerAuth/read").
#pragma once

#include <string>
#include <string_view>

#include "server/json.hpp"


namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::provider_auth {

// Server text made inert for markdown: control characters become spaces, the
// markdown punctuation gets a backslash, as does a "~" next to another "~".
std::string literal(std::string_view text);
std::string render_provider_auth_section(const server::json::Json& auth);
// The statistics text with the section of a reply that has "auth".
std::string attach(std::string text, const server::json::Json& reply);
void status(app::App& app, server::process::Client& client);

}  // namespace qarv::commands::provider_auth
