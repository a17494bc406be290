// Request parameters of the app-server protocol and the content blocks they
// carry, each with `Json encode(const X&)`. Included by server/types.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <tl/expected.hpp>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::types {

using json::Json;

// A map of JSON values, written with its keys in ascending byte order.
using JsonMap = std::map<std::string, Json>;

// The worktree a session asks for: a named branch, or one the app-server names.
struct WorktreeCreate {
    std::string branch;
    std::string name;
    bool operator==(const WorktreeCreate&) const = default;
};
struct WorktreeAuto {
    std::optional<std::string> prompt;
    bool operator==(const WorktreeAuto&) const = default;
};
using WorktreeInput = std::variant<WorktreeCreate, WorktreeAuto>;

// The agent settings of a session, sent with "session/start".
struct AgentConfig {
    std::optional<std::string> cwd;
    std::optional<std::string> agent;
    bool auto_approve = false;
    std::vector<std::string> enabled_tools;
    std::vector<std::string> disabled_tools;
    std::optional<std::uint32_t> max_turns;
    std::optional<double> max_price;
    std::optional<std::uint64_t> max_session_tokens;
    bool headless = false;
    bool trust_workspace = false;
    std::vector<std::string> workspace_roots;
    std::optional<WorktreeInput> worktree;
    bool operator==(const AgentConfig&) const = default;
};



// --- Content blocks --------------------------------------------------------------

// One block of message content: {"type":"text","text"} or
// {"type":"image","uri","mediaType","altText"} (the last two written as null when absent).
struct ContentBlock {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        std::string uri;
        std::optional<std::string> media_type;
        std::optional<std::string> alt_text;
        bool operator==(const Image&) const = default;
    };
    std::variant<Text, Image> value;

    static ContentBlock text(std::string text) { return {Text{std::move(text)}}; }
    bool operator==(const ContentBlock&) const = default;
};

Json encode(const ContentBlock& block);
record::Result<ContentBlock> decode_record(record::Tag<ContentBlock>, const Json& value);

// --- Request parameters ----------------------------------------------------------

// {"name","entrypoint"?,"version","title"?,"terminalEmulator"}: absent members left out.
struct ClientInfo {
    std::string name;
    std::optional<std::string> entrypoint;
    std::string version;
    std::optional<std::string> title;
    std::string terminal_emulator;
};

// All three lists always written. callback_kinds names what the callback handler
// answers: "approval" and "user_input".
struct ClientCapabilities {
    std::vector<std::string> callback_kinds;
    std::vector<std::string> client_tools;
    std::vector<std::string> disabled_notifications;
};

// "initialize"
struct InitializeParams {
    ClientInfo client_info;
    ClientCapabilities capabilities;
};

// "session/start"
struct SessionStartParams {
    AgentConfig agent_config;
    std::uint32_t history_limit = 0;
};

// "runtime/read", "session/history/clear"
struct RuntimeReadParams {
    std::string session_id;
};

// "turn/start": all eight members always written, absent ones as null.
struct TurnStartParams {
    std::optional<std::string> idempotency_key;
    std::string session_id;
    std::vector<ContentBlock> message;
    bool injected = false;
    std::optional<std::string> client_user_message_id;
    std::optional<std::string> auto_title;
    std::optional<Json> user_display_content;
    std::optional<Json> mention_stats;
};

// One queued input: all four members always written.
struct TurnInputEntry {
    JsonMap annotations;
    std::vector<ContentBlock> content;
    std::string entry_id;
    std::string role;
};

// "session/turn/enqueue"
struct TurnEnqueueParams {
    std::string idempotency_key;
    std::string session_id;
    std::vector<TurnInputEntry> entries;
};

// "session/turn/queue/replace"
struct TurnQueueReplaceParams {
    std::string idempotency_key;
    std::string session_id;
    std::string queue_item_id;
    std::vector<TurnInputEntry> entries;
};

// "session/turn/queue/remove"
struct TurnQueueRemoveParams {
    std::string session_id;
    std::string queue_item_id;
};

// "session/turn/queue/steer"
struct TurnQueueSteerParams {
    std::string session_id;
    std::string queue_item_id;
    std::string expected_turn_id;
};

// "turn/interrupt"
struct TurnInterruptParams {
    std::string session_id;
    std::string expected_turn_id;
};

enum class ShellCommandAction { run, interrupt };
std::string_view to_string(ShellCommandAction action);

// "session/shellCommand": all six members always written, absent ones as null.
struct SessionShellCommandParams {
    std::string session_id;
    std::optional<std::string> command;
    std::optional<std::string> cwd;
    std::optional<double> timeout_seconds;
    std::optional<std::string> operation_id;
    ShellCommandAction action = ShellCommandAction::run;
};

// "feedback/shouldShow"
struct FeedbackShouldShowParams {
    std::string session_id;
    std::uint32_t pending_user_messages = 0;
};

enum class FeedbackAction { asked, given, snoozed };
std::string_view to_string(FeedbackAction action);

// "feedback/record"
struct FeedbackRecordParams {
    std::string session_id;
    FeedbackAction action = FeedbackAction::asked;
};

// "telemetry/record"
struct TelemetryRecordParams {
    std::string session_id;
    std::string name;
    JsonMap properties;
    bool correlate_last_request = false;
};

// "narration/summarize": all five members always written, absent ones as null.
struct NarrationSummarizeParams {
    std::string session_id;
    std::string user_message;
    std::string assistant_text;
    std::optional<std::string> error;
    std::optional<std::string> message_id;
};

// "workspace/git/worktrees/remove": force and inspect left out when false,
// deleteBranch left out when absent.
struct WorktreeRemoveParams {
    std::string cwd;
    bool force = false;
    std::optional<bool> delete_branch;
    bool inspect = false;
};

// Every member of AgentConfig is left out when it carries nothing (unset, false or
// empty), so the default AgentConfig is {}.
Json encode(const AgentConfig& config);
// {"kind":"create","branch","name"} or {"kind":"auto","prompt"?}.
Json encode(const WorktreeInput& worktree);
Json encode(const ClientInfo& info);
Json encode(const ClientCapabilities& capabilities);
Json encode(const InitializeParams& params);
Json encode(const SessionStartParams& params);
Json encode(const RuntimeReadParams& params);
Json encode(const TurnStartParams& params);
Json encode(const TurnInputEntry& entry);
Json encode(const TurnEnqueueParams& params);
Json encode(const TurnQueueReplaceParams& params);
Json encode(const TurnQueueRemoveParams& params);
Json encode(const TurnQueueSteerParams& params);
Json encode(const TurnInterruptParams& params);
Json encode(const SessionShellCommandParams& params);
Json encode(const FeedbackShouldShowParams& params);
Json encode(const FeedbackRecordParams& params);
Json encode(const TelemetryRecordParams& params);
Json encode(const NarrationSummarizeParams& params);
Json encode(const WorktreeRemoveParams& params);

}  // namespace qarv::server::types
