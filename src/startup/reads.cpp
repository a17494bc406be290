/*
 * Turns the app-server's runtime and configuration JSON into typed start-up settings. read_runtime
 * lets a request error through, while read_config logs it and carries on with defaults; a
 * successful configuration reply goes through config_from_result and, for voice settings,
 * transcription_from. The runtime readers work on a reply the caller already holds. Values are
 * type-checked before conversion, so a missing or mistyped setting becomes a fallback rather than
 * an exception.
 */
#include "startup/reads.hpp"

#include <cstdint>
#include <limits>

#include "common/error.hpp"
#include "observability/log.hpp"
#include "server/process.hpp"
#include "server/json_pointer.hpp"
#include "server/types.hpp"
#include "startup/request.hpp"

namespace qarv::startup::reads {

namespace {

constexpr std::string_view kTarget = "qarv_rs::startup::reads";

// Looks up a direct member by key, where bool_at follows a JSON pointer. Nothing is coerced: the
// string "true" or the number 1 gives the fallback.
bool bool_member(const Json& object, std::string_view key, bool fallback) {
    const Json* found = server::json::member(object, key);
    return found != nullptr && found->is_boolean() ? found->get<bool>() : fallback;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
    const Json* found = server::json::member(object, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A non-negative JSON integer at `pointer` that fits in `limit`.
std::optional<std::uint64_t> count_at(const Json& value, std::string_view pointer, std::uint64_t limit) {
    auto n = count_of(value_at(value, pointer));
    // A count over the limit is dropped, not clamped: with a limit of 4294967295, the value
    // 4294967296 gives none and the caller's default applies.
    if (!n || *n > limit) return std::nullopt;
    return n;
}

bool bool_at(const Json& value, std::string_view pointer, bool fallback) {
    const Json* found = value_at(value, pointer);
    return found != nullptr && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace

// Accepts nullptr so that the result of value_at can be passed straight in.
std::optional<std::uint64_t> count_of(const Json* found) {
    if (found == nullptr) return std::nullopt;
    // The unsigned test has to come first: is_number_integer is also true for unsigned values, and
    // one above the signed 64-bit maximum would not survive being read as signed.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer()) {
        const auto signed_n = found->get<std::int64_t>();
        if (signed_n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(signed_n);
    }
    // Floats end here as well, so 16000.0 gives none although it is a whole number.
    return std::nullopt;
}

// This and the readers below expect the whole reply, not its inner runtime object, because their
// pointers begin at "/runtime".
bool read_show_subagent_status_list(const Json& runtime) {
    return bool_at(runtime, "/runtime/config/showSubagentStatusList", true);
}

bool read_ask_confirmation_on_exit(const Json& runtime) {
    return bool_at(runtime, "/runtime/config/askConfirmationOnExit", true);
}

bool read_show_thinking_nodes(const Json& runtime) { return bool_at(runtime, "/runtime/config/showThinkingNodes", false); }

// A context window of 0 stands for missing or unusable, so code that divides by it must test for
// that first.
Tokens read_tokens(const Json& runtime) {
    return Tokens{count_of(value_at(runtime, "/runtime/stats/contextTokens")).value_or(0),
                  count_of(value_at(runtime, "/runtime/contextWindow")).value_or(0)};
}

const Json* value_at(const Json& value, std::string_view pointer) {
    return server::json::at_pointer(value, pointer);
}

// An empty string that is present is returned as it is; the fallback covers only a missing or
// non-string value. The result is a copy and may outlive the JSON.
std::string str_at(const Json& value, std::string_view pointer, std::string_view fallback) {
    const Json* found = value_at(value, pointer);
    if (found != nullptr && found->is_string()) return found->get<std::string>();
    return std::string(fallback);
}

// Each field falls back on its own, so one bad value does not spoil the rest:
// {"model":{"sampleRate":-1,"encoding":"x"}} gives a rate of 16000 and the encoding "x". The
// narrowing cast of the rate cannot truncate, because count_at has already rejected anything above
// 32 bits.
TranscriptionConfig transcription_from(const Json& value) {
    TranscriptionConfig config;
    config.model_name = str_at(value, "/model/name", "");
    // A sample rate outside the 32-bit range is as invalid as a negative one.
    config.sample_rate = static_cast<std::uint32_t>(
        count_at(value, "/model/sampleRate", std::numeric_limits<std::uint32_t>::max()).value_or(16000));
    config.encoding = str_at(value, "/model/encoding", "pcm_s16le");
    // The limit is the type's own maximum, so here only a missing, negative or non-integer value
    // leads to 500.
    config.target_streaming_delay_ms =
        count_at(value, "/model/targetStreamingDelayMs", std::numeric_limits<std::uint64_t>::max()).value_or(500);
    // The default endpoint is filled in here only; a default-constructed TranscriptionConfig has
    // an empty api_base.
    config.api_base = str_at(value, "/provider/apiBase", kDefaultTranscriptionApiBase);
    config.api_key_env_var = str_at(value, "/provider/apiKeyEnvVar", "");
    return config;
}

ConfigRead config_from_result(const Json& result) {
    ConfigRead read;
    const Json* config = value_at(result, "/config");
    if (config == nullptr) {
        observability::log(observability::Level::Warn, kTarget,
                           "config/read answered without a config; starting with defaults",
                           {{"qarv_boundary", "startup"}});
        // Returning here also leaves harness_selection_source unset, even if the result carries
        // one.
        return read;
    }
    // A config that is present but not an object keeps the default settings without a warning, and
    // the harness source below is still read.
    if (config->is_object()) {
        read.voice_mode_enabled = bool_member(*config, "voiceModeEnabled", false);
        read.show_greeting = bool_member(*config, "showGreeting", true);
        if (const Json* transcription = server::json::member(*config, "transcription"))
            read.transcription = transcription_from(*transcription);
        read.log_level = string_member(*config, "logLevel");
        read.enable_telemetry = bool_member(*config, "enableTelemetry", false);
        read.enable_update_checks = bool_member(*config, "enableUpdateChecks", true);
        read.enable_system_trust_store = bool_member(*config, "enableSystemTrustStore", false);
    }
    if (result.is_object()) read.harness_selection_source = string_member(result, "harnessSelectionSource");
    return read;
}

asio::awaitable<Json> read_runtime(server::process::Client& client, const std::string& session_id) {
    Json params = server::types::encode(server::types::RuntimeReadParams{session_id});
    co_return co_await request::call(client, "runtime/read", std::move(params));
}

asio::awaitable<ConfigRead> read_config(server::process::Client& client, std::optional<std::string> cwd) {
    Json params = Json::object();
    params["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
    Json result;
    std::optional<std::string> failure;
    // Only Error is turned into defaults; an exception of another type still leaves the coroutine.
    try {
        result = co_await client.request("config/read", std::move(params));
    } catch (const Error& e) {
        failure = e.full();
    }
    if (failure) {
        observability::log(observability::Level::Warn, kTarget, "config/read failed; starting with defaults",
                           {{"err", *failure}, {"qarv_boundary", "startup"}});
        co_return ConfigRead{};
    }
    co_return config_from_result(result);
}

}  // namespace qarv::startup::reads
