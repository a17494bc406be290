/*
 * Asks the console for the two base addresses that go with an API key and puts them in place of
 * the caller's values where they pass the checks. resolve_tenant_domains calls fetch, then filters
 * each address separately. The lookup is optional: a replay, a refused console URL, a failed
 * request or an unusable reply leaves the caller's values as they were, and no error is returned.
 */
#include "credentials/auth/whoami.hpp"

#include <asio/this_coro.hpp>

#include "common/log.hpp"
#include "common/url.hpp"
#include "credentials/auth/reply_json.hpp"
#include "credentials/auth/sign_in_gateway.hpp"
#include "http/client.hpp"
#include "utils/replay_clock.hpp"

namespace qarv::credentials::auth::whoami {
namespace {

constexpr std::string_view kTarget = "qarv_rs::setup::auth::whoami";

void warn(std::string_view message) { log::write(log::Level::Warn, kTarget, message); }

bool optional_string(const server::json::Json& object, const char* key, std::optional<std::string>& out) {
    const auto* value = server::json::member(object, key);
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

}  // namespace

std::optional<std::string> sanitize_tenant_url(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);

    auto parsed = url::parse(text);
    if (!parsed) {
        warn("Rejecting tenant URL: unparsable value");
        return std::nullopt;
    }
    if (parsed->scheme != "https" || !parsed->host || parsed->host->empty()) {
        warn("Rejecting tenant URL: expected https origin");
        return std::nullopt;
    }
    std::string_view rest = text;
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
        rest.remove_prefix(scheme_end + 3);
        if (auto slash = rest.find('/'); slash != std::string_view::npos) {
            std::string_view path = rest.substr(slash);
            path = path.substr(0, path.find_first_of("?#"));
            if (path.find("..") != std::string_view::npos) {
                warn("Rejecting tenant URL: path contains '..'");
                return std::nullopt;
            }
        }
    }
    return std::string(text);
}

std::optional<std::string> sanitize_api_base(std::string_view text) {
    auto accepted = sanitize_tenant_url(text);
    if (!accepted) return std::nullopt;
    // A query or fragment would swallow the "/v1" appended to it.
    auto parsed = url::parse(*accepted);
    if (!parsed || parsed->query || parsed->fragment) {
        warn("Rejecting tenant URL: expected https origin");
        return std::nullopt;
    }
    return accepted;
}

asio::awaitable<std::optional<WhoAmI>> fetch(std::string console_base_url, std::string api_key,
                                             bool use_system_trust_store, EnvLookup env) {
    // Tested first, so a replay builds no client and sends nothing.
    if (utils::is_replaying(env)) co_return std::nullopt;
    const std::string base = trim_trailing_slashes(console_base_url);
    // The key goes in a header: only over TLS, or to this machine.
    if (!secure_base(base)) {
        warn("Skipping tenant lookup: console URL is not https");
        co_return std::nullopt;
    }
    auto ex = co_await asio::this_coro::executor;
    auto client = http::build_http_client_for(ex, use_system_trust_store, kLookupTimeout);
    if (!client) co_return std::nullopt;
    http::Request request;
    request.url = base + "/api/qarv/whoami";
    request.headers = {{"Authorization", "Bearer " + api_key}};
    request.max_body = kMaxReplyBody;
    auto reply = co_await client->send(std::move(request));
    if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
    auto value = parse_console_reply(reply->body);
    if (!value || !value->is_object()) co_return std::nullopt;
    WhoAmI who;
    // A reply with neither member still gives a WhoAmI, with both fields empty. One member of a
    // wrong type discards the whole reply, including a good other one.
    if (!optional_string(*value, "api_base", who.api_base) || !optional_string(*value, "qarv_base", who.qarv_base))
        co_return std::nullopt;
    co_return who;
}

// The provider and qarv_base_url are the coroutine's own copies, changed in place and returned, so
// one can be replaced while the other keeps its value.
asio::awaitable<std::pair<rpc::ProviderView, std::string>> resolve_tenant_domains(
    rpc::ProviderView provider, std::string console_base_url, std::string api_key, std::string qarv_base_url,
    bool use_system_trust_store, EnvLookup env) {
    auto who = co_await fetch(std::move(console_base_url), std::move(api_key), use_system_trust_store, std::move(env));
    if (who) {
        if (who->api_base)
            if (auto api = sanitize_api_base(*who->api_base)) provider.api_base = *api + "/v1";
        if (who->qarv_base)
            if (auto qarv = sanitize_tenant_url(*who->qarv_base)) qarv_base_url = std::move(*qarv);
    }
    co_return std::pair{std::move(provider), std::move(qarv_base_url)};
}

}  // namespace qarv::credentials::auth::whoami
