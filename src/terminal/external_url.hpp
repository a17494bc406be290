// Opening links and local files in the user's desktop applications. Only a
// short list of URL schemes and local file URLs is accepted, nothing holding
// a control character; the rest goes to `xdg-open` (its only argument, no
// shell). With QARV_E2E_ACTION_LOG set, each open is appended to that file as
// one JSON line instead.
//
//   external_url::open("https://example.com/a");     // refusals are logged
//   external_url::open_file("file:///home/me/a.png");
//
// Each returns whether the opener started (or the open was recorded): false
// for a refused target and for an opener that could not be started.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qarv::external_url {

bool open(std::string_view url);
bool open_file(std::string_view target);
// Records or opens a target that passed the checks.
bool open_checked(std::string_view target);

// http, https and the editor schemes, no control character, valid UTF-8.
bool acceptable_url(std::string_view url);
// The absolute local path of a file URL with an empty or "localhost" host.
std::optional<std::string> local_path(std::string_view file_url);
// A local file that opening would run: an executable regular file, or a
// desktop entry.
bool runs_when_opened(const std::string& path);

}  // namespace qarv::external_url
