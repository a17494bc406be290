// Request parameter records and content blocks.
#include <cmath>

#include "server/types.hpp"

namespace qarv::server::types {

namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null.
Json string_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

// Lets a caller write a key unconditionally: an absent value becomes null and the member stays in
// the object.
Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A present value that itself holds JSON null comes out the same as an absent one.
Json or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

// A float, null when it is not finite.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Starts from an explicit object so that an empty map is written as {} and not as null.
Json map_object(const JsonMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

// Calls the encode overload for T on each item, in order. For TurnInputEntry that overload calls
// list again for the entry's content blocks.
template <typename T>
Json list(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(encode(item));
    return out;
}

}  // namespace

Json encode(const ContentBlock& block) {
    Json out = Json::object();
    if (const auto* text = std::get_if<ContentBlock::Text>(&block.value)) {
        out["type"] = "text";
        out["text"] = text->text;
    } else {
        // Relies on Image being the only other alternative: std::get throws if the variant holds
        // anything else, so a third kind of block needs its own branch.
        const auto& image = std::get<ContentBlock::Image>(block.value);
        out["type"] = "image";
        out["uri"] = image.uri;
        out["mediaType"] = or_null(image.media_type);
        out["altText"] = or_null(image.alt_text);
    }
    return out;
}

// Reads the tag first, then hands the same value to a reader for the chosen alternative. Both the
// object and the array form of a block are taken into account.
record::Result<ContentBlock> decode_record(record::Tag<ContentBlock>, const Json& value) {
    auto tag = record::read_tag(value, "type", "ContentBlock");
    if (!tag) return tl::unexpected(std::move(tag.error()));
    // In the array form the tag fills the first slot, so the fields start one further on: in
    // ["text","hi"] the text is at index 1. An object is read by key and skips nothing.
    const std::size_t skip = value.is_array() ? 1 : 0;
    if (*tag == "text") {
        record::RecordReader r(value, "ContentBlock::Text", record::Positional::defaults, skip);
        ContentBlock::Text text{r.required<std::string>("text")};
        auto done = r.finish(std::move(text));
        // finish reports any failed read, so the block is used only after this check. Its result
        // is typed for Text, not ContentBlock, hence the error is wrapped again.
        if (!done) return tl::unexpected(std::move(done.error()));
        return ContentBlock{std::move(*done)};
    }
    if (*tag == "image") {
        record::RecordReader r(value, "ContentBlock::Image", record::Positional::defaults, skip);
        ContentBlock::Image image;
        image.uri = r.required<std::string>("uri");
        image.media_type = r.optional<std::string>("mediaType");
        image.alt_text = r.optional<std::string>("altText");
        auto done = r.finish(std::move(image));
        if (!done) return tl::unexpected(std::move(done.error()));
        return ContentBlock{std::move(*done)};
    }
    // Unlike content_item for history messages, an unknown type is an error here. The listed names
    // feed that error and should match the branches above.
    return tl::unexpected(record::unknown_variant(*tag, {"text", "image"}));
}

Json encode(const WorktreeInput& worktree) {
    Json out = Json::object();
    if (const auto* create = std::get_if<WorktreeCreate>(&worktree)) {
        out["kind"] = "create";
        out["branch"] = create->branch;
        out["name"] = create->name;
    } else {
        const auto& automatic = std::get<WorktreeAuto>(worktree);
        out["kind"] = "auto";
        // An absent prompt leaves the key out, unlike the null that an absent mediaType gets in a
        // content block.
        if (automatic.prompt) out["prompt"] = *automatic.prompt;
    }
    return out;
}

// Optional members are tested for presence, not for value: max_turns set to 0 together with
// headless gives maxTurns 0 and headless true, and nothing else.
Json encode(const AgentConfig& c) {
    Json out = Json::object();
    if (c.cwd) out["cwd"] = *c.cwd;
    if (c.agent) out["agent"] = *c.agent;
    // A false flag is not sent, so the receiver cannot tell it from one that was never set. The
    // same holds for headless and trustWorkspace.
    if (c.auto_approve) out["autoApprove"] = true;
    // An empty list is left out, so this encoding cannot express an explicitly empty set of tools.
    if (!c.enabled_tools.empty()) out["enabledTools"] = string_list(c.enabled_tools);
    if (!c.disabled_tools.empty()) out["disabledTools"] = string_list(c.disabled_tools);
    if (c.max_turns) out["maxTurns"] = *c.max_turns;
    // The one member here that can be written as null: a price that is set but infinite or NaN,
    // which JSON numbers cannot represent.
    if (c.max_price) out["maxPrice"] = number(*c.max_price);
    if (c.max_session_tokens) out["maxSessionTokens"] = *c.max_session_tokens;
    if (c.headless) out["headless"] = true;
    if (c.trust_workspace) out["trustWorkspace"] = true;
    if (!c.workspace_roots.empty()) out["workspaceRoots"] = string_list(c.workspace_roots);
    // Only the outer optional decides. A WorktreeAuto without a prompt is still written, as
    // {"kind":"auto"}.
    if (c.worktree) out["worktree"] = encode(*c.worktree);
    return out;
}

Json encode(const ClientInfo& info) {
    Json out = Json::object();
    out["name"] = info.name;
    if (info.entrypoint) out["entrypoint"] = *info.entrypoint;
    out["version"] = info.version;
    if (info.title) out["title"] = *info.title;
    out["terminalEmulator"] = info.terminal_emulator;
    return out;
}

Json encode(const ClientCapabilities& capabilities) {
    Json out = Json::object();
    out["callbackKinds"] = string_list(capabilities.callback_kinds);
    out["clientTools"] = string_list(capabilities.client_tools);
    out["disabledNotifications"] = string_list(capabilities.disabled_notifications);
    return out;
}

Json encode(const InitializeParams& params) {
    Json out = Json::object();
    out["clientInfo"] = encode(params.client_info);
    out["capabilities"] = encode(params.capabilities);
    return out;
}

// Both members are always written: a default config appears as {} and a limit of 0 as 0.
Json encode(const SessionStartParams& params) {
    Json out = Json::object();
    out["agentConfig"] = encode(params.agent_config);
    out["historyLimit"] = params.history_limit;
    return out;
}

// The inner braces matter: a list of pairs that each start with a string becomes an object. With a
// single pair of braces the result would be a two-element array.
Json encode(const RuntimeReadParams& params) { return Json{{"sessionId", params.session_id}}; }

Json encode(const TurnStartParams& p) {
    Json out = Json::object();
    out["idempotencyKey"] = or_null(p.idempotency_key);
    out["sessionId"] = p.session_id;
    out["message"] = list(p.message);
    out["injected"] = p.injected;
    out["clientUserMessageId"] = or_null(p.client_user_message_id);
    out["autoTitle"] = or_null(p.auto_title);
    // This and mentionStats are arbitrary JSON, copied in unchanged by the Json overload of
    // or_null.
    out["userDisplayContent"] = or_null(p.user_display_content);
    out["mentionStats"] = or_null(p.mention_stats);
    return out;
}

// Empty annotations are written as {} and empty content as [], so neither member changes its JSON
// kind.
Json encode(const TurnInputEntry& entry) {
    Json out = Json::object();
    out["annotations"] = map_object(entry.annotations);
    out["content"] = list(entry.content);
    out["entryId"] = entry.entry_id;
    out["role"] = entry.role;
    return out;
}

Json encode(const TurnEnqueueParams& p) {
    Json out = Json::object();
    // Always a string here, while turn/start allows the key to be absent and then writes null.
    out["idempotencyKey"] = p.idempotency_key;
    out["sessionId"] = p.session_id;
    out["entries"] = list(p.entries);
    return out;
}

Json encode(const TurnQueueReplaceParams& p) {
    Json out = Json::object();
    out["idempotencyKey"] = p.idempotency_key;
    out["sessionId"] = p.session_id;
    out["queueItemId"] = p.queue_item_id;
    out["entries"] = list(p.entries);
    return out;
}

Json encode(const TurnQueueRemoveParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["queueItemId"] = p.queue_item_id;
    return out;
}

Json encode(const TurnQueueSteerParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["queueItemId"] = p.queue_item_id;
    out["expectedTurnId"] = p.expected_turn_id;
    return out;
}

Json encode(const TurnInterruptParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["expectedTurnId"] = p.expected_turn_id;
    return out;
}

// Everything other than run maps to "interrupt", so a new action would be sent under that name
// until it gets its own case.
std::string_view to_string(ShellCommandAction action) {
    return action == ShellCommandAction::run ? "run" : "interrupt";
}

Json encode(const SessionShellCommandParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["command"] = or_null(p.command);
    out["cwd"] = or_null(p.cwd);
    // Null stands for both an unset timeout and a non-finite one; a timeout of 0 is still written
    // as a number.
    out["timeoutSeconds"] = p.timeout_seconds ? number(*p.timeout_seconds) : Json(nullptr);
    out["operationId"] = or_null(p.operation_id);
    out["action"] = to_string(p.action);
    return out;
}

Json encode(const FeedbackShouldShowParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["pendingUserMessages"] = p.pending_user_messages;
    return out;
}

std::string_view to_string(FeedbackAction action) {
    // There is no default case, so compilers that check switches over enums can point out an
    // enumerator added without a name. The return after the switch covers values outside the
    // enumerators.
    switch (action) {
        case FeedbackAction::asked: return "asked";
        case FeedbackAction::given: return "given";
        case FeedbackAction::snoozed: return "snoozed";
    }
    return "asked";
}

Json encode(const FeedbackRecordParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["action"] = to_string(p.action);
    return out;
}

Json encode(const TelemetryRecordParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["name"] = p.name;
    // The map's values may be JSON of any kind and are copied as they are, nested objects
    // included.
    out["properties"] = map_object(p.properties);
    out["correlateLastRequest"] = p.correlate_last_request;
    return out;
}

Json encode(const NarrationSummarizeParams& p) {
    Json out = Json::object();
    out["sessionId"] = p.session_id;
    out["userMessage"] = p.user_message;
    out["assistantText"] = p.assistant_text;
    out["error"] = or_null(p.error);
    out["messageId"] = or_null(p.message_id);
    return out;
}

// Mixes two rules. The plain flags are sent only when true, whereas delete_branch has three
// states: unset leaves the key out, but an explicit false is sent. With force false and
// delete_branch false, the result holds cwd and "deleteBranch": false.
Json encode(const WorktreeRemoveParams& p) {
    Json out = Json::object();
    out["cwd"] = p.cwd;
    if (p.force) out["force"] = true;
    if (p.delete_branch) out["deleteBranch"] = *p.delete_branch;
    if (p.inspect) out["inspect"] = true;
    return out;
}

}  // namespace qarv::server::types
