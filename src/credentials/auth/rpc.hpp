// The setup calls by which onboarding configures a credential through the
// app-server: "setup/status", "setup/store-credential", "setup/submit-choices".
//
//   auto status = co_await rpc::status(*client, std::nullopt);      // SetupStatus or error
//   auto stored = co_await rpc::store_credential(*client, "zorvane", key, false);
//   auto done = co_await rpc::submit_choices(*client, choices);
//
// Every failure is one of two errors: the app-server does not know the method
// (MethodNotFound), or a text (CallFailed). Nothing is retried and nothing has a
// time-out of its own. The key sent by store_credential is never logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "server/json.hpp"
#include "server/process.hpp"
#include "server/record.hpp"
#include "server/types.hpp"

namespace qarv::credentials::auth::rpc {

using server::json::Json;

struct ProviderView {
    std::string name;
    std::string api_base;
    std::string api_key_env_var;
    std::optional<std::string> browser_auth_base_url;
    std::optional<std::string> browser_auth_api_base_url;
    bool browser_auth_allow_origin_rewrite = false;
    bool operator==(const ProviderView&) const = default;
};

struct SetupStatus {
    ProviderView provider;
    std::string console_base_url;
    std::string qarv_base_url;
    std::string theme;
    bool supports_browser_sign_in = false;
    bool has_api_key = false;
    bool enable_system_trust_store = false;
};

struct StatusParams {
    std::optional<std::string> provider;
};

struct StoreCredential {
    std::string provider;
    std::string api_key;
    bool custom_domain = false;
};

struct SubmitChoices {
    std::optional<ProviderView> provider;
    std::optional<std::string> console_base_url;
    std::optional<std::string> qarv_base_url;
    std::optional<std::string> theme;
};

struct StoreOutcome {
    enum class Kind { Completed, EnvVarError, SaveError };
    Kind kind = Kind::Completed;
    std::string detail;
    bool operator==(const StoreOutcome&) const = default;
};

struct SubmitOutcome {
    enum class Kind { Completed, ProviderConfigError };
    Kind kind = Kind::Completed;
    std::vector<std::string> failures;
    bool operator==(const SubmitOutcome&) const = default;
};

struct SetupCallError {
    enum class Kind { MethodNotFound, CallFailed };
    Kind kind = Kind::CallFailed;
    std::string message;  // empty for MethodNotFound
    bool operator==(const SetupCallError&) const = default;
};

template <typename T>
using CallResult = tl::expected<T, SetupCallError>;

// Encoding: keys in the documented order; missing values are left out, except
// the two sign-in URLs of a provider, which are written as null.
Json encode(const ProviderView& provider);
Json encode(const StatusParams& params);
Json encode(const StoreCredential& params);
Json encode(const SubmitChoices& params);

server::record::Result<ProviderView> decode_record(server::record::Tag<ProviderView>, const Json& v);
server::record::Result<SetupStatus> decode_record(server::record::Tag<SetupStatus>, const Json& v);
server::record::Result<StoreOutcome> decode_record(server::record::Tag<StoreOutcome>, const Json& v);
server::record::Result<SubmitOutcome> decode_record(server::record::Tag<SubmitOutcome>, const Json& v);

// Code -32601 (a JSON integer) or "method_not_found" (a JSON string).
bool is_method_not_found(const server::types::RpcError& error);

// One request; the result unchanged (null when the reply had none).
asio::awaitable<CallResult<Json>> call(server::process::Client& client, std::string method, Json params);

asio::awaitable<CallResult<SetupStatus>> status(server::process::Client& client, std::optional<std::string> provider);
asio::awaitable<CallResult<StoreOutcome>> store_credential(server::process::Client& client, std::string provider,
                                                           std::string api_key, bool custom_domain);
asio::awaitable<CallResult<SubmitOutcome>> submit_choices(server::process::Client& client, SubmitChoices choices);

}  // namespace qarv::credentials::auth::rpc
