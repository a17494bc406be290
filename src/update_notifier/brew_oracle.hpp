// What Homebrew knows of this copy: whether it lies in the cellar, and the
// answer of `brew outdated --json=v2 zorvane-qarv`.
//
//   parse_outdated_formula(json_text)          // "2.1.0+3" for current_version 2.1.0_3
//   outdated_answer(out, err, success)         // the answer, none, or the failure text
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "update_notifier/gateway.hpp"
#include "update_notifier/tools.hpp"

namespace qarv::update_notifier::brew_oracle {

// "2.1.0_1" -> "2.1.0+1": a Homebrew revision becomes a local label.
std::string revision_as_local_segment(std::string_view version);

std::optional<std::string> parse_outdated_formula(std::string_view output);

// The answer whatever the exit status; without one, none on success and the
// failure (with the trimmed standard error) otherwise.
tl::expected<std::optional<std::string>, gateway::UpdateGatewayError> outdated_answer(std::string_view out,
                                                                                      std::string_view err,
                                                                                      bool success);

// True when the executable's canonical path starts with the cellar's.
bool executable_in_cellar(const std::filesystem::path& executable, const std::filesystem::path& cellar);

// `brew --cellar`, and whether the running program lies in that cellar.
asio::awaitable<bool> is_brew_install(tools::Settings settings);

// The release source of a Homebrew install: `brew outdated --json=v2 zorvane-qarv`.
class BrewOracleGateway {
public:
    explicit BrewOracleGateway(tools::Settings settings) : settings_(std::move(settings)) {}
    gateway::UpdateSource source() const { return gateway::UpdateSource::Brew; }
    asio::awaitable<tl::expected<std::optional<std::string>, gateway::UpdateGatewayError>> fetch_update() const;

private:
    tools::Settings settings_;
};

}  // namespace qarv::update_notifier::brew_oracle
