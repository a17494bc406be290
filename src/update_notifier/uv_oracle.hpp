// What uv knows of this copy: its tool receipt ("uv-receipt.toml" in the
// tool's directory) and whether it lists the program as outdated.
//
//   parse_outdated_tool_list("zorvane-qarv v2.0.0 [latest: v2.1.0]\n")   // "2.1.0"
//   executable_matches_uv_install(exe, tool_dir, receipt)                  // this copy is uv's
//   git_source_from_receipt(receipt)                                       // "git+https://..."
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace qarv::update_notifier::uv_oracle {

// tool directory / "zorvane-qarv" / "uv-receipt.toml"
std::filesystem::path receipt_path(const std::filesystem::path& tool_dir);

// The newest release of the line for the program in `uv tool list --outdated`.
std::optional<std::string> parse_outdated_tool_list(std::string_view output);

// True when `executable` lies inside the tool's environment folder, or is one of
// the receipt's entry points (paths compared as given and in canonical form).
bool executable_matches_uv_install(const std::filesystem::path& executable, const std::filesystem::path& tool_dir,
                                   std::string_view receipt);

// "git+{url}" when the program's requirement in the receipt names a git source.
std::optional<std::string> git_source_from_receipt(std::string_view receipt);

// The program's entry in the receipt's `tool.requirements` (an inline table
// whose `name` is the distribution), or none when the receipt is not TOML.
std::optional<toml::table> program_requirement(std::string_view receipt);

// Path helpers: canonical where possible, the given form where not.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);
bool paths_same(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qarv::update_notifier::uv_oracle
