// Tenant lookup on a custom console domain: which API and product base URLs
// belong to the tenant of the key being stored. Best effort: every failure
// leaves the values as they were, and every URL from the network passes
// sanitize_tenant_url first.
//
//   auto who = co_await whoami::fetch(console_url, key, system_trust);   // WhoAmI or nothing
//   auto [provider, qarv_base] = co_await whoami::resolve_tenant_domains(p, console_url, key, base, trust);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "common/env.hpp"
#include "credentials/auth/rpc.hpp"

namespace qarv::credentials::auth::whoami {

inline constexpr std::chrono::seconds kLookupTimeout{10};

struct WhoAmI {
    std::optional<std::string> api_base;
    std::optional<std::string> qarv_base;
    bool operator==(const WhoAmI&) const = default;
};

// GET {console base without trailing "/"}/api/qarv/whoami with "Bearer {key}".
// Nothing in replay mode, for a console URL that is not https (or http on a
// loopback host; logged as a WARNING), and on every failure.
asio::awaitable<std::optional<WhoAmI>> fetch(std::string console_base_url, std::string api_key,
                                             bool use_system_trust_store, EnvLookup env = process_env());

// The provider with `apiBase` = accepted api_base + "/v1", and the product base
// URL = accepted qarv_base; each kept as it was when not answered or refused.
asio::awaitable<std::pair<rpc::ProviderView, std::string>> resolve_tenant_domains(
    rpc::ProviderView provider, std::string console_base_url, std::string api_key, std::string qarv_base_url,
    bool use_system_trust_store, EnvLookup env = process_env());

// The trimmed text, without trailing "/", when it is an https URL with a host
// and no ".." in its path as written; nothing otherwise (each refusal logged as
// a WARNING without the value).
std::optional<std::string> sanitize_tenant_url(std::string_view text);
// sanitize_tenant_url, and no query or fragment either: "/v1" is appended to it.
std::optional<std::string> sanitize_api_base(std::string_view text);

}  // namespace qarv::credentials::auth::whoami
