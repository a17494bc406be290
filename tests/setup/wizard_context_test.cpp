// The wizard's provider context: origins, custom domains, the launch snapshot.
#include "setup/wizard/context.hpp"

#include <gtest/gtest.h>

#include "config/theme_picker.hpp"
#include "setup/wizard/mod.hpp"
#include "support/env.hpp"

namespace qarv::setup::wizard::context {
namespace {

TEST(WizardContextRules, NormalizeOrigin) {
    const std::pair<const char*, const char*> cases[] = {
        {"  example.com/ ", "https://example.com"},
        {"http://h:8080/a/b///", "http://h:8080/a/b"},
        {"https://x.test", "https://x.test"},
        {"", "https:"},  // the slashes of the added scheme are trailing too
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_origin(in), out) << in;
}

TEST(WizardContextRules, ValidCustomDomain) {
    const std::pair<const char*, bool> cases[] = {
        {"https:/x", false},
        {"console.example.test", true},
        {"ftp://example.com", false},
        {"https://", false},
        {"   ", false},
        {"", false},
        {"http://10.0.0.1:8080/p?q=1", true},
        {"http://[::1]:8080/p", true},
        {"exa\tmple.com", true},  // the URL parser drops a tab
        {"https://%2e", true},
        {" https://console.example.test/ ", true},
        {"mailto:x@example.com", true},  // read as user "mailto" on https://example.com
    };
    for (const auto& [in, valid] : cases) EXPECT_EQ(is_valid_custom_domain(in), valid) << in;
}

using WizUrlPair = std::pair<std::string, std::string>;

// Origins are compared by scheme, host and port, with the scheme's usual port filled in when none
// is written. "example.com" therefore equals https on 443, differs from port 8443, and differs
// from http on the same host. The path plays no part.
TEST(WizardContextRules, OriginComparisonAndAccountBase) {
    EXPECT_FALSE(browser_auth_requires_origin_rewrite("example.com", "https://example.com:443/api"));
    EXPECT_TRUE(browser_auth_requires_origin_rewrite("example.com", "https://example.com:8443/api"));
    EXPECT_TRUE(browser_auth_requires_origin_rewrite("example.com", "http://example.com/api"));
    EXPECT_FALSE(browser_auth_requires_origin_rewrite("http://[", "https://%zz:x"));  // both unparsable
    EXPECT_EQ(origin_key("http://[::1]:8080/p"), (OriginKey{"http", "[::1]", 8080}));
    // The missing port is filled in from the scheme, 443 for wss, so the key always compares as a
    // full triple.
    EXPECT_EQ(origin_key("wss://h"), (OriginKey{"wss", "h", 443}));

    // With no API base the account base is the normalized domain itself. With one, it is that API
    // base's origin.
    EXPECT_EQ(browser_auth_account_base("c.example", std::nullopt), "https://c.example");
    EXPECT_EQ(browser_auth_account_base("c.example", "https://c.example/api"), "https://c.example");
    // Path, query and fragment are dropped, but a port that is not the scheme's default must
    // survive. In the next check :80 vanishes because it is the default for http.
    EXPECT_EQ(browser_auth_account_base("c.example", "https://api.example:8443/v/api?x#y"),
              "https://api.example:8443");
    EXPECT_EQ(browser_auth_account_base("c.example", "http://api.example:80/x"), "http://api.example");

    // A missing or blank API base is derived by adding "/api" to the normalized domain. One that
    // is given is only normalized, so "api.example/b/" keeps its own path and gains no "/api".
    EXPECT_EQ(resolve_browser_auth_urls(" c.example/ ", std::nullopt),
              WizUrlPair("https://c.example", "https://c.example/api"));
    EXPECT_EQ(resolve_browser_auth_urls("c.example", "  "),
              WizUrlPair("https://c.example", "https://c.example/api"));
    EXPECT_EQ(resolve_browser_auth_urls("c.example", "api.example/b/"),
              WizUrlPair("https://c.example", "https://api.example/b"));
}

TEST(WizardContextRules, PrivateCloudAndConfiguredDomains) {
    // The name needs a label between "console" and "zorvane.ai": "console.acme.zorvane.ai"
    // qualifies, while the plain console host and "acme.zorvane.ai" do not. Letter case, scheme
    // and final slash are ignored, and an unparsable value is simply no match.
    EXPECT_FALSE(is_likely_zorvane_private_cloud_domain("console.zorvane.ai"));
    EXPECT_TRUE(is_likely_zorvane_private_cloud_domain("https://console.acme.zorvane.ai/"));
    EXPECT_TRUE(is_likely_zorvane_private_cloud_domain("CONSOLE.Acme.Zorvane.AI"));
    EXPECT_FALSE(is_likely_zorvane_private_cloud_domain("acme.zorvane.ai"));
    EXPECT_FALSE(is_likely_zorvane_private_cloud_domain("http://["));

    auto p = default_provider();
    EXPECT_EQ(configured_custom_domain(p), std::nullopt);
    EXPECT_EQ(configured_custom_api_base(p), std::nullopt);
    p.browser_auth_base_url = "https://console.zorvane.ai/";
    // The stored text comes back unchanged, final slash included.
    EXPECT_EQ(configured_custom_domain(p), "https://console.zorvane.ai/");
    p.browser_auth_base_url = "https://c.example";
    p.browser_auth_api_base_url = "https://c.example/api";
    // This API base is just what would be derived from the domain, so it is not reported as a
    // custom one. The next value has another host and is.
    EXPECT_EQ(configured_custom_api_base(p), std::nullopt);
    p.browser_auth_api_base_url = "https://api.example/api";
    EXPECT_EQ(configured_custom_api_base(p), "https://api.example/api");
    p.browser_auth_base_url = "";
    EXPECT_EQ(configured_custom_domain(p), std::nullopt);
    EXPECT_EQ(configured_custom_api_base(p), std::nullopt);
}

credentials::auth::rpc::SetupStatus wizard_status(std::string theme) {
    credentials::auth::rpc::SetupStatus s;
    s.provider = {"acme", "https://api.acme/v1", "ACME_KEY", "https://c.acme", std::nullopt, true};
    s.console_base_url = "https://c.acme";
    s.qarv_base_url = "https://q.acme";
    s.theme = std::move(theme);
    s.supports_browser_sign_in = false;
    s.enable_system_trust_store = true;
    return s;
}

TEST(WizardContextRules, FromStatusSeedAndSnapshot) {
    const auto status = wizard_status("nord");
    auto ctx = OnboardingContext::from_status(status, test::fake_env({{"QARV_THEME", ""}}));
    EXPECT_EQ(ctx.theme, "nord");
    EXPECT_EQ(ctx.provider, status.provider);
    EXPECT_FALSE(ctx.supports_browser_sign_in);
    EXPECT_TRUE(ctx.enable_system_trust_store);
    // The environment outranks the status, so "dracula" replaces "nord". The lone byte 0xff below
    // is not valid UTF-8, and the status theme is kept.
    EXPECT_EQ(OnboardingContext::from_status(status, test::fake_env({{"QARV_THEME", "dracula"}})).theme, "dracula");
    EXPECT_EQ(OnboardingContext::from_status(status, test::fake_env({{"QARV_THEME", "\xff"}})).theme, "nord");

    // The snapshot comparison leaves out the theme and browser support, which may change without
    // making the launch stale, but any difference it sees in the provider breaks the match.
    auto other = ctx;
    other.theme = "dracula";
    other.supports_browser_sign_in = true;
    EXPECT_TRUE(matches_launch_snapshot(other, ctx));
    other.provider.browser_auth_api_base_url = "https://c.acme/api";
    EXPECT_FALSE(matches_launch_snapshot(other, ctx));

    const auto& names = theme_picker::options();
    ASSERT_EQ(names.size(), 22u);
    EXPECT_EQ(names.front(), "auto");
    EXPECT_EQ(names[1], "ansi-light");
    EXPECT_EQ(names.back(), "tokyo-night");

    OnboardingState state;
    EXPECT_EQ(state.theme_index, 0u);
    EXPECT_EQ(state.context.console_base_url, "https://console.zorvane.ai");
    // Seeding turns the theme name into its index in the option list and makes the launch snapshot
    // equal to the fresh context.
    seed(state, status, test::fake_env({}));
    EXPECT_EQ(state.theme_index, 16u);  // "nord"
    EXPECT_EQ(state.launch, state.context);
    seed(state, wizard_status("Nord"), test::fake_env({}));
    EXPECT_EQ(state.theme_index, 0u);  // names match byte for byte

    // Typing takes 49 advances: the first 48 each count a frame, and the one after them only marks
    // the welcome as ready. In a replay open() jumps straight to that end state.
    open(state, test::fake_env({}));
    EXPECT_TRUE(state.open);
    EXPECT_FALSE(state.welcome_ready);
    for (int i = 0; i < 48; ++i) advance_welcome_typing(state);
    EXPECT_EQ(state.welcome_frames, 48u);
    EXPECT_FALSE(state.welcome_ready);
    advance_welcome_typing(state);
    EXPECT_TRUE(state.welcome_ready);
    open(state, test::fake_env({{"QARV_REPLAY_FIXTURE", ""}}));
    EXPECT_TRUE(state.welcome_ready);
    EXPECT_EQ(state.welcome_frames, 48u);
}

}  // namespace
}  // namespace qarv::setup::wizard::context
