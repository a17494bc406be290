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

std::string render_provider_auth_section(const server::json::Json& auth);
// The statistics text with the section of a reply that has "auth".
std::string attach(std::string text, const server::json::Json& reply);
void status(app::App& app, server::process::Client& client);

}  // namespace qarv::commands::provider_auth
