// Reading the JSON replies of the maker's console, which come from the network:
// at most kMaxReplyBody bytes, one value, nothing after it, and no member named
// twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "server/json.hpp"

namespace qarv::credentials::auth {

// The most bytes of a console reply that are read; a longer one is unusable.
// Their JSON is a few hundred bytes: a bigger reply must not fill the memory.
inline constexpr std::size_t kMaxReplyBody = 1024 * 1024;

std::optional<server::json::Json> parse_console_reply(std::string_view body);

// A base URL that secrets may be sent to: https, or http on a loopback host
// (localhost, 127.0.0.0/8, [::1]). A text that does not parse is not one.
bool secure_base(std::string_view base);

}  // namespace qarv::credentials::auth
