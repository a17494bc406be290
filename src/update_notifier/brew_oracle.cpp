/*
 * Asks the brew command two things: where its cellar is, to decide whether the running executable
 * lies in it, and which newer version it offers for this program. Both run brew as a child process
 * with a time limit from the settings. The JSON answer goes through parse_outdated_formula, which
 * rewrites a revision suffix as a local label, and outdated_answer then weighs the outcome against
 * the exit status.
 */
#include "update_notifier/brew_oracle.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "update_notifier/uv_oracle.hpp"

namespace qarv::update_notifier::brew_oracle {

using server::json::Json;

std::string revision_as_local_segment(std::string_view version) {
    const auto at = version.rfind('_');
    if (at == std::string_view::npos) return std::string(version);
    const std::string_view revision = version.substr(at + 1);
    // Only a non-empty run of digits after the last underscore counts as a revision, so 2.1.0_ and
    // 2.1.0_rc come back unchanged.
    if (revision.empty() || !std::all_of(revision.begin(), revision.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(version);
    return std::string(version.substr(0, at)) + "+" + std::string(revision);
}

// An empty result covers output that is not JSON, a list without this program and an entry without
// a usable version; outdated_answer then goes by the exit status.
std::optional<std::string> parse_outdated_formula(std::string_view output) {
    const auto doc = server::json::parse(output);
    if (!doc) return std::nullopt;
    const Json* formulae = server::json::member(*doc, "formulae");
    if (!formulae || !formulae->is_array()) return std::nullopt;
    for (const Json& formula : *formulae) {
        if (!formula.is_object()) continue;
        const Json* name = server::json::member(formula, "name");
        if (!name || !name->is_string() || name->get_ref<const std::string&>() != gateway::kDistribution) continue;
        const Json* current = server::json::member(formula, "current_version");
        // Entries of another shape or name are skipped, but the first one with the right name
        // decides: without a string version the search ends here.
        if (!current || !current->is_string()) return std::nullopt;
        // Trimming comes before the loop so that a v behind leading spaces is seen: " v2.1.0_3 "
        // becomes 2.1.0_3 here and 2.1.0+3 below.
        std::string_view text = qarv::text::trim(current->get_ref<const std::string&>());
        while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
        std::string version = revision_as_local_segment(text);
        if (version.empty()) return std::nullopt;
        return version;
    }
    return std::nullopt;
}

tl::expected<std::optional<std::string>, gateway::UpdateGatewayError> outdated_answer(std::string_view out,
                                                                                      std::string_view err,
                                                                                      bool success) {
    if (auto answer = parse_outdated_formula(out)) return answer;
    if (success) return std::optional<std::string>{};
    return tl::unexpected(gateway::UpdateGatewayError{
        gateway::GatewayCause::UnexpectedResponse,
        "brew could not list outdated formulae: " + std::string(qarv::text::trim(err))});
}

bool executable_in_cellar(const std::filesystem::path& executable, const std::filesystem::path& cellar) {
    return uv_oracle::path_within(executable, cellar);
}

asio::awaitable<bool> is_brew_install(tools::Settings settings) {
    std::vector<std::string> args{"--cellar"};
    auto out = co_await tools::run(settings, std::string("brew"), std::move(args), settings.query_timeout);
    // A brew that cannot run or exits with an error, or an executable path that is not known,
    // means "not a brew install" and is not reported as an error.
    if (!out || !out->status.success() || !settings.executable) co_return false;
    const std::string cellar = tools::text_of(out->out);
    if (cellar.empty()) co_return false;
    co_return executable_in_cellar(*settings.executable, cellar);
}

asio::awaitable<tl::expected<std::optional<std::string>, gateway::UpdateGatewayError>> BrewOracleGateway::fetch_update()
    const {
    using gateway::GatewayCause;
    using gateway::UpdateGatewayError;
    std::vector<std::string> args{"outdated", "--json=v2", std::string(gateway::kDistribution)};
    // Keeps brew from updating itself first, which could use up the time limit of a simple query.
    std::vector<std::pair<std::string, std::string>> env{{"HOMEBREW_NO_AUTO_UPDATE", "1"}};
    auto out = co_await tools::run(settings_, std::string("brew"), std::move(args), settings_.list_timeout, std::move(env));
    if (!out) {
        if (out.error().failure == server::child::ToolFailure::TimedOut)
            co_return tl::unexpected(
                UpdateGatewayError{GatewayCause::Network, "brew took too long to list outdated formulae."});
        co_return tl::unexpected(
            UpdateGatewayError{GatewayCause::Network, "brew could not be run: " + tools::error_text(out.error())});
    }
    co_return outdated_answer(server::json::to_valid_utf8(out->out), server::json::to_valid_utf8(out->err),
                              out->status.success());
}

}  // namespace qarv::update_notifier::brew_oracle
