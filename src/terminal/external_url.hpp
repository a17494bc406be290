// Opening URLs and files in the user's desktop applications.
//
//   external_url::open("https://example.com/sign-in");
#pragma once

#include <string_view>

namespace qarv::external_url {

// Opens `url` when it is acceptable, else logs the refusal. Nothing is reported
// to the caller. The desktop opener is not wired up yet: the URL is logged.
void open(std::string_view url);

}  // namespace qarv::external_url
