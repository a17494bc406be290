// Running `uv` and `brew`: found only in absolute entries of the search path,
// started in "/" with the plain-output environment and the null device as
// standard input, and killed with their group when the wait is given up.
//
//   auto settings = tools::Settings::from_process();
//   auto out = co_await tools::run(settings, "uv", {"tool", "dir"}, settings.query_timeout);
//   tools::text_of(out->out)      // UTF-8 with replacement, trimmed
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "server/child.hpp"
#include "server/child_tool.hpp"

namespace qarv::update_notifier::tools {

// What the install-source probes and the release queries depend on; tests
// replace each part.
struct Settings {
    std::string search_path;                          // PATH's value
    std::optional<std::filesystem::path> executable;  // the running program
    std::chrono::milliseconds query_timeout{5000};    // `uv tool dir`, `brew --cellar`
    std::chrono::milliseconds list_timeout{30000};    // the outdated lists
    // PATH and /proc/self/exe of this process.
    static Settings from_process();
};

// The command for a tool found on the search path (in its absolute entries
// only, subprocess::find_program): its absolute path, "/" as
// working folder, the plain-output environment plus `extra_env`. ENOENT when
// the tool is not found.
tl::expected<server::child::Command, std::error_code> tool_command(
    const Settings& settings, std::string_view name, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::string>> extra_env = {});

// Runs the tool to its end within `timeout`.
asio::awaitable<tl::expected<server::child::ToolOutput, server::child::ToolError>> run(
    Settings settings, std::string name, std::vector<std::string> args, std::chrono::milliseconds timeout,
    std::vector<std::pair<std::string, std::string>> extra_env = {});

// The operating system's text for a failure to start (or to be waited for).
std::string error_text(const server::child::ToolError& error);

// Bytes as UTF-8 (invalid sequences become U+FFFD), trimmed at both ends.
std::string text_of(std::string_view bytes);

}  // namespace qarv::update_notifier::tools
