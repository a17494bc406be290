// Retrying a failed turn. "/retry" (or, when the stream broke off, the client
// itself, at most twice in a row) starts an injected turn carrying a fixed
// continuation prompt; the first assistant message of that turn is merged into
// the interrupted one, so the transcript shows one answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::retry {

// An offered or running retry.
struct RetryPresentation {
    std::vector<std::string> local_ids;  // removed when the continuation's first entry arrives
    std::optional<std::string> target;   // the assistant message to continue
    bool recorded = false;               // the retry has been requested
};

struct RetryState {
    std::optional<std::string> tracked_assistant_id;
    std::optional<RetryPresentation> presentation;  // "/retry" may start: Session::last_turn_retryable
    std::uint8_t auto_continue_count = 0;
};

enum class EntryKind { Assistant, User, Other };
EntryKind entry_kind(const server::json::Json& params);

// On "turn/completed": continues an "incomplete_stream" failure by itself; true
// when a continuation started (the rest of the turn-end handling is skipped).
bool auto_continue_incomplete_stream(app::App& app, server::process::Client& client, const server::json::Json& params);
void offer(app::App& app, std::optional<std::string> error_entry_id);
void cancel(app::App& app);
// "/retry" echo `echo_id`: kept for removal, and the offer recorded.
void begin(app::App& app, const std::string& echo_id);
void start_retry(app::App& app, server::process::Client& client, const std::string& instructions);
void on_entry_added(app::App& app, const server::json::Json& params);
void track_turn_assistant(app::App& app, const server::json::Json& params);

}  // namespace qarv::commands::retry
