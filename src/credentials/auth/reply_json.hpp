// Reading the JSON replies of the maker's console, which come from the network:
// one value, nothing after it, and no member named twice.
#pragma once

#include <optional>
#include <string_view>

#include "server/json.hpp"

namespace qarv::credentials::auth {

std::optional<server::json::Json> parse_console_reply(std::string_view body);

// A base URL that secrets may be sent to: https, or http on a loopback host
// (localhost, 127.0.0.0/8, [::1]). A text that does not parse is not one.
bool secure_base(std::string_view base);

}  // namespace qarv::credentials::auth
