// Protocol records of the app-server connection.
//
// The wire envelope:
//   Request                 what the client writes; encode_request(req, out) appends its
//                           compact line text (without the line feed)
//   Incoming                what the client reads; decode_incoming(line) -> Incoming or
//                           the reason the line was refused
//   RpcError                the error object of a reply: code_text(), is_config_error(),
//                           synthetic(code, message), debug_text()
// Request parameters, each with `Json encode(const X&)` giving the params object:
//   InitializeParams (ClientInfo, ClientCapabilities), SessionStartParams (AgentConfig,
//   WorktreeInput), RuntimeReadParams, TurnStartParams, TurnEnqueueParams,
//   TurnInputEntry, TurnQueueReplaceParams, TurnQueueRemoveParams, TurnQueueSteerParams,
//   TurnInterruptParams, SessionShellCommandParams, FeedbackShouldShowParams,
//   FeedbackRecordParams, TelemetryRecordParams, NarrationSummarizeParams,
//   WorktreeRemoveParams
// Message content:
//   ContentBlock (Text, Image): encode, and record::decode<ContentBlock>(json)
// Session state and small results, each read with record::decode<X>(json):
//   PublicSessionState (PublicSession, PublicSessionWorktree, TokenUsage,
//   PublicRetryState, child sessions), WorkspaceUntrustedConfigResponse,
//   FeedbackShouldShowResponse, NarrationSummarizeResponse, WorktreeRemoveResponse
// History entries (decoding never fails):
//   HistoryEntry::from_value(json), HistoryEntry::in_progress(), StoredEntry (the raw
//   object kept beside its typed form), MessageContent, deserialize_message_content
//
// Encoding rules: members in declaration order; optional members are either left out
// or written as null, record by record as noted below; floating-point values that are
// not finite are written as null; JsonMap members are written in ascending byte order
// of their keys.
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

#include "server/effect.hpp"
#include "server/images.hpp"
#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_children {
struct PublicChildSession;
}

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


// --- Wire envelope ---------------------------------------------------------------

// An outgoing message: a request when it has an id, a notification otherwise. The
// protocol version "2.0" is always written and cannot be changed.
struct Request {
    static constexpr std::string_view jsonrpc = "2.0";
    std::optional<std::uint64_t> id;
    std::string method;
    Json params = Json::object();  // always written, whatever it holds

    static Request call(std::uint64_t id, std::string method, Json params);
    static Request notification(std::string method, Json params);
};

// Appends {"jsonrpc":"2.0"[,"id":N],"method":...,"params":...} to `out`. The envelope
// is written member by member; only params is serialised from a value.
void encode_request(const Request& request, std::string& out);

// The error object of a reply. The code is kept as it came (a string such as
// "invalid_params" or a number such as -32602).
struct RpcError {
    Json code;  // null when the object had none
    std::string message;
    std::optional<Json> data;

    // A string code as it is; any other code as its compact JSON text ("-32602", "null").
    std::string code_text() const;
    // Code "invalid_params" with data {"kind":"configuration", ...}.
    bool is_config_error() const;
    // An error made locally for a failure before any reply (code as a JSON string).
    static RpcError synthetic(std::string code, std::string message);
    // RpcError { code: <json>, message: "<text>", data: None | Some(<json>) }
    std::string debug_text() const;
    bool operator==(const RpcError&) const = default;
};

// A message read from the app-server; members that were missing or null are absent.
struct Incoming {
    std::optional<std::uint64_t> id;
    std::optional<std::string> method;
    std::optional<Json> params;
    std::optional<Json> result;
    std::optional<RpcError> error;
    // Some object inside "params" names one key twice; "params" keeps the last value.
    bool params_repeated_key = false;
};

// Decodes one line. The line must hold one JSON object (surrounding whitespace
// allowed); "id" a u64 integer, "method" a string, "error" an RpcError object; none of
// these five members twice; containers inside them at most 127 levels deep (the line
// itself is level 1). Other members are skipped unchecked. Never throws.
record::Result<Incoming> decode_incoming(std::string_view line);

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

// --- Session state ---------------------------------------------------------------
//
// Records read from objects or positional arrays. Optional members take null as
// absent; members with a default take it when missing and refuse null.

// Token totals; every count 0 when missing.
struct TokenUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t total_tokens = 0;
    bool operator==(const TokenUsage&) const = default;
};

struct PublicSessionWorktree {
    std::string name;
    std::string branch;
    std::string path;
    bool created = false;
    bool operator==(const PublicSessionWorktree&) const = default;
};

struct PublicSession {
    std::string id;  // required
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<PublicSessionWorktree> worktree;
    std::optional<TokenUsage> token_usage;
    bool operator==(const PublicSession&) const = default;
};

// Present while the app-server retries a turn; every member required.
struct PublicRetryState {
    std::string turn_id;
    std::string category;
    std::string detail;
    bool operator==(const PublicRetryState&) const = default;
};

struct PublicSessionState {
    std::uint64_t event_id = 0;  // required
    PublicSession session;       // required
    std::optional<std::vector<Json>> history;  // raw history entry objects
    std::optional<std::string> history_before_cursor;
    std::optional<std::vector<Json>> turns;  // raw turn objects
    std::optional<Json> turn_queue;          // raw queue
    std::optional<PublicRetryState> retrying;
    std::vector<proto_children::PublicChildSession> child_sessions;  // null refused
};

struct WorkspaceUntrustedConfigResponse {
    std::vector<std::string> dirs;
    std::string settings_path;
};

struct FeedbackShouldShowResponse {
    bool show = false;  // required
    std::optional<std::uint64_t> snooze_duration_seconds;
};

struct NarrationSummarizeResponse {
    std::optional<std::string> summary;
};

struct WorktreeRemoveResponse {
    std::string outcome;  // "removed", "kept_dirty", "kept_error", "kept_in_use", ...
    std::optional<std::string> root;
    std::optional<std::string> branch;
    bool branch_deleted = false;
    std::vector<std::string> reasons;
    std::optional<bool> branch_created;
    std::optional<std::uint32_t> holders;
};

record::Result<TokenUsage> decode_record(record::Tag<TokenUsage>, const Json& value);
record::Result<PublicSessionWorktree> decode_record(record::Tag<PublicSessionWorktree>, const Json& value);
record::Result<PublicSession> decode_record(record::Tag<PublicSession>, const Json& value);
record::Result<PublicRetryState> decode_record(record::Tag<PublicRetryState>, const Json& value);
record::Result<PublicSessionState> decode_record(record::Tag<PublicSessionState>, const Json& value);
record::Result<WorkspaceUntrustedConfigResponse> decode_record(record::Tag<WorkspaceUntrustedConfigResponse>,
                                                               const Json& value);
// decode<PublicSessionState> of a value that is no longer needed: the history
// entries are moved out of it instead of copied, so a long history exists once.
// The same result and the same errors as decode<PublicSessionState>.
record::Result<PublicSessionState> take_state(Json&& value);
record::Result<FeedbackShouldShowResponse> decode_record(record::Tag<FeedbackShouldShowResponse>, const Json& value);
record::Result<NarrationSummarizeResponse> decode_record(record::Tag<NarrationSummarizeResponse>, const Json& value);
record::Result<WorktreeRemoveResponse> decode_record(record::Tag<WorktreeRemoveResponse>, const Json& value);

// --- History entries -------------------------------------------------------------

// One item of a message's "content" list.
struct MessageContent {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        images::ImageAttachment attachment;
        bool operator==(const Image&) const = default;
    };
    // Any other "type"; carries nothing.
    struct Other {
        bool operator==(const Other&) const = default;
    };
    std::variant<Text, Image, Other> value;
    bool operator==(const MessageContent&) const = default;
};

// The items of a "content" value: a non-array gives none, items that do not decode
// are left out.
std::vector<MessageContent> deserialize_message_content(const Json& value);

struct MessageEntry {
    std::optional<std::string> generation_status;
    std::string role = "assistant";
    std::optional<std::string> source;
    std::vector<MessageContent> content;
    std::optional<Json> user_display_content;
    bool operator==(const MessageEntry&) const = default;
};

struct ReasoningEntry {
    std::optional<std::string> generation_status;
    std::string text;
    bool operator==(const ReasoningEntry&) const = default;
};

struct CallbackState {
    std::optional<std::string> status;
    bool operator==(const CallbackState&) const = default;
};

struct CallbackEntry {
    std::optional<std::string> generation_status;
    std::string title;
    std::optional<CallbackState> state;
    bool operator==(const CallbackEntry&) const = default;
};

struct CheckpointEntry {
    std::string kind;  // "status", "rewind_fork", "model_change", "compaction", ...
    std::optional<std::string> message;
    bool operator==(const CheckpointEntry&) const = default;
};

struct NoticeDetail {
    std::optional<std::string> kind;
    std::optional<std::string> content;
    std::optional<std::string> scope;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> tool_name;
    std::optional<std::string> hook_name;
    std::optional<std::string> status;
    std::optional<std::string> loop_id;
    bool operator==(const NoticeDetail&) const = default;
};

// An optional value kept on the heap: one pointer wide while empty, for a
// rarely present member of a record that is held many times over.
template <typename T>
class OptionalBox {
public:
    OptionalBox() = default;
    OptionalBox(std::nullopt_t) {}
    OptionalBox(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    OptionalBox(std::optional<T> value) {
        if (value) ptr_ = std::make_unique<T>(std::move(*value));
    }
    OptionalBox(const OptionalBox& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    OptionalBox(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(const OptionalBox& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;

    bool has_value() const { return ptr_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    void reset() { ptr_.reset(); }
    bool operator==(const OptionalBox& other) const {
        return ptr_ == nullptr ? other.ptr_ == nullptr : other.ptr_ != nullptr && *ptr_ == *other.ptr_;
    }
    friend bool operator==(const OptionalBox& box, const T& value) { return box.ptr_ && *box.ptr_ == value; }
    std::optional<T> to_optional() const { return ptr_ ? std::optional<T>(*ptr_) : std::nullopt; }

private:
    std::unique_ptr<T> ptr_;
};

struct NoticeEntry {
    std::string level;
    std::string message;
    OptionalBox<NoticeDetail> detail;
    std::optional<std::uint64_t> created_at;
    bool operator==(const NoticeEntry&) const = default;
};

struct InterruptEntry {
    bool operator==(const InterruptEntry&) const = default;
};

// An entry of another type, or one that did not decode; keeps nothing.
struct UnknownEntry {
    bool operator==(const UnknownEntry&) const = default;
};

// An owning pointer that copies its value.
template <typename T>
class Box {
public:
    explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    bool operator==(const Box& other) const { return *ptr_ == *other.ptr_; }

private:
    std::unique_ptr<T> ptr_;  // never null except after a move
};

struct HistoryEntry {
    std::variant<MessageEntry, ReasoningEntry, Box<effect::EffectEntry>, CallbackEntry, CheckpointEntry, NoticeEntry,
                 InterruptEntry, UnknownEntry>
        value = UnknownEntry{};

    // The typed form of one entry object, chosen by its string "type"; anything that
    // does not decode is UnknownEntry. Never fails.
    static HistoryEntry from_value(const Json& entry);
    // True while a message, reasoning, effect or callback entry has the
    // generationStatus "in_progress".
    bool in_progress() const;
    bool operator==(const HistoryEntry&) const = default;
};

// An entry as the app-server sent it, with its typed form beside it.
struct StoredEntry {
    Json raw;
    HistoryEntry entry;

    static StoredEntry from_value(Json raw) {
        HistoryEntry typed = HistoryEntry::from_value(raw);
        return StoredEntry{std::move(raw), std::move(typed)};
    }
};

}  // namespace qarv::server::types

// The child-session record completes PublicSessionState.
#include "server/proto_children.hpp"
