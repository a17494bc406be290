// Read-only JSON pointer lookups.
//
//   const Json* id = json::at_pointer(result, "/state/session/id");   // nullptr: not there
#pragma once

#include <string>
#include <string_view>

#include "server/json.hpp"

namespace qarv::server::json {

// The value that `pointer` names inside `root`, or nullptr when the path does not
// resolve. Segments are separated by "/" ("~1" stands for "/", "~0" for "~"); an
// array takes a decimal index. Leading slashes are skipped and an empty pointer
// names `root` itself. Only looks: nothing is created.
const Json* at_pointer(const Json& root, std::string_view pointer);

// One segment written for a pointer: "~" as "~0", then "/" as "~1".
std::string escape_pointer_segment(std::string_view segment);

}  // namespace qarv::server::json
