// The start-up reads: the session's runtime (strict) and the front end's settings
// from "config/read" (lenient: every failure gives the defaults and a warning).
//
//   Json runtime = co_await reads::read_runtime(client, session_id);   // throws Error "runtime/read"
//   ConfigRead config = co_await reads::read_config(client, cwd);      // never fails
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::startup::reads {

using server::json::Json;

// The realtime transcription endpoint used when the configuration names none.
inline constexpr std::string_view kDefaultTranscriptionApiBase = "wss://api.qarv.dev/v1/realtime/transcription";

// The voice transcription model and endpoint named by the "transcription" setting.
struct TranscriptionConfig {
    std::string model_name;
    std::uint32_t sample_rate = 16000;
    std::string encoding = "pcm_s16le";
    std::uint64_t target_streaming_delay_ms = 500;
    std::string api_base;
    std::string api_key_env_var;
    bool operator==(const TranscriptionConfig&) const = default;
};

// The settings read with "config/read". Booleans take the member only when it is a JSON
// boolean; optional strings only when it is a JSON string.
struct ConfigRead {
    bool voice_mode_enabled = false;
    bool show_greeting = true;
    std::optional<TranscriptionConfig> transcription;  // present whenever the member is
    std::optional<std::string> log_level;
    bool enable_telemetry = false;
    bool enable_update_checks = true;
    bool enable_system_trust_store = false;
    std::optional<std::string> harness_selection_source;  // top-level member of the result
    bool operator==(const ConfigRead&) const = default;
};

// Sends "runtime/read" {"sessionId"} and yields its result. Throws the request's
// error with the context "runtime/read".
asio::awaitable<Json> read_runtime(server::process::Client& client, const std::string& session_id);

// Sends "config/read" {"cwd": cwd or null}; any failure gives the defaults (logged).
asio::awaitable<ConfigRead> read_config(server::process::Client& client, std::optional<std::string> cwd);

// The record of a "config/read" result; logs when it has no "/config".
ConfigRead config_from_result(const Json& result);

// The transcription record of the "transcription" member's value (any value).
TranscriptionConfig transcription_from(const Json& value);

// Runtime settings read from a "runtime/read" result (or a "runtime/updated"
// value): a member that is not a JSON boolean counts as absent.
// "/runtime/config/showSubagentStatusList", true when absent.
bool read_show_subagent_status_list(const Json& runtime);
// "/runtime/config/askConfirmationOnExit", true when absent.
bool read_ask_confirmation_on_exit(const Json& runtime);
// "/runtime/config/showThinkingNodes", false when absent.
bool read_show_thinking_nodes(const Json& runtime);

// The context gauge of a runtime: "/runtime/stats/contextTokens" and
// "/runtime/contextWindow", each 0 unless a non-negative JSON integer.
struct Tokens {
    std::uint64_t context_tokens = 0;
    std::uint64_t context_window = 0;
    bool operator==(const Tokens&) const = default;
};
Tokens read_tokens(const Json& runtime);

// A non-negative JSON integer as an unsigned 64-bit count; none for any other
// value (a float, a negative number, another type) or no value.
std::optional<std::uint64_t> count_of(const Json* value);

// The value at a JSON pointer ("/a/0/b"), or nullptr when the pointer does not resolve.
const Json* value_at(const Json& value, std::string_view pointer);

// The string at `pointer` in `value`, or `fallback` when there is none.
std::string str_at(const Json& value, std::string_view pointer, std::string_view fallback);

}  // namespace qarv::startup::reads
