// The warning a headless run prints on standard error when the folder is not
// trusted and holds project configuration that will therefore be ignored.
#pragma once

#include <optional>
#include <string>

#include "server/json.hpp"

namespace qarv::headless_trust {

// From the result of "workspace/trust/status": nothing unless its "status" is
// "untrusted" and its details name a cwd and at least one detected file;
// otherwise "Warning: {cwd} is not trusted; project configuration ({files})
// will be ignored. Re-run with --trust to trust this folder temporarily."
// with the files of "detectedFiles" then "repoDetectedFiles", first
// occurrence only, joined by ", ".
std::optional<std::string> warning_from(const server::json::Json& response);

}  // namespace qarv::headless_trust
