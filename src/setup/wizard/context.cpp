/*
 * Turns location text into normalized origins and decides from them which console and API bases
 * browser sign-in uses. Text is normalized before parsing, so a bare host and its https form are
 * treated alike, and an origin comparison looks at scheme, host and port, not at the path.
 * from_status fills the context the wizard edits, and matches_launch_snapshot compares such a
 * context with the one kept from launch. The functions share no state and report unusable text
 * through their results.
 */
#include "setup/wizard/context.hpp"

#include "common/text.hpp"
#include "common/url.hpp"
#include "setup/wizard/locations.hpp"

namespace qarv::setup::wizard::context {
namespace {

bool has_scheme_separator(std::string_view s) { return s.find("://") != std::string_view::npos; }

std::optional<url::Url> parse_normalized(std::string_view text) { return url::parse(normalize_origin(text)); }

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

ProviderView default_provider() {
    ProviderView p;
    p.name = "zorvane";
    p.api_base = std::string(locations::kApiOrigin) + "/v1";
    p.api_key_env_var = "ZORVANE_API_KEY";
    p.browser_auth_base_url = std::string(locations::kDefaultConsoleUrl);
    p.browser_auth_api_base_url = std::string(locations::kDefaultConsoleUrl) + "/api";
    // The API base above is the console URL plus a path, so both share one origin and need no
    // rewrite.
    p.browser_auth_allow_origin_rewrite = false;
    return p;
}

OnboardingContext::OnboardingContext()
    : qarv_base_url(locations::kChatOrigin), console_base_url(locations::kDefaultConsoleUrl) {}

OnboardingContext OnboardingContext::from_status(const credentials::auth::rpc::SetupStatus& status, const EnvLookup& env) {
    OnboardingContext ctx;
    ctx.provider = status.provider;
    ctx.qarv_base_url = status.qarv_base_url;
    ctx.console_base_url = status.console_base_url;
    ctx.supports_browser_sign_in = status.supports_browser_sign_in;
    ctx.enable_system_trust_store = status.enable_system_trust_store;
    auto theme = env("QARV_THEME");
    // The name is not checked against the known themes here; resolve_initial_theme_index gives row
    // 0 for one it does not find.
    ctx.theme = theme && !theme->empty() && text::is_valid_utf8(*theme) ? *theme : status.theme;
    return ctx;
}

std::string normalize_origin(std::string_view text) {
    std::string_view t = text::trim(text);
    // The scheme goes on before the slashes come off, so blank text ends up as "https:" and not as
    // an empty string.
    std::string out = has_scheme_separator(t) ? std::string(t) : "https://" + std::string(t);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

OriginKey origin_key(std::string_view text) {
    auto u = parse_normalized(text);
    if (!u) return {};
    OriginKey key;
    key.scheme = u->scheme;
    key.host = u->host.value_or("");
    // Filling in the default port makes an https origin without a port equal to the same one with
    // :443.
    key.port = u->port ? u->port : url::default_port(u->scheme);
    return key;
}

bool browser_auth_requires_origin_rewrite(std::string_view a, std::string_view b) {
    // Two texts that both fail to parse share the empty key and count as one origin; if just one
    // fails, they differ.
    return origin_key(a) != origin_key(b);
}

bool is_valid_custom_domain(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty()) return false;
    const bool separator = has_scheme_separator(t);
    if (!separator && t.find(":/") != std::string_view::npos) return false;
    const std::string candidate = separator ? std::string(t) : "https://" + std::string(t);
    auto u = url::parse(candidate);
    if (!u) return false;
    if (u->scheme != "http" && u->scheme != "https") return false;
    return u->host && !u->host->empty();
}

std::optional<std::string> configured_custom_domain(const ProviderView& provider) {
    if (!present(provider.browser_auth_base_url)) return std::nullopt;
    if (*provider.browser_auth_base_url == locations::kDefaultConsoleUrl) return std::nullopt;
    return provider.browser_auth_base_url;
}

std::optional<std::string> configured_custom_api_base(const ProviderView& provider) {
    if (!present(provider.browser_auth_base_url) || !present(provider.browser_auth_api_base_url)) return std::nullopt;
    if (!browser_auth_requires_origin_rewrite(*provider.browser_auth_base_url, *provider.browser_auth_api_base_url))
        return std::nullopt;
    return provider.browser_auth_api_base_url;
}

std::pair<std::string, std::string> resolve_browser_auth_urls(std::string_view domain,
                                                              std::optional<std::string_view> api_base) {
    std::string base = normalize_origin(domain);
    std::string api = api_base && !text::trim(*api_base).empty() ? normalize_origin(*api_base) : base + "/api";
    return {std::move(base), std::move(api)};
}

std::string browser_auth_account_base(std::string_view domain, std::optional<std::string_view> api_base) {
    std::string base = normalize_origin(domain);
    if (!api_base || !browser_auth_requires_origin_rewrite(base, *api_base)) return base;
    auto u = url::parse(normalize_origin(*api_base));
    if (!u) return base;
    std::string out = u->scheme + "://" + u->host.value_or("");
    if (u->port && u->port != url::default_port(u->scheme)) out += ":" + std::to_string(*u->port);
    return out;
}

bool is_likely_zorvane_private_cloud_domain(std::string_view text) {
    auto u = parse_normalized(text);
    if (!u || !u->host || u->host->empty()) return false;
    const std::string& host = *u->host;
    // The default host also starts with "console." and ends with the suffix, so the test below
    // would accept it just as it accepts "console.acme.zorvane.ai".
    if (host == locations::kDefaultConsoleHost) return false;
    const std::string suffix = "." + std::string(locations::kMakerDomain);
    return host.starts_with("console.") && host.size() > suffix.size() && host.ends_with(suffix);
}

bool matches_launch_snapshot(const OnboardingContext& context, const OnboardingContext& launch) {
    return context.provider == launch.provider && context.console_base_url == launch.console_base_url &&
           context.qarv_base_url == launch.qarv_base_url;
}

}  // namespace qarv::setup::wizard::context
