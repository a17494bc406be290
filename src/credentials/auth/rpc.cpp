/*
 * Carries the setup calls to the app-server: a request struct is encoded to JSON, sent through
 * call, and the reply decoded into its own type. The three public coroutines differ only in method
 * name and types and share typed_call for the rest. Each failure on the way, in transport, from
 * the server or in decoding, ends up as a SetupCallError, so callers handle one error type. The
 * client is held by reference and must outlive the awaited call.
 */
#include "credentials/auth/rpc.hpp"

namespace qarv::credentials::auth::rpc {

namespace record = server::record;

Json encode(const ProviderView& p) {
    Json out = Json::object();
    out["name"] = p.name;
    out["apiBase"] = p.api_base;
    out["apiKeyEnvVar"] = p.api_key_env_var;
    // An absent URL is written as an explicit null, so the member is there either way; the request
    // encoders below leave absent members out instead.
    out["browserAuthBaseUrl"] = p.browser_auth_base_url ? Json(*p.browser_auth_base_url) : Json(nullptr);
    out["browserAuthApiBaseUrl"] = p.browser_auth_api_base_url ? Json(*p.browser_auth_api_base_url) : Json(nullptr);
    out["browserAuthAllowOriginRewrite"] = p.browser_auth_allow_origin_rewrite;
    return out;
}

// Without a provider the params are an empty object, not null.
Json encode(const StatusParams& params) {
    Json out = Json::object();
    if (params.provider) out["provider"] = *params.provider;
    return out;
}

Json encode(const StoreCredential& params) {
    Json out = Json::object();
    out["provider"] = params.provider;
    out["apiKey"] = params.api_key;
    out["customDomain"] = params.custom_domain;
    return out;
}

// Only the choices that were made are sent. A theme alone gives an object with the single member
// "theme".
Json encode(const SubmitChoices& params) {
    Json out = Json::object();
    if (params.provider) out["provider"] = encode(*params.provider);
    if (params.console_base_url) out["consoleBaseUrl"] = *params.console_base_url;
    if (params.qarv_base_url) out["qarvBaseUrl"] = *params.qarv_base_url;
    if (params.theme) out["theme"] = *params.theme;
    return out;
}

// Fields are read one after another without a check in between; the result, good or bad, comes
// from finish. Name and API base must be present, while the other members may be missing.
record::Result<ProviderView> decode_record(record::Tag<ProviderView>, const Json& v) {
    record::RecordReader r(v, "ProviderView", record::Positional::refused);
    ProviderView p;
    p.name = r.required<std::string>("name");
    p.api_base = r.required<std::string>("apiBase");
    p.api_key_env_var = r.defaulted<std::string>("apiKeyEnvVar");
    p.browser_auth_base_url = r.optional<std::string>("browserAuthBaseUrl");
    p.browser_auth_api_base_url = r.optional<std::string>("browserAuthApiBaseUrl");
    p.browser_auth_allow_origin_rewrite = r.defaulted<bool>("browserAuthAllowOriginRewrite", false);
    return r.finish(std::move(p));
}

record::Result<SetupStatus> decode_record(record::Tag<SetupStatus>, const Json& v) {
    record::RecordReader r(v, "SetupStatus", record::Positional::refused);
    SetupStatus s;
    s.provider = r.required<ProviderView>("provider");
    s.console_base_url = r.required<std::string>("consoleBaseUrl");
    s.qarv_base_url = r.required<std::string>("qarvBaseUrl");
    s.theme = r.required<std::string>("theme");
    s.supports_browser_sign_in = r.required<bool>("supportsBrowserSignIn");
    s.has_api_key = r.required<bool>("hasApiKey");
    // The one member of this reply that may be missing; it then counts as off.
    s.enable_system_trust_store = r.defaulted<bool>("enableSystemTrustStore", false);
    return r.finish(std::move(s));
}

// The "outcome" tag is read first and decides what else is looked at. A completed outcome returns
// at once, so its other members are not examined.
record::Result<StoreOutcome> decode_record(record::Tag<StoreOutcome>, const Json& v) {
    auto tag = record::read_tag(v, "outcome", "StoreOutcome");
    if (!tag) return tl::unexpected(tag.error());
    StoreOutcome out;
    if (*tag == "completed") return out;
    // Any other tag is an error that lists the accepted names. After this test just two tags are
    // left, which is why the choice below needs only one comparison.
    if (*tag != "env_var_error" && *tag != "save_error")
        return tl::unexpected(record::unknown_variant(*tag, {"completed", "env_var_error", "save_error"}));
    out.kind = *tag == "save_error" ? StoreOutcome::Kind::SaveError : StoreOutcome::Kind::EnvVarError;
    record::RecordReader r(v, "StoreOutcome", record::Positional::refused);
    out.detail = r.defaulted<std::string>("detail");
    return r.finish(std::move(out));
}

// Works like the StoreOutcome decoder, with one failing outcome. Its list of failures may be
// missing and is then empty.
record::Result<SubmitOutcome> decode_record(record::Tag<SubmitOutcome>, const Json& v) {
    auto tag = record::read_tag(v, "outcome", "SubmitOutcome");
    if (!tag) return tl::unexpected(tag.error());
    SubmitOutcome out;
    if (*tag == "completed") return out;
    if (*tag != "provider_config_error")
        return tl::unexpected(record::unknown_variant(*tag, {"completed", "provider_config_error"}));
    out.kind = SubmitOutcome::Kind::ProviderConfigError;
    record::RecordReader r(v, "SubmitOutcome", record::Positional::refused);
    out.failures = r.defaulted<std::vector<std::string>>("failures");
    return r.finish(std::move(out));
}

// The code may come as text or as a number, so both forms are recognised; -32601 is the JSON-RPC
// number for an unknown method. A code of another type, such as null or a fraction, gives false.
bool is_method_not_found(const server::types::RpcError& error) {
    if (error.code.is_string()) return error.code.get_ref<const std::string&>() == "method_not_found";
    return error.code.is_number_integer() && error.code.get<std::int64_t>() == -32601;
}

// Sorts a failed request into two kinds. An unknown method gets its own kind so that a caller can
// tell a server without this call from one that refused it; everything else is CallFailed with a
// text.
asio::awaitable<CallResult<Json>> call(server::process::Client& client, std::string method, Json params) {
    auto reply = co_await client.request_err(std::move(method), std::move(params));
    if (reply) co_return std::move(*reply);
    const server::types::RpcError* error = reply.error().rpc_error();
    // No RPC error means that the request failed without an error answer from the server, so the
    // general text is used.
    if (!error) co_return tl::unexpected(SetupCallError{SetupCallError::Kind::CallFailed, reply.error().text()});
    if (is_method_not_found(*error)) co_return tl::unexpected(SetupCallError{SetupCallError::Kind::MethodNotFound, {}});
    // The code goes in front in brackets, so the text reads as "[code] message".
    co_return tl::unexpected(
        SetupCallError{SetupCallError::Kind::CallFailed, "[" + error->code_text() + "] " + error->message});
}

namespace {

// Adds decoding to call. Errors of call pass through with their kind intact, while a reply of the
// wrong shape becomes CallFailed with the decoder's message.
template <typename T>
asio::awaitable<CallResult<T>> typed_call(server::process::Client& client, std::string method, Json params) {
    auto result = co_await call(client, std::move(method), std::move(params));
    if (!result) co_return tl::unexpected(std::move(result.error()));
    auto decoded = record::decode<T>(*result);
    if (!decoded) co_return tl::unexpected(SetupCallError{SetupCallError::Kind::CallFailed, decoded.error().message});
    co_return std::move(*decoded);
}

}  // namespace

asio::awaitable<CallResult<SetupStatus>> status(server::process::Client& client, std::optional<std::string> provider) {
    // Params built before the await: GCC 12 mishandles temporaries inside co_await operands.
    Json params = encode(StatusParams{std::move(provider)});
    auto result = co_await typed_call<SetupStatus>(client, "setup/status", std::move(params));
    co_return result;
}

asio::awaitable<CallResult<StoreOutcome>> store_credential(server::process::Client& client, std::string provider,
                                                           std::string api_key, bool custom_domain) {
    // The provider and the key are moved into the struct, so the parameters must not be read after
    // this.
    Json params = encode(StoreCredential{std::move(provider), std::move(api_key), custom_domain});
    auto result = co_await typed_call<StoreOutcome>(client, "setup/store-credential", std::move(params));
    co_return result;
}

// Takes the choices by value, so they live in the coroutine's frame until they are encoded,
// whatever the caller does with its own copy.
asio::awaitable<CallResult<SubmitOutcome>> submit_choices(server::process::Client& client, SubmitChoices choices) {
    Json params = encode(choices);
    auto result = co_await typed_call<SubmitOutcome>(client, "setup/submit-choices", std::move(params));
    co_return result;
}

}  // namespace qarv::credentials::auth::rpc
