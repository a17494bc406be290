// The provider context the set-up wizard edits, and the pure rules that decide
// which console, API and product locations it works with.
//
//   OnboardingContext ctx = OnboardingContext::from_status(status);
//   context::normalize_origin(" example.com/ ");          // "https://example.com"
//   context::is_valid_custom_domain("https:/x");           // false
//   context::browser_auth_account_base(domain, api_base);  // the console base for sign-in
//
// None of the rules fails: text that does not parse as a URL gives the empty
// key, false or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/env.hpp"
#include "credentials/auth/rpc.hpp"

namespace qarv::setup::wizard::context {

using credentials::auth::rpc::ProviderView;

// The built-in provider of the maker's cloud.
ProviderView default_provider();

struct OnboardingContext {
    ProviderView provider = default_provider();
    std::string qarv_base_url;
    std::string console_base_url;
    std::string theme = "auto";
    bool supports_browser_sign_in = true;
    bool enable_system_trust_store = false;

    OnboardingContext();
    // The status's provider and locations; the theme from QARV_THEME when it
    // is set, valid UTF-8 and not empty, else the status's.
    static OnboardingContext from_status(const credentials::auth::rpc::SetupStatus& status, const EnvLookup& env = process_env());
    bool operator==(const OnboardingContext&) const = default;
};

// Trimmed, "https://" added when there is no "://", every trailing "/" removed.
std::string normalize_origin(std::string_view text);

struct OriginKey {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;  // explicit, else the scheme's default
    bool operator==(const OriginKey&) const = default;
};
// Of the normalized text; the empty key when it does not parse.
OriginKey origin_key(std::string_view text);

// The two texts' origins differ in scheme, host or port.
bool browser_auth_requires_origin_rewrite(std::string_view a, std::string_view b);
// An http or https URL with a host (bare hosts get "https://").
bool is_valid_custom_domain(std::string_view text);
// The provider's console when it is set and not the default console URL.
std::optional<std::string> configured_custom_domain(const ProviderView& provider);
// The provider's API base when it lies on another origin than its console.
std::optional<std::string> configured_custom_api_base(const ProviderView& provider);
// (console base, API base): the normalized domain, and the normalized API base
// when one is given and not blank, else the domain followed by "/api".
std::pair<std::string, std::string> resolve_browser_auth_urls(std::string_view domain,
                                                              std::optional<std::string_view> api_base);
// The console (account) base for browser sign-in on a custom domain.
std::string browser_auth_account_base(std::string_view domain, std::optional<std::string_view> api_base);
// A "console." host with more labels before the maker's domain.
bool is_likely_zorvane_private_cloud_domain(std::string_view text);
// Provider and locations equal; theme and flags not compared.
bool matches_launch_snapshot(const OnboardingContext& context, const OnboardingContext& launch);

}  // namespace qarv::setup::wizard::context
