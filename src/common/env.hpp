// Reading the process environment through a replaceable lookup, so that code
// which depends on environment variables can be driven by a table in tests;
// and the environment every child of ours is started with.
//
//   set_private_variables(names_the_env_file_set);
//   auto env = child_environment();       // "NAME=value" entries, without them
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarv {

// The value of an environment variable as raw bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The lookup that reads the real process environment at every call.
const EnvLookup& process_env();

// Variables this process set for itself alone (the credentials of the `.env`
// file): no child is ever started with them. Replaced as a whole.
void set_private_variables(std::vector<std::string> names);
std::vector<std::string> private_variables();

// This process's environment as "NAME=value" entries for a child: without the
// private variables and without the names in `also_removed`.
std::vector<std::string> child_environment(std::span<const std::string> also_removed = {});

}  // namespace qarv
