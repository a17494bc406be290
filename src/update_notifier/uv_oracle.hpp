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

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>
#include <toml++/toml.h>

#include "update_notifier/gateway.hpp"
#include "update_notifier/tools.hpp"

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

// The uv tool folder and the receipt of this install.
struct Receipt {
    std::filesystem::path tool_dir;
    std::string text;
};

// `uv tool dir`, the receipt in it, and whether the running program belongs to
// it; nothing at the first step that fails.
asio::awaitable<std::optional<Receipt>> this_install_receipt(tools::Settings settings);
asio::awaitable<bool> is_uv_managed(tools::Settings settings);
// The git source named by this install's receipt.
asio::awaitable<std::optional<std::string>> git_source(tools::Settings settings);

// The release source of a uv install: `uv tool list --outdated`.
class UvOracleGateway {
public:
    explicit UvOracleGateway(tools::Settings settings) : settings_(std::move(settings)) {}
    gateway::UpdateSource source() const { return gateway::UpdateSource::Uv; }
    asio::awaitable<tl::expected<std::optional<std::string>, gateway::UpdateGatewayError>> fetch_update() const;

private:
    tools::Settings settings_;
};

}  // namespace qarv::update_notifier::uv_oracle
