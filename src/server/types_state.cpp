// Session state records and the results of a few small requests.
#include "server/types.hpp"

namespace qarv::server::types {

using record::RecordReader;

// Missing counts stay 0, and the total is taken as sent rather than added up: {"inputTokens": 5,
// "outputTokens": 7} gives a total of 0, not 12.
record::Result<TokenUsage> decode_record(record::Tag<TokenUsage>, const Json& value) {
    // The reader is handed member names but no index, so for a positional array the order of these
    // calls is what ties an element to its member. Keep that order here and in the decoders below.
    RecordReader r(value, "TokenUsage");
    TokenUsage usage;
    usage.input_tokens = r.defaulted<std::uint64_t>("inputTokens", 0);
    usage.output_tokens = r.defaulted<std::uint64_t>("outputTokens", 0);
    usage.total_tokens = r.defaulted<std::uint64_t>("totalTokens", 0);
    return r.finish(usage);
}

// No member is required, so an empty object still decodes, with created false. Code that needs a
// branch or a path has to check the string itself.
record::Result<PublicSessionWorktree> decode_record(record::Tag<PublicSessionWorktree>, const Json& value) {
    RecordReader r(value, "PublicSessionWorktree");
    PublicSessionWorktree worktree;
    worktree.name = r.defaulted<std::string>("name");
    worktree.branch = r.defaulted<std::string>("branch");
    worktree.path = r.defaulted<std::string>("path");
    worktree.created = r.defaulted<bool>("created", false);
    return r.finish(std::move(worktree));
}

record::Result<PublicSession> decode_record(record::Tag<PublicSession>, const Json& value) {
    RecordReader r(value, "PublicSession");
    PublicSession session;
    session.id = r.required<std::string>("id");
    session.title = r.optional<std::string>("title");
    session.cwd = r.optional<std::string>("cwd");
    session.worktree = r.optional<PublicSessionWorktree>("worktree");
    // A missing or null tokenUsage leaves this empty, while an empty object gives a TokenUsage
    // with three zeros, so "not reported" and "nothing used" stay distinct.
    session.token_usage = r.optional<TokenUsage>("tokenUsage");
    return r.finish(std::move(session));
}

record::Result<PublicRetryState> decode_record(record::Tag<PublicRetryState>, const Json& value) {
    RecordReader r(value, "PublicRetryState");
    PublicRetryState retry;
    retry.turn_id = r.required<std::string>("turnId");
    retry.category = r.required<std::string>("category");
    retry.detail = r.required<std::string>("detail");
    return r.finish(std::move(retry));
}

// take_state promises the same result and errors as this decoder, so a change to a member or its
// rule here must hold there too.
record::Result<PublicSessionState> decode_record(record::Tag<PublicSessionState>, const Json& value) {
    RecordReader r(value, "PublicSessionState");
    PublicSessionState state;
    state.event_id = r.required<std::uint64_t>("eventId");
    state.session = r.required<PublicSession>("session");
    // History entries, turns and the queue are carried on in raw form. Their inner members are not
    // checked here, so whoever reads them must cope with unexpected shapes.
    state.history = r.optional<std::vector<raw_json::RawJson>>("history");
    state.history_before_cursor = r.optional<std::string>("historyBeforeCursor");
    state.turns = r.optional<std::vector<Json>>("turns");
    state.turn_queue = r.optional<Json>("turnQueue");
    state.retrying = r.optional<PublicRetryState>("retrying");
    // Unlike history, a missing list cannot be told from an empty one here, and null is an error.
    // The element type is only forward-declared beside the struct, so its full definition has to
    // be in scope.
    state.child_sessions = r.defaulted<std::vector<proto_children::PublicChildSession>>("childSessions");
    return r.finish(std::move(state));
}

record::Result<WorkspaceUntrustedConfigResponse> decode_record(record::Tag<WorkspaceUntrustedConfigResponse>,
                                                               const Json& value) {
    RecordReader r(value, "WorkspaceUntrustedConfigResponse");
    WorkspaceUntrustedConfigResponse response;
    response.dirs = r.defaulted<std::vector<std::string>>("dirs");
    response.settings_path = r.defaulted<std::string>("settingsPath");
    return r.finish(std::move(response));
}

record::Result<FeedbackShouldShowResponse> decode_record(record::Tag<FeedbackShouldShowResponse>, const Json& value) {
    RecordReader r(value, "FeedbackShouldShowResponse");
    FeedbackShouldShowResponse response;
    response.show = r.required<bool>("show");
    // Empty means no duration was sent, which differs from a duration of 0.
    response.snooze_duration_seconds = r.optional<std::uint64_t>("snoozeDurationSeconds");
    return r.finish(response);
}

record::Result<NarrationSummarizeResponse> decode_record(record::Tag<NarrationSummarizeResponse>, const Json& value) {
    RecordReader r(value, "NarrationSummarizeResponse");
    NarrationSummarizeResponse response;
    // A reply without a summary is a valid result, so test the optional before using the text.
    response.summary = r.optional<std::string>("summary");
    return r.finish(std::move(response));
}

record::Result<WorktreeRemoveResponse> decode_record(record::Tag<WorktreeRemoveResponse>, const Json& value) {
    RecordReader r(value, "WorktreeRemoveResponse");
    WorktreeRemoveResponse response;
    // Stored as plain text without comparing it to the known outcomes, so callers need a branch
    // for a value they do not recognise, or for a missing one.
    response.outcome = r.defaulted<std::string>("outcome");
    response.root = r.optional<std::string>("root");
    response.branch = r.optional<std::string>("branch");
    response.branch_deleted = r.defaulted<bool>("branchDeleted", false);
    response.reasons = r.defaulted<std::vector<std::string>>("reasons");
    // Kept optional so that "not reported" differs from false; branchDeleted above folds both into
    // false.
    response.branch_created = r.optional<bool>("branchCreated");
    response.holders = r.optional<std::uint32_t>("holders");
    return r.finish(std::move(response));
}

}  // namespace qarv::server::types
