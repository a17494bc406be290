/*
 * Works out which git worktree the session runs in and writes it, with the session directory, into
 * the two members that Tracking refers to. The readers turn a history entry, a session record or a
 * patch into values or nothing, and the track functions hand a found worktree to track, the one
 * place that sets tracked_worktree. A directory reported beside a worktree is applied after it, so
 * it wins over the worktree's own path.
 */
#include "startup/worktree/worktree.hpp"

#include <variant>

#include "observability/log.hpp"
#include "server/record.hpp"

namespace qarv::worktree {

namespace {

using server::json::member;
namespace types = server::types;

constexpr std::string_view kTarget = "qarv_rs::worktree";

// The result points into the JSON, so it lives only as long as that does. A null object is
// accepted, which lets callers pass on a failed lookup unchecked.
const std::string* text_member(const Json* object, std::string_view key) {
    if (object == nullptr) return nullptr;
    const Json* value = member(*object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The effect's kind as the transcript names it: the connector web tools carry a
// kind of their own whatever "kind" they were sent with.
std::optional<std::string> effect_kind(const Json* detail) {
    // The tool name is tested before the kind, so a connector call sent with the kind "worktree"
    // still counts as a web call and from_entry turns it down.
    if (const std::string* tool = text_member(detail, "toolName")) {
        if (*tool == "connector_web_search.web_search") return "web_search";
        if (*tool == "connector_web_search.open_url") return "web_fetch";
    }
    const std::string* kind = text_member(detail, "kind");
    return kind != nullptr ? std::optional(*kind) : std::nullopt;
}

}  // namespace

WorktreeInfo WorktreeInfo::from_record(const types::PublicSessionWorktree& record) {
    return WorktreeInfo{record.name, record.branch, record.path, record.created};
}

std::optional<WorktreeInfo> WorktreeInfo::from_entry(const Json& entry) {
    // The cheap tests first: every entry added or updated passes here, and
    // decoding a whole entry (outputs included) is what costs.
    const Json* state = member(entry, "state");
    const Json* detail = member(entry, "detail");
    const std::string* status = text_member(state, "status");
    if (status == nullptr || *status != "completed") return std::nullopt;
    // An empty optional compares unequal to the text, so an entry without a kind stops here too.
    if (effect_kind(detail) != "worktree") return std::nullopt;
    const Json* input = detail != nullptr ? member(*detail, "input") : nullptr;
    if (input == nullptr || !input->is_object()) return std::nullopt;

    const Json* display = state != nullptr ? member(*state, "display") : nullptr;
    // The detail's display is a fallback for a missing one only; a state display without a usable
    // verb is not retried here.
    if (display == nullptr && detail != nullptr) display = member(*detail, "display");
    if (display == nullptr) return std::nullopt;
    const std::string* verb = text_member(display, "settledVerb");
    // "verb" counts only when "settledVerb" is missing or no string: a settled "Failed" beside the
    // verb "Created" gives none.
    if (verb == nullptr) verb = text_member(display, "verb");
    if (verb == nullptr || (*verb != "Created" && *verb != "Reused")) return std::nullopt;

    const std::string* name = text_member(input, "name");
    const std::string* branch = text_member(input, "branch");
    const std::string* path = text_member(input, "path");
    if (name == nullptr || branch == nullptr || path == nullptr) return std::nullopt;
    // The full decode comes last and only confirms that the entry is an effect; the values
    // returned are those read from the raw JSON.
    auto typed = types::HistoryEntry::from_value(entry);
    if (!std::holds_alternative<types::Box<server::effect::EffectEntry>>(typed.value)) return std::nullopt;
    return WorktreeInfo{*name, *branch, *path, *verb == "Created"};
}

std::optional<WorktreeInfo> WorktreeInfo::from_session(const types::PublicSessionState& state) {
    if (!state.session.worktree) return std::nullopt;
    return from_record(*state.session.worktree);
}

std::optional<WorktreeInfo> from_state(const types::PublicSessionState& state) {
    if (state.history) {
        // Walks from the newest entry back, so the first match is the latest report and older ones
        // are not looked at.
        for (auto it = state.history->rbegin(); it != state.history->rend(); ++it) {
            if (!it->may_hold("\"worktree\"")) continue;
            if (auto info = it->with_tree(WorktreeInfo::from_entry)) return info;
        }
    }
    return WorktreeInfo::from_session(state);
}

std::vector<std::pair<std::string, Json>> replace_ops(const Json& patch) {
    std::vector<std::pair<std::string, Json>> ops;
    if (!patch.is_array()) return ops;
    for (const Json& op : patch) {
        const std::string* kind = text_member(&op, "op");
        const std::string* path = text_member(&op, "path");
        if (kind == nullptr || *kind != "replace" || path == nullptr) continue;
        const Json* value = member(op, "value");
        ops.emplace_back(*path, value != nullptr ? *value : Json(nullptr));
    }
    return ops;
}

void track(Tracking app, const WorktreeInfo& info) {
    // Returning before session_cwd is written keeps a later directory: with the worktree at /w and
    // the directory since moved to /w/src, a repeated report of /w leaves /w/src.
    if (app.tracked_worktree && *app.tracked_worktree == info) return;
    observability::log(observability::Level::Info, kTarget, "session worktree tracked",
                       {{"worktree", info.name}, {"branch", info.branch}});
    app.session_cwd = info.path;
    app.tracked_worktree = info;
}

void track_entry(Tracking app, const Json& params) {
    const Json* entry = member(params, "entry");
    if (entry == nullptr) return;
    if (auto info = WorktreeInfo::from_entry(*entry)) track(app, *info);
}

void track_patch(Tracking app, const Json& patch) {
    // Held back until the loop ends, because track overwrites session_cwd. A patch with "/cwd" =
    // /w/src and then "/worktree" at /w ends in /w/src.
    std::optional<std::string> cwd;
    for (const auto& [path, value] : replace_ops(patch)) {
        if (path == "/cwd") {
            // A null or missing value is no string, so it does not clear the directory.
            if (value.is_string()) cwd = value.get<std::string>();
        } else if (path == "/worktree") {
            auto record = server::record::decode<types::PublicSessionWorktree>(value);
            if (record) track(app, WorktreeInfo::from_record(*record));
        }
    }
    if (cwd) app.session_cwd = std::move(cwd);
}

void track_state(Tracking app, const types::PublicSessionState& state) {
    auto info = from_state(state);
    // Without a worktree the state's own directory is not taken over either.
    if (!info) return;
    track(app, *info);
    // Runs after track and even when track found nothing new, so the state's directory replaces
    // the worktree path.
    if (state.session.cwd) app.session_cwd = *state.session.cwd;
}

}  // namespace qarv::worktree
