// Patches the app-server streams for one history entry: a list of operations
// on the entry's JSON, with JSON Pointer paths.
//
//   {"op": "add" | "replace", "path": P, "value": V}  set the value at P
//   {"op": "append", "path": P, "value": V}           extend the text or array at P
//   {"op": "remove", "path": P}                       delete an object member
//
// Each operation succeeds or is skipped on its own, and a skipped operation
// leaves the value exactly as it was: resolving a path never creates members on
// the way. "add"/"replace" create only the final member, when its parent object
// exists. "append" to a missing or null member starts from "" for a text value
// and from [] for anything else. "remove" moves the object's last member into
// the freed place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::transcript::patch {

using Json = server::json::Json;

// Applies `ops` (a JSON array; anything else does nothing) to `target` in order.
void apply_json_patch(Json& target, const Json& ops);

// The value at `pointer`, or nullptr when the path does not resolve. Never creates anything.
Json* pointer_mut(Json& root, std::string_view pointer);

// The concatenated text values of every "append" operation whose path is exactly `path`.
std::string appended_text(const Json& ops, std::string_view path);

// Splits a pointer into unescaped segments ("~1" to "/", then "~0" to "~").
// Leading slashes are skipped; an empty pointer gives no segments.
std::vector<std::string> split_pointer(std::string_view pointer);

}  // namespace qarv::transcript::patch
