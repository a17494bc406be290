// The maker's built-in locations the set-up wizard starts from: the console
// that signs users in and answers tenant lookups, the API and the product's
// web service, and the addresses the wizard shows.
#pragma once

#include <string_view>

#include "credentials/auth/sign_in_flow.hpp"

namespace qarv::setup::wizard::locations {

// The maker's domain; its consoles are "console." hosts under it.
inline constexpr std::string_view kMakerDomain = "zorvane.ai";
// The default console origin, without a trailing "/".
inline constexpr std::string_view kDefaultConsoleUrl = credentials::auth::kDefaultConsoleUrl;
// The default console's host, also the custom-domain field's placeholder.
inline constexpr std::string_view kDefaultConsoleHost = "console.zorvane.ai";
inline constexpr std::string_view kApiOrigin = "https://api.zorvane.ai";
inline constexpr std::string_view kChatOrigin = "https://chat.zorvane.ai";
// The API-base field's placeholder, on a reserved example domain.
inline constexpr std::string_view kApiBasePlaceholder = "https://console.example.com/api";
// The configuration section of the product's documentation.
inline constexpr std::string_view kDocsUrl = "https://docs.zorvane.ai/qarv/configuration";

}  // namespace qarv::setup::wizard::locations
