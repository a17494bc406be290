/*
 * Turns the three console calls of browser sign-in into typed results. Each call builds its
 * request, sends it through the shared client, sorts out oversized, failed and non-2xx replies,
 * then parses the body and checks the types of its members. URLs from the console are checked
 * against the configured bases before use. The gateway keeps nothing between calls: the process
 * id, token and verifier travel through the caller, and the error kind tells which step failed.
 */
#include "credentials/auth/sign_in_gateway.hpp"

#include "common/secrets.hpp"
#include "common/url.hpp"
#include "credentials/auth/reply_json.hpp"
#include "credentials/auth/sign_in_url.hpp"
#include "server/json.hpp"
#include "utils/datetime.hpp"

namespace qarv::credentials::auth {

using server::json::Json;
using http::Request;

namespace {

SignInError fail(std::string message, SignInErrorKind kind) { return SignInError{std::move(message), kind}; }

// post_json builds on this too, so the reply size cap applies to every request of the gateway.
Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    request.max_body = kMaxReplyBody;
    return request;
}

Request post_json(std::string url, const Json& body) {
    Request request = get(std::move(url));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = server::json::to_compact(body);
    return request;
}

// A reply cut at kMaxReplyBody: it is unusable whatever its status.
bool too_large(const tl::expected<http::Response, std::string>& reply) {
    return !reply && reply.error() == http::kBodyTooLarge;
}

// A redirect status that reaches this test counts as a failure.
bool is_2xx(long status) { return status >= 200 && status <= 299; }

// A string member; null and absence are nothing; another type is an error.
bool optional_string(const Json& object, const char* key, std::optional<std::string>& out) {
    const Json* value = server::json::member(object, key);
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// Null counts as missing here, unlike in optional_string, while an empty string passes. On false,
// out keeps its old value.
bool required_string(const Json& object, const char* key, std::string& out) {
    const Json* value = server::json::member(object, key);
    if (!value || !value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

}  // namespace

std::string trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Because "/", "%", "?" and "#" are refused, an id can neither end its segment, hide an encoded
// slash nor start a query. The dot names consist of allowed characters and need their own test:
// URL parsing would turn "/qarv/sign-in/../exchange" into "/qarv/exchange".
bool safe_process_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (!plain) return false;
    }
    return true;
}

tl::expected<SignInGateway, std::string> SignInGateway::create(const asio::any_io_executor& ex,
                                                               std::string_view base_url,
                                                               std::string_view api_base_url,
                                                               bool allow_origin_rewrite, bool use_system_trust_store) {
    auto client = http::build_http_client_for(ex, use_system_trust_store,
                                                                       kSignInRequestTimeout);
    if (!client) return tl::unexpected("Failed to start browser sign-in: " + client.error());
    std::string base = trim_trailing_slashes(base_url);
    std::string api = trim_trailing_slashes(api_base_url);
    // The verifier, the exchange token and the key travel only over TLS (or to this machine).
    for (const std::string* u : {&base, &api}) {
        if (!u->empty() && url::parse(*u) && !secure_base(*u))
            return tl::unexpected(std::string("Failed to start browser sign-in: the sign-in address must use https"));
    }
    return SignInGateway(std::move(base), std::move(api), std::move(*client), allow_origin_rewrite);
}

// A returned process has an id that fits in a path, URLs that passed the origin and path checks,
// and a parsed expiry. One bad member fails the whole reply with a Start error.
asio::awaitable<SignInResult<SignInProcess>> SignInGateway::create_process(std::string code_challenge) const {
    constexpr auto kind = SignInErrorKind::Start;
    Json body = Json::object();
    body["code_challenge"] = std::move(code_challenge);
    body["code_challenge_method"] = "S256";
    // Built before the await: GCC 12 mishandles temporaries inside co_await operands.
    Request request = post_json(api_base_url_ + "/qarv/sign-in", body);
    auto reply = co_await client_.send(std::move(request));
    // One text serves for a cut body, malformed JSON, a missing member, a refused id and a bad
    // expiry; the reply itself is not quoted.
    const auto unreadable = fail("Failed to parse sign-in response.", kind);
    // An oversized reply also arrives as an error of send, so it must be tested first or it would
    // be reported as a transport failure.
    if (too_large(reply)) co_return tl::unexpected(unreadable);
    if (!reply) co_return tl::unexpected(fail("Failed to start browser sign-in: " + reply.error(), kind));
    if (!is_2xx(reply->status)) co_return tl::unexpected(fail("Failed to start browser sign-in.", kind));

    auto value = parse_console_reply(reply->body);
    if (!value || !value->is_object()) co_return tl::unexpected(unreadable);
    SignInProcess process;
    std::string expires_at;
    if (!required_string(*value, "process_id", process.process_id) ||
        !required_string(*value, "sign_in_url", process.sign_in_url) ||
        !required_string(*value, "expires_at", expires_at) || !required_string(*value, "poll_url", process.poll_url))
        co_return tl::unexpected(unreadable);
    // The id becomes a path segment of the exchange request, which must stay under the API base.
    if (!safe_process_id(process.process_id)) co_return tl::unexpected(unreadable);

    // The page for the browser is checked against the console base and the poll URL against the
    // API base, as the two may lie on different origins. With rewriting allowed the result can
    // differ from the received text, which is why both members are replaced below.
    auto sign_in = sign_in_url::validate_url(process.sign_in_url, base_url_, allow_origin_rewrite_, kind);
    if (!sign_in) co_return tl::unexpected(std::move(sign_in.error()));
    auto poll = sign_in_url::validate_url(process.poll_url, api_base_url_, allow_origin_rewrite_, kind);
    if (!poll) co_return tl::unexpected(std::move(poll.error()));
    process.sign_in_url = std::move(*sign_in);
    process.poll_url = std::move(*poll);

    auto expiry = utils::datetime::parse_rfc3339(expires_at);
    if (!expiry) co_return tl::unexpected(unreadable);
    process.expires_at = *expiry;
    co_return process;
}

// The URL is checked again here, so the rule holds for whatever text the caller passes. A refusal
// has kind Poll, which poll_for_completion counts as one failed try.
asio::awaitable<SignInResult<PollResponse>> SignInGateway::poll(std::string poll_url) const {
    constexpr auto kind = SignInErrorKind::Poll;
    auto checked = sign_in_url::validate_url(poll_url, api_base_url_, allow_origin_rewrite_, kind);
    if (!checked) co_return tl::unexpected(std::move(checked.error()));
    // The request goes where the checks looked: the standard's reading of the URL,
    // not curl's own (which treats backslashes, tabs and user-info otherwise).
    auto parsed = url::parse(*checked);
    if (!parsed) co_return tl::unexpected(fail("URL validation failed.", kind));
    Request request = get(parsed->serialize());
    auto reply = co_await client_.send(std::move(request));
    const auto unreadable = fail("Failed to parse poll response.", kind);
    if (too_large(reply)) co_return tl::unexpected(unreadable);
    if (!reply) co_return tl::unexpected(fail("Browser sign-in poll failed: " + reply.error(), kind));
    // 410 is a final answer rather than a failure: returned as "expired", it stops the flow at
    // once. After the 2xx test it would become a Poll error and be retried.
    if (reply->status == 410) co_return PollResponse{"expired", std::nullopt, std::nullopt};
    if (!is_2xx(reply->status)) co_return tl::unexpected(fail("Browser sign-in poll failed.", kind));

    auto value = parse_console_reply(reply->body);
    if (!value || !value->is_object()) co_return tl::unexpected(unreadable);
    PollResponse out;
    // Only types are checked here. What a status means, and whether a token must come with it, is
    // decided by poll_for_completion.
    if (!required_string(*value, "status", out.status) || !optional_string(*value, "exchange_token", out.exchange_token) ||
        !optional_string(*value, "message", out.message))
        co_return tl::unexpected(unreadable);
    co_return out;
}

asio::awaitable<SignInResult<std::string>> SignInGateway::exchange(std::string process_id, std::string exchange_token,
                                                                  std::string code_verifier) const {
    constexpr auto kind = SignInErrorKind::Exchange;
    Json body = Json::object();
    body["exchange_token"] = std::move(exchange_token);
    body["code_verifier"] = std::move(code_verifier);
    // The id enters the path unescaped, so it must satisfy safe_process_id; create_process returns
    // only ids that do.
    Request request = post_json(api_base_url_ + "/qarv/sign-in/" + process_id + "/exchange", body);
    auto reply = co_await client_.send(std::move(request));
    const auto unreadable = fail("Failed to parse exchange response.", kind);
    if (too_large(reply)) co_return tl::unexpected(unreadable);
    if (!reply) co_return tl::unexpected(fail("Exchange failed: " + reply.error(), kind));
    if (!is_2xx(reply->status)) co_return tl::unexpected(fail("Failed to exchange sign-in for API key.", kind));

    auto value = parse_console_reply(reply->body);
    // Optional, so that an absent or null key gets its own MissingApiKey error below, while a key
    // of another type, such as a number, makes the reply unreadable.
    std::optional<std::string> key;
    if (!value || !value->is_object() || !optional_string(*value, "api_key", key))
        co_return tl::unexpected(unreadable);
    // An empty key would be stored and reported as a success; it fails as a missing one does.
    if (!key || key->empty())
        co_return tl::unexpected(fail("Exchange did not return an API key.", SignInErrorKind::MissingApiKey));
    // Must stay before the return, which moves the text out of key.
    secrets::remember(*key);
    co_return std::move(*key);
}

}  // namespace qarv::credentials::auth
